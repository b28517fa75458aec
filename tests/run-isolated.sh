#!/bin/sh
# Runs one test program with a home and XDG folders of its own, so that no test touches the user's data.
set -eu
base=$(mktemp -d "${TMPDIR:-/tmp}/stashwell-test.XXXXXX")
trap 'chmod -R u+rwX "$base" 2>/dev/null; rm -rf "$base"' EXIT
mkdir -p "$base/home" "$base/config" "$base/data" "$base/runtime" "$base/cache" "$base/state"
chmod 700 "$base/runtime"
export HOME="$base/home" XDG_CONFIG_HOME="$base/config" XDG_DATA_HOME="$base/data" \
       XDG_RUNTIME_DIR="$base/runtime" XDG_CACHE_HOME="$base/cache" XDG_STATE_HOME="$base/state" \
       TMPDIR="$base"
"$@"
