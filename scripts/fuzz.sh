#!/usr/bin/env bash
# Runs every fuzz target built in build/fuzz (scripts/build.sh fuzz) for
# FUZZ_SECONDS seconds (default 30), up to nproc at once, each on a copy of
# its seeds in build/fuzz/run/<name>/. Fails on any finding and prints the
# path of the input that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-30}"
jobs="${FUZZ_JOBS:-$(nproc)}"
build="$PWD/build/fuzz"
run="$build/run"

names=()
for f in tests/fuzz/*/CMakeLists.txt; do
  [ -e "$f" ] || continue
  names+=("$(basename "$(dirname "$f")")")
done
if [ ${#names[@]} -eq 0 ]; then
  echo "fuzz: no targets under tests/fuzz"
  exit 0
fi
for name in "${names[@]}"; do
  if [ ! -x "$build/fuzz/fuzz_$name" ]; then
    echo "fuzz: $build/fuzz/fuzz_$name is not built (scripts/build.sh fuzz)" >&2
    exit 1
  fi
done

rm -rf "$run"
mkdir -p "$run"

# One target: its corpus is a copy, so the committed seeds stay as they are.
run_one() {
  local name="$1" dir="$run/$1"
  mkdir -p "$dir/corpus" "$dir/tmp"
  local src
  for src in "tests/fuzz/$name/seeds" "$build/fuzz/${name}_seeds"; do
    if [ -d "$src" ]; then cp -R "$src/." "$dir/corpus/"; fi
  done
  local rc=0
  TMPDIR="$dir/tmp" "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=25 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" \
    >"$dir/log" 2>&1 || rc=$?
  echo "$rc" >"$dir/rc"
}

running=0
for name in "${names[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$name" &
  running=$((running + 1))
done
wait || true

failed=0
for name in "${names[@]}"; do
  dir="$run/$name"
  rc="$(cat "$dir/rc" 2>/dev/null || echo missing)"
  findings=()
  for f in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*; do
    [ -e "$f" ] && findings+=("$f")
  done
  if [ "$rc" = 0 ] && [ ${#findings[@]} -eq 0 ]; then
    runs="$(grep -o 'Done [0-9]* runs' "$dir/log" | tail -1 || true)"
    echo "fuzz_$name: no finding (${runs:-no run count}, ${seconds}s)"
    continue
  fi
  failed=1
  echo "fuzz_$name: FAILED (exit status $rc); log $dir/log" >&2
  tail -n 60 "$dir/log" >&2 || true
  for f in "${findings[@]}"; do echo "fuzz_$name: input that fails: $f" >&2; done
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: findings above" >&2
  exit 1
fi
