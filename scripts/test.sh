#!/bin/sh
# Builds Stashwell and runs every test, then runs them again under AddressSanitizer and UBSan.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
# Every source the project writes is in the repository's own format.
find "$root/src" "$root/tests" \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format --dry-run --Werror
"$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j8)
if [ "${STASHWELL_SKIP_SANITIZERS:-0}" != 1 ]; then
  "$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DSTASHWELL_SANITIZE=ON
  (cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j8)
fi
