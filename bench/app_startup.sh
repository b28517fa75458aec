#!/usr/bin/env bash
# The application's start with a big iCloud folder, under Xvfb: from the process's start to the
# window painted and to the size shown, beside the measurement of the same folder alone.
#
#   bench/app_startup.sh [FOLDER]
#
# Builds the Release application and driver in build-release/, generates the tree
# (STASHWELL_BENCH_STARTUP_TREE, default t4: a million small files) as the iCloud folder of a home
# folder of its own under FOLDER (default /dev/shm), starts Xvfb, and runs bench/app_startup.py:
# STASHWELL_BENCH_RUNS rounds (default 5) after a warm-up, each an application start and then
# `stashwell-bench measure`, pinned to STASHWELL_BENCH_CPUS (default 0,1). The application logs
# its moments under the logging category stashwell.startup, enabled here through QT_LOGGING_RULES.
# A screenshot of the last round (the window with the size shown) lands beside the figures.
# Once every folder is watched, each round grows one file by a byte STASHWELL_BENCH_STARTUP_CHANGES
# times (default 3) and times the size shown after each, beyond the watcher's coalescing delay.
# STASHWELL_BENCH_STARTUP_BASELINE=PROGRAM starts another build of the application (one that logs
# the same moments) before ours in every round, for a side-by-side.
set -euo pipefail
{
root=$(cd "$(dirname "$0")/.." && pwd)
bench="$root/bench"
. "$bench/common.sh"
build="$root/build-release"
runs=${STASHWELL_BENCH_RUNS:-5}
cpus=${STASHWELL_BENCH_CPUS:-0,1}
tree=${STASHWELL_BENCH_STARTUP_TREE:-t4}
seed=20261218
say() { printf '%s\n' "$*" >&2; }

"$root/scripts/setup.sh"
command -v import >/dev/null || bench_install imagemagick
command -v python3 >/dev/null || bench_install python3
command -v taskset >/dev/null || bench_install util-linux

say "Building the Release application and driver in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${STASHWELL_BENCH_JOBS:-8}" --target stashwell stashwell-bench stashwell-bench-tree >/dev/null

base=$(bench_base "$@")
work=$(mktemp -d "$base/stashwell-startup.XXXXXX")
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  if [ "${STASHWELL_BENCH_KEEP:-0}" = 1 ]; then say "Tree kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
results=${STASHWELL_BENCH_RESULTS:-"$build/bench-results/$(date +%Y-%m-%d-%H%M%S)-app-startup"}
mkdir -p "$results/bin"
cp "$build/stashwell" "$build/bench/stashwell-bench" "$build/bench/stashwell-bench-tree" "$results/bin/"
home="$work/home"
icloud="$home/Library/Mobile Documents"
mkdir -p "$home/Library"

say "Generating $tree in $icloud"
manifest=$("$results/bin/stashwell-bench-tree" generate "$tree" "$icloud" --seed "$seed")
printf '%s\n' "$manifest" | tee "$results/$tree.manifest" >&2
files=$(printf '%s\n' "$manifest" | tr ' ' '\n' | sed -n 's/^files=//p')
bytes=$(printf '%s\n' "$manifest" | tr ' ' '\n' | sed -n 's/^bytes=//p')
out=$("$results/bin/stashwell-bench" measure "$icloud")
# The driver also says how many files it read for the alias signature: the counts come first.
if [ "${out%% alias-reads=*}" != "files=$files bytes=$bytes" ]; then
  say "FAILED: the driver measures '$out', the tree holds files=$files bytes=$bytes"
  exit 1
fi

display=:$((90 + $$ % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$results/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.05
done

{
  echo "date=$(date -u +%Y-%m-%dT%H:%M:%SZ)"
  echo "nproc=$(nproc)"
  echo "cpus=$cpus"
  echo "tree=$tree files=$files bytes=$bytes folders=$(find "$icloud" -type d | wc -l)"
  echo "filesystem=$(stat -f -c %T "$work")"
  echo "kernel=$(uname -r)"
  echo "commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "load-before=$(cut -d' ' -f1-3 /proc/loadavg)"
} >"$results/meta.txt"
say "Pinned to cores $cpus of $(nproc); results in $results"

python3 "$bench/app_startup.py" --app "$results/bin/stashwell" --driver "$results/bin/stashwell-bench" \
  --home "$home" --display "$display" --cpus "$cpus" --runs "$runs" --results "$results" \
  --screenshot "$results/window.png" --changes "${STASHWELL_BENCH_STARTUP_CHANGES:-3}" \
  ${STASHWELL_BENCH_STARTUP_BASELINE:+--baseline "$STASHWELL_BENCH_STARTUP_BASELINE"} \
  | tee "$results/summary.md"
echo "load-after=$(cut -d' ' -f1-3 /proc/loadavg)" >>"$results/meta.txt"
cat "$results/meta.txt" >&2
exit
}
