#!/usr/bin/env bash
# Configures and builds one configuration: scripts/build.sh [release|asan|fuzz|programs]
# programs: the programs only, into build/release (no tests, no benchmarks).
# asan: the tests, skscan's among them, without the benchmarks.
# fuzz: clang-14, the libFuzzer targets of tests/fuzz/ (target fuzz_all) and
# only the libraries they link.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
target=()
compilers=()
case "$kind" in
  release) flags=(-DSKARVEL_SANITIZE=OFF -DSKARVEL_TESTS=ON -DSKARVEL_BENCH=ON -DSKARVEL_SKSCAN=ON) ;;
  programs) flags=(-DSKARVEL_SANITIZE=OFF -DSKARVEL_TESTS=OFF -DSKARVEL_BENCH=OFF -DSKARVEL_SKSCAN=OFF) ;;
  asan)    flags=(-DSKARVEL_SANITIZE=ON -DSKARVEL_TESTS=ON -DSKARVEL_BENCH=OFF -DSKARVEL_SKSCAN=ON) ;;
  fuzz)
    flags=(-DSKARVEL_SANITIZE=OFF -DSKARVEL_TESTS=ON -DSKARVEL_BENCH=OFF -DSKARVEL_SKSCAN=OFF -DSKARVEL_FUZZ=ON)
    compilers=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
    target=(--target fuzz_all)
    ;;
  *) echo "usage: $0 [release|asan|fuzz|programs]" >&2; exit 2 ;;
esac
dir="build/$kind"
if [ "$kind" = programs ]; then dir=build/release; fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${compilers[@]}" "${flags[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" "${target[@]}"
