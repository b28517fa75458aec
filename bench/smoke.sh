#!/bin/sh
# Smoke test of the benchmark's driver and tree generator on a tiny generated tree: a backup, a
# restore into the original tree, a restore after seeded changes and a measurement, each checked
# against what the generator says it wrote and against the tree on disk; then the refusals with
# their exit statuses. No timing is asserted.
#   smoke.sh STASHWELL-BENCH STASHWELL-BENCH-TREE
set -eu
driver=$1
gen=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/stashwell-bench-smoke.XXXXXX")
trap 'chmod -R u+rwX "$work" 2>/dev/null; rm -rf "$work"' EXIT
failures=0

check() { # WHAT GOT WANT
  if [ -z "$3" ]; then
    echo "FAIL $1: nothing to compare with"
    failures=$((failures + 1))
  elif [ "$2" = "$3" ]; then
    echo "ok   $1 = $3"
  else
    echo "FAIL $1: got '$2', want '$3'"
    failures=$((failures + 1))
  fi
}
# The value of KEY on the line of OUTPUT whose first word is WORD or WORD=value.
field() { printf '%s\n' "$1" | grep "^$2[ =]" | tr ' ' '\n' | sed -n "s/^$3=//p"; }
# Runs a command that should fail; prints its exit status and the number of lines it wrote to stderr
# besides those of the system log ("stashwell.CATEGORY: ...", there where no journal runs).
refusal() {
  set +e
  "$@" >/dev/null 2>"$work/stderr"
  rc=$?
  set -e
  echo "$rc $(grep -cv '^stashwell\.[a-z]*: ' "$work/stderr")"
}
# Alias files and ".DS_Store" files outside hidden folders, as find sees them.
visible() { find "$1" -mindepth 1 -name '.*' -prune -o -name "$2" -print | wc -l; }
everywhere() { find "$1" -name "$2" | wc -l; }

src="$work/Mobile Documents"
manifest=$("$gen" generate tiny "$src" --seed 42)
echo "tree: $manifest"
files=$(field "$manifest" folders files)
bytes=$(field "$manifest" folders bytes)
ds=$(field "$manifest" folders ds-store)
aliases=$(field "$manifest" folders aliases)
check "aliases in the generated tree" "$(everywhere "$src" 'Shortcut * alias')" "$aliases"
check ".DS_Store files in the generated tree" "$(everywhere "$src" .DS_Store)" "$ds"

out=$("$driver" measure "$src")
check "measure files" "$(field "$out" files files)" "$files"
check "measure bytes" "$(field "$out" files bytes)" "$bytes"

backup="$work/store/Stashwell/2026.12.18-14.07.09"
out=$("$driver" --main-thread-gaps backup "$src" "$backup")
check "backup scan files" "$(field "$out" scan files)" "$files"
check "backup scan bytes" "$(field "$out" scan bytes)" "$bytes"
# The free space a backup needs is what its copy takes of the volume: whole blocks, never less
# than the bytes.
allocated=$(field "$out" scan allocated)
check "backup scan allocates at least its bytes" "$([ "${allocated:-0}" -ge "$bytes" ] && echo yes)" yes
check "backup progress steps" "$(field "$out" copy steps)" "$files"
check "backup progress bytes" "$(field "$out" copy bytes)" "$bytes"
check "backup files not copied" "$(field "$out" copy not-copied)" 0
check "backup folders not read" "$(field "$out" copy folders-not-read)" 0
check "backup main-thread line" "$(printf '%s\n' "$out" | grep -c '^main-thread ticks=[0-9]* largest-gap-ms=')" 1
check "backup folder mode" "$(stat -c %a "$backup")" 700
check ".DS_Store files in the backup" "$(everywhere "$backup" .DS_Store)" 0
check "alias files in the backup" "$(everywhere "$backup" 'Shortcut * alias')" 0
out=$("$driver" measure "$backup")
check "measure of the backup, files" "$(field "$out" files files)" "$files"
check "measure of the backup, bytes" "$(field "$out" files bytes)" "$bytes"

# Into the tree it came from: nothing is missing; visible alias files go, hidden items stay.
cp -a "$src" "$work/original"
check "visible aliases in the original before" "$([ "$(visible "$work/original" 'Shortcut * alias')" -gt 0 ] && echo some)" some
out=$("$driver" --count-pruned restore "$backup" "$work/original")
check "restore into the original, files copied" "$(field "$out" copy steps)" 0
check "restore into the original, visible aliases left" "$(visible "$work/original" 'Shortcut * alias')" 0
check "restore into the original, .DS_Store files left" "$(everywhere "$work/original" .DS_Store)" "$ds"

