#!/bin/sh
# Builds Stashwell and starts it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
STASHWELL_BUILD_TARGET=stashwell "$root/scripts/build.sh" "$root/build"
# --help and --version answer without a desktop.
case " $* " in *" --help "*|*" -h "*|*" --version "*|*" -v "*) exec "$root/build/stashwell" "$@" ;; esac
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Stashwell needs a graphical desktop, and none was found (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
  echo "To run it without one, start it under a virtual X server:" >&2
  echo "    xvfb-run -a -s '-screen 0 1280x800x24' $root/build/stashwell" >&2
  exit 1
fi
exec "$root/build/stashwell" "$@"
