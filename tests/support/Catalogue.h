#pragma once
// Catalogue fixtures: entries written to the test's real settings file, with or without folders.

#include "common/BackupEntry.h"
#include "support/Fakes.h"

#include <QList>

namespace stashwell {

namespace fixture {
// Writes n entries (a day apart, oldest first) to the settings; with makeFolders each gets a
// real folder under the backup root holding one container.
QList<BackupEntryRef> writeCatalogue(TestEnvironment& t, int n, bool makeFolders = true);
} // namespace fixture

} // namespace stashwell
