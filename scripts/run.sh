#!/usr/bin/env bash
# Sets up a fresh machine, builds, and starts Skarvel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
app="build/release/stage/bin/Skarvel"
if [ -x "$app" ]; then
  exec "$app" "$@"
fi
echo "Skarvel: the libraries are built; no program is built yet (the application comes in a later stage)."
