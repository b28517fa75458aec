#!/bin/sh
# Builds Stashwell and runs every test, then runs them again under AddressSanitizer and UBSan, and
# the engine's and the operations' tests under ThreadSanitizer.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
# Every source the project writes is in the repository's own format.
find "$root/src" "$root/tests" \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format --dry-run --Werror
# Every folder of src/ includes only the folders below it.
"$root/scripts/check-layers.sh"
"$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j8)
if [ "${STASHWELL_SKIP_SANITIZERS:-0}" != 1 ]; then
  "$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DSTASHWELL_SANITIZE=ON
  (cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j8)
  # The copy's workers and the queue's tasks share state with the window's thread. Qt itself is
  # not built for ThreadSanitizer; tests/tsan-suppressions.txt says which of its reports are false.
  # It cannot follow the threads of a forked child of a threaded process; these two run their walks
  # in such children (as another user) throughout, and are left to the two runs above.
  tsan_unfollowed='^(RestoreFaults_test|FolderMeasurement_test)$'
  "$root/scripts/build.sh" "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DSTASHWELL_TSAN=ON
  (cd "$root/build-tsan" &&
    TSAN_OPTIONS="suppressions=$root/tests/tsan-suppressions.txt die_after_fork=0 second_deadlock_stack=1" \
      ctest --output-on-failure -j8 -L 'core|operations' -E "$tsan_unfollowed")
fi
