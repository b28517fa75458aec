#!/bin/sh
# Installs the Debian packages that building and testing need, and only those that are missing:
# qt6-wayland runs the windows under a Wayland compositor; help2man makes the manual page, and the
# shells test the completions; libsystemd-dev (found with pkgconf) writes the log to the journal;
# the FUSE, mkfs and ssh packages give the tests volumes that are not ext4 and a network share.
set -eu
packages="g++ cmake make qt6-base-dev qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools libgl-dev libxcb1-dev libqt6svg6
          xvfb xauth dbus util-linux mount e2fsprogs xfsprogs acl diffutils findutils xdotool
          qt6-translations-l10n appstream openbox systemd clang-format qt6-wayland
          help2man man-db desktop-file-utils bash-completion zsh fish pkgconf libsystemd-dev
          exfat-fuse exfatprogs ntfs-3g sshfs openssh-server btrfs-progs dosfstools fuse3"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