# After the seeded changes: added files are pruned, modified ones replaced and deleted ones copied.
icloud="$work/changed"
cp -a "$backup" "$icloud"
changes=$("$gen" mutate "$icloud" --seed 7)
echo "changes: $changes"
modified=$(field "$changes" visible-files modified)
deleted=$(field "$changes" visible-files deleted)
added=$(field "$changes" visible-files added)
check "some files modified, deleted and added" "$([ "$modified" -gt 0 ] && [ "$deleted" -gt 0 ] && [ "$added" -gt 0 ] && echo yes)" yes
out=$("$driver" --count-pruned restore "$backup" "$icloud")
check "restore pruned files" "$(field "$out" pruned files)" "$added"
check "restore missing files" "$(field "$out" missing files)" $((modified + deleted))
check "restore progress steps" "$(field "$out" copy steps)" $((modified + deleted))
check "restore files not copied" "$(field "$out" copy not-copied)" 0
check "restored tree equals the backup" "$(diff -r --no-dereference "$backup" "$icloud" >/dev/null && echo equal)" equal
out=$("$driver" measure "$icloud")
check "measure after restore, files" "$(field "$out" files files)" "$files"
check "measure after restore, bytes" "$(field "$out" files bytes)" "$bytes"
out=$("$driver" --count-pruned restore "$backup" "$icloud")
check "second restore pruned" "$(field "$out" pruned files)" 0
check "second restore progress steps" "$(field "$out" copy steps)" 0

# Refusals: one line on stderr and the status of the reason.
mkdir -p "$work/no-container/iCloud~org~example~Other"
check "backup into an existing folder" "$(refusal "$driver" backup "$src" "$backup")" "6 1"
check "backup of a missing folder" "$(refusal "$driver" backup "$work/missing" "$work/b1/2026.12.18-14.07.11")" "3 1"
check "backup without com~apple~CloudDocs" "$(refusal "$driver" backup "$work/no-container" "$work/b2/2026.12.18-14.07.12")" "4 1"
check "backup with one byte too few" "$(refusal "$driver" --assume-free-bytes $((allocated - 1)) backup "$src" "$work/b3/2026.12.18-14.07.13")" "5 1"
check "no folder left after the refusal" "$([ -e "$work/b3/2026.12.18-14.07.13" ] && echo exists || echo none)" none
out=$("$driver" --assume-free-bytes "$allocated" backup "$src" "$work/b4/2026.12.18-14.07.14")
check "backup with exactly enough space" "$(field "$out" copy steps)" "$files"
out=$("$driver" --steps-on-worker backup "$src" "$work/b5/2026.12.18-14.07.15")
check "backup with the steps counted on the copying thread" "$(field "$out" copy steps)" "$files"
check "restore from a missing backup" "$(refusal "$driver" restore "$work/missing" "$icloud")" "3 1"
cp -a "$backup" "$work/changed-again"
"$gen" mutate "$work/changed-again" --seed 7 >/dev/null
check "restore with no free space" "$(refusal "$driver" --assume-free-bytes 0 restore "$backup" "$work/changed-again")" "5 1"
check "restore from a backup inside the iCloud folder" "$(refusal "$driver" restore "$icloud/com~apple~CloudDocs" "$icloud")" "3 1"
check "restore without com~apple~CloudDocs" "$(refusal "$driver" restore "$backup" "$work/no-container")" "4 1"
check "measure of a missing folder" "$(refusal "$driver" measure "$work/missing")" "3 1"

# A second backup beside the first, sharing the files unchanged since: the same tree, all its
# files one with the first's; a reference that is no backup beside DEST is refused.
second="$work/store/Stashwell/2026.12.18-14.07.20"
out=$("$driver" --reference "$backup" backup "$src" "$second")
check "shared backup progress steps" "$(field "$out" copy steps)" "$files"
check "shared backup progress bytes" "$(field "$out" copy bytes)" "$bytes"
check "shared backup equals its source" "$(diff -r --no-dereference -x .DS_Store -x 'Shortcut * alias' "$src" "$second" >/dev/null && echo equal)" equal
check "files of the shared backup with a name in the first too" "$(find "$second" -type f -links -2 | wc -l)" 0
check "shared backup with a reference elsewhere" "$(refusal "$driver" --reference "$work/original" backup "$src" "$work/store/Stashwell/2026.12.18-14.07.21")" "2 1"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
