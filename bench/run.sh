#!/usr/bin/env bash
# Times Stashwell's engine side by side with cp -a, rsync -a and du -sb on generated trees.
#
#   bench/run.sh [FOLDER]
#
# Builds a Release driver in build-release/, generates the trees in a new folder under FOLDER
# (default: /dev/shm when it exists, else $TMPDIR or /tmp), and runs every pair of commands in
# alternation: one hyperfine call per round, holding both commands, so the order on the machine is
# warm-up A B, then A B, A B, ... Each command's own destination is removed (or prepared) in its
# hyperfine --prepare step, outside the timed command. Every command runs under GNU time for its
# peak memory, pinned to two cores with taskset. The figures and the per-round data go to
# build-release/bench-results/DATE/; the generated trees are removed at the end.
#
# Environment: STASHWELL_BENCH_TREES (default "t1 t2 t3"), STASHWELL_BENCH_RUNS (default 5, T1
# always at least 7), STASHWELL_BENCH_CPUS (default 0,1), STASHWELL_BENCH_KEEP=1 keeps the trees,
# STASHWELL_BENCH_SYSCALLS=1 also runs bench/syscalls.sh on T2 with the same programs,
# STASHWELL_BENCH_PARTS picks parts of the run (default "startup measure measure-first measure-order
# backup-cp backup-rsync backup-hop gaps restore-unchanged restore-unchanged-first restore-changed
# restore-changed-first"; "share-unchanged share-changed" are the second backups that share
# unchanged files with the first, and "volume-reflink" (T3) and "volume-exfat" (T1) the backups
# onto an image of another kind, run only when named; those two need the superuser),
# STASHWELL_BENCH_WORKERS=N gives the driver's backups and restores N copying threads (default:
# one per core of the pinning, at most 8).
set -euo pipefail
# One block, read whole before it runs, so that editing this file during a run changes nothing in it.
{
root=$(cd "$(dirname "$0")/.." && pwd)
bench="$root/bench"
. "$bench/common.sh"
build="$root/build-release"
trees=${STASHWELL_BENCH_TREES:-"t1 t2 t3"}
runs=${STASHWELL_BENCH_RUNS:-5}
cpus=${STASHWELL_BENCH_CPUS:-0,1}
parts=${STASHWELL_BENCH_PARTS:-"startup measure measure-first measure-order backup-cp backup-rsync backup-hop gaps restore-unchanged restore-unchanged-first restore-changed restore-changed-first"}
seed=20261218
# The driver's options for its backups and restores: the copy's threads, when asked for.
ours=""
if [ -n "${STASHWELL_BENCH_WORKERS:-}" ]; then ours="--workers $STASHWELL_BENCH_WORKERS "; fi

say() { printf '%s\n' "$*" >&2; }

# --- What the benchmark needs -------------------------------------------------------------------
"$root/scripts/setup.sh"
missing=""
command -v hyperfine >/dev/null || missing="$missing hyperfine"
command -v rsync >/dev/null || missing="$missing rsync"
[ -x /usr/bin/time ] || missing="$missing time"
command -v taskset >/dev/null || missing="$missing util-linux"
command -v python3 >/dev/null || missing="$missing python3"
if [ -n "$missing" ]; then
  say "Installing:$missing"
  bench_install $missing
fi
if [ "$(nproc)" -lt 2 ]; then cpus=0; fi

say "Building the Release driver in $build"
bench_build "$build"

# --- Where the trees and the results go ---------------------------------------------------------
# The volume of the volume parts: an image of SIZE MiB beside MOUNTPOINT, made and mounted (XFS on
# a loop mount, exFAT on a loop device through its FUSE driver); 1 when that cannot be done here.
#   mount_volume KIND MOUNTPOINT SIZE
volume_mounted=""
volume_loop=""
mount_volume() {
  local kind=$1 dir=$2 size=$3
  mkdir -p "$dir"
  truncate -s "${size}M" "$dir.img" 2>/dev/null || return 1
  case $kind in
    xfs)
      mkfs.xfs -q -f "$dir.img" >/dev/null 2>&1 || return 1
      mount -o loop "$dir.img" "$dir" 2>/dev/null || return 1
      ;;
    exfat)
      mkfs.exfat "$dir.img" >/dev/null 2>&1 || return 1
      volume_loop=$(losetup -f --show "$dir.img" 2>/dev/null) || return 1
      if ! mount.exfat-fuse "$volume_loop" "$dir" >/dev/null 2>&1; then
        losetup -d "$volume_loop"
        volume_loop=""
        return 1
      fi
      ;;
  esac
  volume_mounted=$dir
}
unmount_volume() {
  if [ -n "$volume_mounted" ]; then umount "$volume_mounted" || umount -l "$volume_mounted"; fi
  if [ -n "$volume_loop" ]; then losetup -d "$volume_loop" || true; fi
  if [ -n "$volume_mounted" ]; then rm -f "$volume_mounted.img"; fi
  volume_mounted=""
  volume_loop=""
}

