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
echo "Skarvel: the engine, SKBackend and the tools are built in build/release/stage; the application itself is not built yet."
