# What bench/run.sh and bench/syscalls.sh share; both source this file and set $root first.

# Installs the Debian packages named, through sudo when not root.
bench_install() {
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$@"
}

# Builds the Release driver and the tree generator in the build folder $1.
bench_build() {
  cmake -S "$root" -B "$1" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$1" -j"$(nproc)" --target stashwell-bench stashwell-bench-tree stashwell >/dev/null
}

# Prints the folder the trees go under: $1 when given (made when missing), else /dev/shm where it
# can be written, else $TMPDIR or /tmp.
bench_base() {
  if [ $# -ge 1 ]; then
    mkdir -p "$1"
    printf '%s\n' "$1"
  elif [ -d /dev/shm ] && [ -w /dev/shm ]; then
    printf '%s\n' /dev/shm
  else
    printf '%s\n' "${TMPDIR:-/tmp}"
  fi
}

# The name every backup of the driver gets: a backup folder is named after its date, and the driver
# takes a backup's folder only under such a name.
bench_backup_name=2026.12.18-00.00.00
