#!/bin/sh
# Remakes the seeds from the archive tests' output: run the HFS test program
# with HFS_ARCHIVE_SEEDS set to this folder's seeds/.
set -e
here=$(cd "$(dirname "$0")" && pwd)
HFS_ARCHIVE_SEEDS="$here/seeds" "${1:-build/release/tests/test_engine_filesystems_hfs}" \
    --gtest_filter='HfsArchiveTest.*'