base=$(bench_base "$@")
work=$(mktemp -d "$base/stashwell-bench.XXXXXX")
cleanup() {
  unmount_volume
  if [ "${STASHWELL_BENCH_KEEP:-0}" = 1 ]; then
    say "Trees kept in $work"
  else
    chmod -R u+rwX "$work" 2>/dev/null || true
    rm -rf "$work"
  fi
}
trap cleanup EXIT
results="$build/bench-results/$(date +%Y-%m-%d-%H%M%S)"
# The driver keeps the alias-file answers where the application keeps them, in XDG_CACHE_HOME: here
# a folder of the run's own. A pair named "-first" runs it with --no-cache, as a first run ever.
export XDG_CACHE_HOME="$work/cache"
mkdir -p "$results/bin" "$work/prep"
# The run uses its own copies of the programs, so that a rebuild meanwhile changes nothing in it.
cp "$build/bench/stashwell-bench" "$build/bench/stashwell-bench-tree" "$results/bin/"
driver="$results/bin/stashwell-bench"
gen="$results/bin/stashwell-bench-tree"
pairs="$results/pairs.tsv"
: >"$pairs"

# Quotes a word for hyperfine's own splitting of a command line (POSIX shell rules).
q() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }

fs_type=$(stat -f -c %T "$work")
# On a disk, a copy is done only once its data is written: every timed backup and restore, ours
# (which flushes a backup itself) and the peer's alike, ends with a flush of the file system, and
# every prepare step flushes what it removed so that the timed command does not pay for it.
on_disk=0
if [ "$fs_type" != tmpfs ] && [ "$fs_type" != ramfs ]; then on_disk=1; fi

# A prepare step as a script of its own, so that any command line fits hyperfine's --prepare.
prep_script() {
  local name=$1
  shift
  printf '#!/bin/sh\nset -eu\n%s\n' "$*" >"$work/prep/$name.sh"
  if [ "$on_disk" = 1 ]; then printf 'sync -f %s\n' "$(q "$work")" >>"$work/prep/$name.sh"; fi
  printf 'sh %s' "$(q "$work/prep/$name.sh")"
}

