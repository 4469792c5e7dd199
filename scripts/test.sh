#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs every test: once normally and once
# under AddressSanitizer and UndefinedBehaviorSanitizer; then runs every fuzz
# target for FUZZ_SECONDS (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test --with-hfsprogs
jobs="$(nproc)"
for kind in release asan; do
  echo "== build ($kind)"
  bash scripts/build.sh "$kind"
  echo "== test ($kind)"
  # Suppressions cover reports from inside the system libraries that Qt loads.
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:suppressions=$PWD/tests/support/asan_qt.supp"
  export LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan_qt.supp"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  # The journeys (label "journey", the staged program over AT-SPI) are
  # registered in the release build only.
  ctest --test-dir "build/$kind" --output-on-failure --parallel "$jobs" --timeout 900
done
echo "== build (fuzz)"
bash scripts/build.sh fuzz
echo "== fuzz"
bash scripts/fuzz.sh
echo "== all tests passed"
