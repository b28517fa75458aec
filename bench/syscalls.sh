#!/usr/bin/env bash
# Counts the system calls per file of the driver and of its peers on one generated tree, with
# strace -c -f (every thread and child process), to show where a missed target goes.
#
#   bench/syscalls.sh [FOLDER]
#
# Builds the Release driver as bench/run.sh does (or takes the programs in STASHWELL_BENCH_BIN) and
# generates a tree under FOLDER (default as bench/run.sh); STASHWELL_BENCH_TREE picks it (default
# t2). The counts go to build-release/bench-results/syscalls-DATE/ (or STASHWELL_BENCH_RESULTS) and
# a table of calls per counted file to stdout.
set -euo pipefail
# One block, read whole before it runs, so that editing this file during a run changes nothing in it.
{
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-release"
. "$root/bench/common.sh"
tree=${STASHWELL_BENCH_TREE:-t2}
seed=20261218

if ! command -v strace >/dev/null; then bench_install strace; fi
if [ -n "${STASHWELL_BENCH_BIN:-}" ]; then
  bin=$STASHWELL_BENCH_BIN
else
  bench_build "$build"
  bin="$build/bench"
fi
driver="$bin/stashwell-bench"
gen="$bin/stashwell-bench-tree"

base=$(bench_base "$@")
work=$(mktemp -d "$base/stashwell-syscalls.XXXXXX")
trap 'chmod -R u+rwX "$work" 2>/dev/null || true; rm -rf "$work"' EXIT
results=${STASHWELL_BENCH_RESULTS:-"$build/bench-results/syscalls-$(date +%Y-%m-%d-%H%M%S)"}
mkdir -p "$results"

src="$work/icloud"
"$gen" generate "$tree" "$src" --seed "$seed" | tee "$results/manifest" >&2
files=$(tr ' ' '\n' <"$results/manifest" | sed -n 's/^files=//p')

count() { # NAME COMMAND...
  local name=$1
  shift
  strace -c -f -o "$results/$name.strace" "$@" >/dev/null
  echo "counted $name" >&2
}

count measure-ours "$driver" measure "$src"
count measure-du du -sb "$src"
count backup-ours "$driver" backup "$src" "$work/store/$bench_backup_name"
count backup-cp cp -a "$src" "$work/cp"
rm -rf "$work/cp"
count backup-rsync rsync -a "$src/" "$work/rsync/"
rm -rf "$work/rsync"
# The same backup with Qt's own event dispatcher instead of GLib's: how much the wake-ups cost.
QT_NO_GLIB=1 count backup-ours-no-glib "$driver" backup "$src" "$work/store-no-glib/$bench_backup_name"
rm -rf "$work/store-no-glib"

cp -a "$work/store/$bench_backup_name" "$work/restore-ours"
cp -a "$work/store/$bench_backup_name" "$work/restore-rsync"
count restore-unchanged-ours "$driver" restore "$work/store/$bench_backup_name" "$work/restore-ours"
count restore-unchanged-rsync rsync -a --delete "$work/backup/" "$work/restore-rsync/"
# The same as the window runs it: its preview first, then its own walk, or the preview's decisions.
count restore-unchanged-window "$driver" --preview restore "$work/store/$bench_backup_name" "$work/restore-ours"
count restore-unchanged-window-kept "$driver" --keep-preview restore "$work/store/$bench_backup_name" \
  "$work/restore-ours"
"$gen" mutate "$work/restore-ours" --seed "$seed" >/dev/null
"$gen" mutate "$work/restore-rsync" --seed "$seed" >/dev/null
count restore-changed-ours "$driver" restore "$work/store/$bench_backup_name" "$work/restore-ours"
count restore-changed-rsync rsync -a --delete "$work/backup/" "$work/restore-rsync/"

python3 - "$results" "$files" <<'EOF' | tee "$results/per-file.md"
import os, sys

results, files = sys.argv[1], int(sys.argv[2])

def calls(name):
    counts = {}
    with open(os.path.join(results, name + ".strace")) as f:
        for line in f:
            words = line.split()
            if len(words) < 5 or not words[3].isdigit():
                continue
            counts[words[-1]] = int(words[3])
    return counts

comparisons = [
    ("measure", "measure-ours", ["measure-du"]),
    ("back up", "backup-ours", ["backup-ours-no-glib", "backup-cp", "backup-rsync"]),
    ("restore, unchanged", "restore-unchanged-ours", ["restore-unchanged-rsync"]),
    ("restore, unchanged, as the window runs it", "restore-unchanged-window-kept",
     ["restore-unchanged-window", "restore-unchanged-rsync"]),
    ("restore after 10 % changes", "restore-changed-ours", ["restore-changed-rsync"]),
]
print(f"System calls per counted file ({files} files), all threads and processes:\n")
for title, ours, peers in comparisons:
    columns = [ours] + peers
    counts = {c: calls(c) for c in columns}
    names = sorted({n for c in columns for n in counts[c] if n != "total"},
                   key=lambda n: -max(counts[c].get(n, 0) for c in columns))
    print(f"**{title}**\n")
    print("| system call | " + " | ".join(columns) + " |")
    print("|---|" + "---:|" * len(columns))
    for n in names:
        if max(counts[c].get(n, 0) for c in columns) < files / 100:
            continue  # fewer than one call per hundred files
        print(f"| {n} | " + " | ".join(f"{counts[c].get(n, 0) / files:.2f}" for c in columns) + " |")
    print("| **total** | " + " | ".join(f"**{counts[c].get('total', 0) / files:.2f}**" for c in columns) + " |")
    print()
EOF
exit
}
