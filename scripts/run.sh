#!/usr/bin/env bash
# Sets up a fresh machine, builds, and starts Skarvel:
#   scripts/run.sh [ARGUMENTS]        starts the build's staged tree
#   scripts/run.sh --install [PREFIX] installs into PREFIX (default /usr/local);
#                                     Skarvel is then in the desktop's menu
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
if [ "${1:-}" = "--install" ]; then
  prefix="${2:-/usr/local}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  # polkit reads actions only from /usr/share: there the administrator prompt
  # names Skarvel, wherever the rest goes.
  cmake -S . -B build/release -DSKARVEL_POLKIT_ACTIONS_DIR=/usr/share/polkit-1/actions >/dev/null
  $SUDO cmake --install build/release --prefix "$prefix"
  echo "Skarvel is installed in $prefix: start it from the desktop's menu (System), or run $prefix/bin/Skarvel."
  echo "To remove it again: $SUDO cmake --build build/release --target uninstall"
  exit 0
fi
app="build/release/stage/bin/Skarvel"
if [ -x "$app" ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Skarvel is built ($app) but needs a display: set DISPLAY or WAYLAND_DISPLAY." >&2
    exit 1
  fi
  exec "$app" "$@"
fi
echo "Skarvel was not built: see build/release for the build's messages." >&2
exit 1