# A timed command that writes into the trees' file system: on a disk, followed by its flush.
#   flushed CMD
flushed() {
  if [ "$on_disk" = 1 ]; then
    printf 'sh -c %s' "$(q "$1 && sync -f $(q "$work")")"
  else
    printf '%s' "$1"
  fi
}
{
  echo "date=$(date -u +%Y-%m-%dT%H:%M:%SZ)"
  echo "nproc=$(nproc)"
  echo "cpus=$cpus"
  echo "folder=$work"
  echo "filesystem=$fs_type"
  echo "flush-in-timed-commands=$on_disk"
  echo "cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
  echo "kernel=$(uname -r)"
  echo "commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "engine-sources=$(cd "$root" && cat src/engine/*.cpp src/engine/*.h src/Helpers/*.cpp src/Helpers/*.h \
    | sha256sum | cut -c1-12)"
  echo "engine-changed-since-commit=$(cd "$root" && git status --porcelain -- src/engine src/Helpers \
    2>/dev/null | wc -l) files"
  echo "load-before=$(cut -d' ' -f1-3 /proc/loadavg)"
  echo "copy-workers=${STASHWELL_BENCH_WORKERS:-automatic}"
  echo "alias-answers=$XDG_CACHE_HOME/Stashwell/alias-verdicts"
  echo "tools=$(hyperfine --version); $(cp --version | head -1); $(rsync --version | head -1 | sed 's/  */ /g'); $(du --version | head -1)"
} >"$results/meta.txt"
say "Trees in $work ($fs_type), results in $results, pinned to cores $cpus of $(nproc)"

# Runs one pair: a warm-up round and then `n` rounds, each one hyperfine call that times the
# driver's command and then the peer's, each after its own prepare step.
#   pair NAME TREE KIND PEER-LABEL N PREP-OURS CMD-OURS PREP-PEER CMD-PEER
pair() {
  local name=$1 tree=$2 kind=$3 label=$4 n=$5 prep_a=$6 cmd_a=$7 prep_b=$8 cmd_b=$9
  printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$tree" "$kind" "$label" "$n" >>"$pairs"
  local r
  for r in $(seq 0 "$n"); do
    taskset -c "$cpus" hyperfine -N --runs 1 --style none --export-json "$results/$name.r$r.json" \
      --prepare "$prep_a" -n ours "/usr/bin/time -f %M -o $(q "$results/$name.ours.r$r.rss") $cmd_a" \
      --prepare "$prep_b" -n "$label" "/usr/bin/time -f %M -o $(q "$results/$name.peer.r$r.rss") $cmd_b" \
      >/dev/null
    python3 "$bench/summarize.py" --round "$results" "$name" "$r" >&2
  done
}

# Checks a "key=value" in the driver's output against the generator's figure.
expect() {
  local output=$1 line=$2 key=$3 want=$4
  local got
  got=$(printf '%s\n' "$output" | grep "^$line[ =]" | tr ' ' '\n' | sed -n "s/^$key=//p")
  if [ -z "$want" ] || [ "$got" != "$want" ]; then
    say "FAILED: '$line $key' is '$got', the tree holds $want"
    exit 1
  fi
}

# The prepare step of a restore after changes: a fresh copy of the backup with the seeded changes,
# the same for both tools. Uses $tree, $t and $b of the tree being measured.
changed() {
  prep_script "$tree-restore-changed-$1" "rm -rf $(q "$t/restore-$1")
cp -a $(q "$b") $(q "$t/restore-$1")
$(q "$gen") mutate $(q "$t/restore-$1") --seed $seed >>$(q "$results/$tree-restore-changed-$1.prepare.log")"
}

# Whether a part of the run is wanted (STASHWELL_BENCH_PARTS, default every part).
wanted() { case " $parts " in *" $1 "*) return 0 ;; esac; return 1; }

# --- Start-up cost, on an empty folder ----------------------------------------------------------
mkdir -p "$work/empty"
if wanted startup; then
  pair startup - startup "du -sb" 7 true "$(q "$driver") measure $(q "$work/empty")" true "du -sb $(q "$work/empty")"
fi

# --- The application's start with a million-file iCloud folder, under Xvfb (not in the default parts) --
if wanted app-startup; then
  STASHWELL_BENCH_RESULTS="$results/app-startup" STASHWELL_BENCH_CPUS="$cpus" "$bench/app_startup.sh" "$base"
fi

# The two start-up parts need none of the trees, so a run of only those generates none.
tree_parts=""
for part in measure measure-first measure-order backup-cp backup-rsync backup-hop gaps restore-unchanged \
  restore-unchanged-first restore-changed restore-changed-first share-unchanged share-changed \
  volume-reflink volume-exfat; do
  if wanted "$part"; then tree_parts=1; fi
done
[ -n "$tree_parts" ] || trees=""

