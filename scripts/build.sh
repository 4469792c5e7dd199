#!/usr/bin/env bash
# Configures and builds one configuration: scripts/build.sh [release|asan]
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
case "$kind" in
  release) flags=(-DSKARVEL_SANITIZE=OFF) ;;
  asan)    flags=(-DSKARVEL_SANITIZE=ON -DSKARVEL_BENCH=OFF) ;;
  *) echo "usage: $0 [release|asan]" >&2; exit 2 ;;
esac
dir="build/$kind"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
