#!/bin/sh
# Runs a command against an X server of its own: Xvfb picks a free display
# (-displayfd), only clients holding this run's cookie may connect, and the
# server is stopped when the command ends.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/skarvel-xvfb.XXXXXX") || exit 1
export XAUTHORITY="$dir/Xauthority"
# The server takes the cookie of every entry; the clients' entry names the
# display once the server has chosen it.
cookie=$(mcookie)
: >"$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 . "$cookie"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -auth "$XAUTHORITY" 3>"$dir/display" \
  >"$dir/xvfb.log" 2>&1 &
xvfb=$!
# The server goes with this script, however it ends.
trap 'kill $xvfb 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 143' INT TERM HUP
i=0
while [ ! -s "$dir/display" ]; do
  i=$((i + 1))
  if [ $i -gt 200 ] || ! kill -0 $xvfb 2>/dev/null; then
    echo "with_xvfb: Xvfb did not start" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
DISPLAY=":$(head -n1 "$dir/display")"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
export DISPLAY QT_QPA_PLATFORM=xcb
"$@"
rc=$?
kill $xvfb 2>/dev/null
wait $xvfb 2>/dev/null
exit $rc
