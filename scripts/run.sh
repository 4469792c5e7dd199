#!/usr/bin/env bash
# Sets up a fresh machine, builds, and starts Skarvel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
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