for tree in $trees; do
  t="$work/$tree"
  src="$t/icloud"
  mkdir -p "$t"
  n=$runs
  if [ "$tree" = t1 ] && [ "$n" -lt 7 ]; then n=7; fi
  say "Generating $tree"
  manifest=$("$gen" generate "$tree" "$src" --seed "$seed")
  printf '%s\n' "$manifest" | tee "$results/$tree.manifest" >&2
  files=$(printf '%s\n' "$manifest" | tr ' ' '\n' | sed -n 's/^files=//p')
  bytes=$(printf '%s\n' "$manifest" | tr ' ' '\n' | sed -n 's/^bytes=//p')

  # The driver must see what the generator wrote before any of its figures mean anything.
  out=$("$driver" measure "$src")
  expect "$out" files files "$files"
  expect "$out" files bytes "$bytes"
  out=$("$driver" backup "$src" "$t/store/$bench_backup_name")
  printf '%s\n' "$out" >"$results/$tree.backup.txt"
  expect "$out" scan files "$files"
  expect "$out" scan bytes "$bytes"
  expect "$out" copy steps "$files"
  expect "$out" copy not-copied 0

  # The measurement as it runs after an earlier one (the answers the check above and the warm-up
  # round left), and as the first run ever.
  if wanted measure; then
    pair "$tree-measure" "$tree" measure "du -sb" "$n" true "$(q "$driver") measure $(q "$src")" \
      true "du -sb $(q "$src")"
  fi
  if wanted measure-first; then
    pair "$tree-measure-first" "$tree" measure-first "du -sb" "$n" true "$(q "$driver") --no-cache measure $(q "$src")" \
      true "du -sb $(q "$src")"
  fi
  # The same tree in two listing orders of its top folders, both measured as a first run: the times
  # must not depend on the order. Both are copies, made folder by folder in one order and in the
  # other (tmpfs lists the newest first, other volumes the oldest or by a hash of the name), so that
  # neither is laid out in memory or on the disk differently from the other.
  if wanted measure-order; then
    order=$(ls -U "$src")
    for copy in a b; do
      mkdir -p "$t/order-$copy"
      if [ "$copy" = a ]; then names=$order; else names=$(printf '%s\n' "$order" | tac); fi
      for entry in $names; do cp -a "$src/$entry" "$t/order-$copy/"; done
      expect "$("$driver" --no-cache measure "$t/order-$copy")" files files "$files"
    done
    printf '%s listing orders: %s; %s\n' "$tree" "$(ls -U "$t/order-a" | tr '\n' ' ')" \
      "$(ls -U "$t/order-b" | tr '\n' ' ')" >>"$results/meta.txt"
    pair "$tree-measure-order" "$tree" measure-order "stashwell-bench, the other listing order" "$n" \
      true "$(q "$driver") --no-cache measure $(q "$t/order-a")" \
      true "$(q "$driver") --no-cache measure $(q "$t/order-b")"
    rm -rf "$t/order-a" "$t/order-b"
  fi

  if wanted backup-cp; then
    pair "$tree-backup-cp" "$tree" backup "cp -a" "$n" \
      "$(prep_script "$tree-backup-ours" "rm -rf $(q "$t/out-ours")")" \
      "$(flushed "$(q "$driver") $ours""backup $(q "$src") $(q "$t/out-ours/$bench_backup_name")")" \
      "$(prep_script "$tree-backup-cp" "rm -rf $(q "$t/out-cp")")" \
      "$(flushed "cp -a $(q "$src") $(q "$t/out-cp")")"
    rm -rf "$t/out-cp"
  fi

  if wanted backup-rsync; then
    pair "$tree-backup-rsync" "$tree" backup "rsync -a" "$n" \
      "$(prep_script "$tree-backup-ours" "rm -rf $(q "$t/out-ours")")" \
      "$(flushed "$(q "$driver") $ours""backup $(q "$src") $(q "$t/out-ours/$bench_backup_name")")" \
      "$(prep_script "$tree-backup-rsync" "rm -rf $(q "$t/out-rsync")")" \
      "$(flushed "rsync -a $(q "$src/") $(q "$t/out-rsync/")")"
    rm -rf "$t/out-rsync"
  fi

  # Diagnosis, not a comparison with a peer: the same backup with its progress steps counted on
  # the copying thread instead of posted, to show what the one hop per copied file costs.
  if wanted backup-hop; then
    pair "$tree-backup-hop" "$tree" backup-hop "stashwell-bench --steps-on-worker" "$n" \
      "$(prep_script "$tree-backup-ours" "rm -rf $(q "$t/out-ours")")" \
      "$(q "$driver") $ours""backup $(q "$src") $(q "$t/out-ours/$bench_backup_name")" \
      "$(prep_script "$tree-backup-worker" "rm -rf $(q "$t/out-worker")")" \
      "$(q "$driver") --steps-on-worker backup $(q "$src") $(q "$t/out-worker/$bench_backup_name")"
    rm -rf "$t/out-worker"
  fi
  rm -rf "$t/out-ours"

  # The main thread during a backup: a 10 ms timer, and the largest gap between two of its ticks.
  if wanted gaps; then
    for r in $(seq 1 "$runs"); do
      rm -rf "$t/out-gaps"
      taskset -c "$cpus" "$driver" $ours--main-thread-gaps backup "$src" "$t/out-gaps/$bench_backup_name" \
        >"$results/$tree-gaps.r$r.txt"
      grep '^main-thread' "$results/$tree-gaps.r$r.txt" | sed "s/^/$tree gaps round $r: /" >&2
    done
    rm -rf "$t/out-gaps"
  fi

  # Restores start from copies of the driver's own backup: identical trees for both tools.
  b="$t/store/$bench_backup_name"
  if wanted restore-unchanged || wanted restore-unchanged-first || wanted restore-changed ||
    wanted restore-changed-first; then
    cp -a "$b" "$t/restore-ours"
    cp -a "$b" "$t/restore-rsync"
    out=$("$driver" --count-pruned restore "$b" "$t/restore-ours")
    expect "$out" pruned files 0
    expect "$out" missing files 0
    expect "$out" copy steps 0
  fi
  # Each restore as it runs after an earlier walk of the folder (the answers remembered), and as
  # the first run ever.
  if wanted restore-unchanged; then
    pair "$tree-restore-unchanged" "$tree" restore-unchanged "rsync -a --delete" "$n" \
      true "$(flushed "$(q "$driver") $ours""restore $(q "$b") $(q "$t/restore-ours")")" \
      true "$(flushed "rsync -a --delete $(q "$b/") $(q "$t/restore-rsync/")")"
  fi
  if wanted restore-unchanged-first; then
    pair "$tree-restore-unchanged-first" "$tree" restore-unchanged-first "rsync -a --delete" "$n" \
      true "$(flushed "$(q "$driver") $ours""--no-cache restore $(q "$b") $(q "$t/restore-ours")")" \
      true "$(flushed "rsync -a --delete $(q "$b/") $(q "$t/restore-rsync/")")"
  fi
  # After changes: ours changes its folder in place, as a user's folder changes (the restore before
  # made it equal the backup again, and the same seed picks the same files); rsync's is a fresh copy
  # with the same changes. The first-run pair starts both from fresh copies.
  if wanted restore-changed; then
    pair "$tree-restore-changed" "$tree" restore-changed "rsync -a --delete" "$n" \
      "$(prep_script "$tree-restore-changed-in-place" "$(q "$gen") mutate $(q "$t/restore-ours") --seed $seed \
