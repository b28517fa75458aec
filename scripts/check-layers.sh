#!/bin/sh
# Checks that every folder of src/ includes only folders below it, so that the folder graph has no
# circle and no upward arrow. The order, top to bottom; folders on one line are one layer and may
# not include each other.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
layers="app
mainwindow
inspector preferences quitapps
operations
catalogue
platform
common
engine"
rank() { printf '%s\n' "$layers" | awk -v f="$1" '{ for (i = 1; i <= NF; i++) if ($i == f) print NR }'; }
status=0
for dir in "$root"/src/*/; do
  from=$(basename "$dir")
  from_rank=$(rank "$from")
  if [ -z "$from_rank" ]; then
    echo "src/$from is in no layer: add it to scripts/check-layers.sh" >&2; status=1; continue
  fi
  for to in $(grep -rhoE '^#include "[A-Za-z_]+/' "$dir" | sed -E 's/^#include "//; s/\/$//' | sort -u); do
    [ "$to" = "$from" ] && continue
    to_rank=$(rank "$to")
    if [ -z "$to_rank" ] || [ "$to_rank" -le "$from_rank" ]; then
      echo "src/$from includes src/$to, which is not below it:" >&2
      grep -rnE "^#include \"$to/" "$dir" | sed "s|^$root/||; s/^/    /" >&2
      status=1
    fi
  done
done
exit $status
