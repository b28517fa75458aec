#pragma once
// The commands that look back through the backups without changing anything: every version of one
// file (--versions), the files the iCloud folder no longer has (--deleted) and what changed between
// two backups or since one (--compare). They only read, so they run in this process also while the
// window is open, with no lock and nothing handed over. Text for people on stdout, or JSON for
// scripts (see the README for its shape); paths in both as escapedPath writes them.

#include "app/CommandRunner.h"

namespace stashwell {

int showVersions(const CommandRequest& request);
int showDeletedFiles(const CommandRequest& request);
int showComparison(const CommandRequest& request);

} // namespace stashwell