>>$(q "$results/$tree-restore-changed-in-place.prepare.log")")" \
      "$(flushed "$(q "$driver") $ours""restore $(q "$b") $(q "$t/restore-ours")")" \
      "$(changed rsync)" "$(flushed "rsync -a --delete $(q "$b/") $(q "$t/restore-rsync/")")"
  fi
  if wanted restore-changed-first; then
    pair "$tree-restore-changed-first" "$tree" restore-changed-first "rsync -a --delete" "$n" \
      "$(changed ours)" "$(flushed "$(q "$driver") $ours""--no-cache restore $(q "$b") $(q "$t/restore-ours")")" \
      "$(changed rsync)" "$(flushed "rsync -a --delete $(q "$b/") $(q "$t/restore-rsync/")")"
  fi
  if wanted restore-changed || wanted restore-changed-first; then
    for who in ours rsync; do
      if ! diff -r --no-dereference "$t/restore-$who" "$b" >/dev/null; then
        say "FAILED: $tree: the tree restored by $who differs from the backup"
        exit 1
      fi
    done
    say "$tree: both restored trees equal the backup"
  fi

  # A second backup beside the first, sharing the files unchanged since it ("share-unchanged": the
  # same tree again; "share-changed": after the seeded 10 % changes), against cp -a and against
  # rsync -a --link-dest with the same previous backup; then what each new backup adds on the disk
  # (du -sb counts a file with two names once). Not in the default parts: STASHWELL_BENCH_PARTS.
  for share in share-unchanged share-changed; do
    wanted "$share" || continue
    prev="$t/store/$bench_backup_name"
    from="$src"
    if [ "$share" = share-changed ]; then
      from="$t/icloud-changed"
      rm -rf "$from"
      cp -a "$src" "$from"
      "$gen" mutate "$from" --seed "$seed" >"$results/$tree-$share.mutate.log"
    fi
    new_ours="$t/store/2026.12.19-00.00.00"
    new_rsync="$t/store/rsync-next"
    pair "$tree-$share-cp" "$tree" "$share" "cp -a" "$n" \
      "$(prep_script "$tree-$share-ours" "rm -rf $(q "$new_ours")")" \
      "$(flushed "$(q "$driver") --reference $(q "$prev") backup $(q "$from") $(q "$new_ours")")" \
      "$(prep_script "$tree-$share-cp" "rm -rf $(q "$t/out-cp")")" \
      "$(flushed "cp -a $(q "$from") $(q "$t/out-cp")")"
    rm -rf "$t/out-cp"
    pair "$tree-$share-rsync" "$tree" "$share" "rsync -a --link-dest" "$n" \
      "$(prep_script "$tree-$share-ours" "rm -rf $(q "$new_ours")")" \
      "$(flushed "$(q "$driver") --reference $(q "$prev") backup $(q "$from") $(q "$new_ours")")" \
      "$(prep_script "$tree-$share-rsync" "rm -rf $(q "$new_rsync")")" \
      "$(flushed "rsync -a --link-dest=$(q "$prev") $(q "$from/") $(q "$new_rsync/")")"
    # The last backups of both are still there: what each adds beside the previous one.
    prev_bytes=$(du -sb "$prev" | cut -f1)
    for who in ours rsync; do
      if [ "$who" = ours ]; then dir=$new_ours; else dir=$new_rsync; fi
      both=$(du -sbc "$prev" "$dir" | tail -1 | cut -f1)
      printf '%s\t%s\t%s\t%s\t%s\n' "$tree" "$share" "$who" "$((both - prev_bytes))" "$prev_bytes" \
        >>"$results/share-space.tsv"
    done
    if ! diff -r --no-dereference -x .DS_Store -x 'Shortcut * alias' "$from" "$new_ours" >/dev/null; then
      say "FAILED: $tree: the shared backup differs from its source"
      exit 1
    fi
    rm -rf "$new_ours" "$new_rsync" "$t/icloud-changed"
  done
  # Backups onto a volume of another kind (not in the default parts: STASHWELL_BENCH_PARTS), each
  # timed with the flush of that volume, ours and the peer's alike. "volume-reflink", T3: an XFS
  # image that holds the iCloud folder too, so that the copy clones, against a copy that writes
  # every block (cp -a clones by default there). "volume-exfat", T1: an exFAT image through FUSE,
  # against rsync -a (which cannot set owners or links there, and says so: its exit status 23 is
  # its own end there, as Stashwell's report of the links it left out is ours).
  if wanted volume-reflink && [ "$tree" = t3 ]; then
    vol="$t/xfs"
    if mount_volume xfs "$vol" $((bytes * 7 / 2 / 1048576 + 1024)); then
      cp -a --reflink=never "$src" "$vol/icloud"
      sync -f "$vol"
      pair "$tree-volume-reflink" "$tree" volume-reflink "cp -a --reflink=never" "$n" \
        "$(prep_script "$tree-volume-reflink-ours" "rm -rf $(q "$vol/out-ours")
