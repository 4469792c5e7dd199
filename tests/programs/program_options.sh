#!/usr/bin/env bash
# Every staged program but vxbackup answers --help and --version and exits 0; a program
# with windows started without a display says so in one line and exits 1,
# never with a core.
#   program_options.sh STAGE
set -u
stage="$1"
helpers="$stage/lib/skarvel/Helpers"
fail=0
check() {  # name path windowed
  local name="$1" path="$2" windowed="$3" out rc
  if [ ! -x "$path" ]; then echo "FAIL $name: $path is not built"; fail=1; return; fi
  out="$("$path" --help 2>&1)"; rc=$?
  if [ $rc -ne 0 ] || ! grep -q "^Usage: " <<<"$out"; then
    echo "FAIL $name --help: exit $rc: $out"; fail=1
  fi
  out="$("$path" --version 2>&1)"; rc=$?
  if [ $rc -ne 0 ] || ! grep -Eq "^$name [0-9]+\.[0-9]+\.[0-9]+$" <<<"$out"; then
    echo "FAIL $name --version: exit $rc: $out"; fail=1
  fi
  if [ "$windowed" = 1 ]; then
    # No display at all, and a display whose server is not there.
    for display in "" ":97"; do
      out="$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" "$path" </dev/null 2>&1)"; rc=$?
      if [ $rc -ne 1 ] || [ "$(wc -l <<<"$out")" -ne 1 ] || ! grep -q "display" <<<"$out"; then
        echo "FAIL $name without a display (DISPLAY='$display'): exit $rc: $out"; fail=1
      fi
    done
  fi
  echo "ok $name"
}
check Skarvel "$stage/bin/Skarvel" 1
check SKBackend "$helpers/SKBackend" 0
check SKFilePreview "$helpers/SKFilePreview" 1
check SKHelpViewer "$helpers/SKHelpViewer" 1
check SKAirPortMenu "$helpers/SKAirPortMenu" 1
check dmprobe "$helpers/dmprobe" 0
check skpptxtext "$helpers/skpptxtext" 0
# vxbackup keeps the command line its callers rely on: --version is its own
# (exit 22 with the version line), checked by its tests.
check vxdiskimager "$helpers/vxdiskimager" 0
exit $fail
