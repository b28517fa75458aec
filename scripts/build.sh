#!/bin/sh
# Configures and builds into the folder given (default build/) with the extra CMake arguments given.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$root/build"}
[ $# -gt 0 ] && shift
# Warnings are errors for the project's own builds; a plain CMake build leaves them warnings.
cmake -S "$root" -B "$dir" -DSTASHWELL_WERROR=ON "$@" >/dev/null
# STASHWELL_BUILD_TARGET limits the build to one target (the start command needs only the program).
if [ -n "${STASHWELL_BUILD_TARGET:-}" ]; then
  cmake --build "$dir" -j"$(nproc)" --target "$STASHWELL_BUILD_TARGET"
else
  cmake --build "$dir" -j"$(nproc)"
fi