sync -f $(q "$vol")")" \
        "sh -c $(q "$(q "$driver") $ours""backup $(q "$vol/icloud") $(q "$vol/out-ours/$bench_backup_name") && sync -f $(q "$vol")")" \
        "$(prep_script "$tree-volume-reflink-cp" "rm -rf $(q "$vol/out-cp")
sync -f $(q "$vol")")" \
        "sh -c $(q "cp -a --reflink=never $(q "$vol/icloud") $(q "$vol/out-cp") && sync -f $(q "$vol")")"
      unmount_volume
    else
      say "volume-reflink skipped: an XFS image cannot be made or mounted here (mkfs.xfs, mount -o loop, the superuser)"
      unmount_volume
    fi
  fi
  if wanted volume-exfat && [ "$tree" = t1 ]; then
    vol="$t/exfat"
    if mount_volume exfat "$vol" 2048; then
      pair "$tree-volume-exfat" "$tree" volume-exfat "rsync -a" "$n" \
        "$(prep_script "$tree-volume-exfat-ours" "rm -rf $(q "$vol/out-ours")
sync -f $(q "$vol")")" \
        "sh -c $(q "$(q "$driver") $ours""backup $(q "$src") $(q "$vol/out-ours/$bench_backup_name") && sync -f $(q "$vol")")" \
        "$(prep_script "$tree-volume-exfat-rsync" "rm -rf $(q "$vol/out-rsync")
sync -f $(q "$vol")")" \
        "sh -c $(q "rsync -a $(q "$src/") $(q "$vol/out-rsync/") 2>/dev/null; s=\$?; sync -f $(q "$vol"); [ \$s -eq 0 ] || [ \$s -eq 23 ]")"
      unmount_volume
    else
      say "volume-exfat skipped: an exFAT image cannot be mounted here (exfatprogs, exfat-fuse, a loop device, the superuser)"
      unmount_volume
    fi
  fi
  rm -rf "$t"
done

echo "load-after=$(cut -d' ' -f1-3 /proc/loadavg)" >>"$results/meta.txt"
python3 "$bench/summarize.py" "$results" | tee "$results/summary.md"

# The system calls per file, with the very programs timed above (slow: strace stops every call).
if [ "${STASHWELL_BENCH_SYSCALLS:-0}" = 1 ]; then
  STASHWELL_BENCH_BIN="$results/bin" STASHWELL_BENCH_RESULTS="$results/syscalls" "$bench/syscalls.sh" "$base"
fi
exit
}
