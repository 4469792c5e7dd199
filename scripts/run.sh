#!/usr/bin/env bash
# Sets up what running needs, builds the programs (no tests, no benchmarks)
# and starts Skarvel:
#   scripts/run.sh                     set up, build, start
#   scripts/run.sh --no-build          start the build that is there
#   scripts/run.sh [--no-build] IMAGE  start with IMAGE as a scan target
#   scripts/run.sh --install [PREFIX]  set up, build and install into PREFIX
#                                      (default /usr/local); Skarvel is then
#                                      in the desktop's menu
#   scripts/run.sh --with-hfsprogs ... also install hfsprogs (erasing to
#                                      HFS+; Debian's non-free component)
set -euo pipefail
cd "$(dirname "$0")/.."
build=1
install=""
setup_args=()
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0 ;;
    --with-hfsprogs) setup_args+=(--with-hfsprogs) ;;
    --install) install="${2:-/usr/local}"; [ $# -gt 1 ] && shift ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) args+=("$1") ;;
  esac
  shift
done
# Root needs no sudo; anyone else needs it to install.
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if [ "$build" = 1 ]; then
  bash scripts/setup.sh "${setup_args[@]}"
  bash scripts/build.sh programs
fi
if [ -n "$install" ]; then
  # polkit reads actions only from /usr/share: there the administrator prompt
  # names Skarvel, wherever the rest goes.
  cmake -S . -B build/release -DSKARVEL_POLKIT_ACTIONS_DIR=/usr/share/polkit-1/actions >/dev/null
  $SUDO cmake --install build/release --prefix "$install"
  echo "Skarvel is installed in $install: start it from the desktop's menu (System), or run $install/bin/Skarvel."
  echo "To remove it again: ${SUDO:+$SUDO }cmake --build build/release --target uninstall"
  exit 0
fi
app="build/release/stage/bin/Skarvel"
if [ ! -x "$app" ]; then
  echo "Skarvel is not built: run bash scripts/run.sh (without --no-build)." >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Skarvel is built ($app) but needs a display: set DISPLAY or WAYLAND_DISPLAY." >&2
  exit 1
fi
exec "$app" "${args[@]}"
