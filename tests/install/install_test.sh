#!/usr/bin/env bash
# install_test.sh <build dir> <source dir> <installed program>...
#
# Installs the build into a temporary DESTDIR with the prefix a package uses,
# checks the tree against the staged one and the install manifest, validates
# the desktop entry, the AppStream metadata and the polkit action, checks the
# icon sizes, starts every installed program the harmless way it has (the
# installed Skarvel until it has started the installed SKBackend), then
# uninstalls from the manifest: nothing of Skarvel may be left, and nothing
# else may go.
set -uo pipefail

build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
shift 2
programs=("$@")
prefix=/usr
app_id=com.quorbitlabs.skarvel4
icon_sizes=(16 22 24 32 48 64 128 256 512)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/skarvel-install.XXXXXX")
root=$tmp/root
inst=$root$prefix
stage=$build/stage
pids=()
sockets=()
saved_manifest=""

cleanup() {
  local p
  for p in "${pids[@]}"; do
    kill -KILL "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  for p in "${sockets[@]}"; do rm -f "$p" "$p.lock"; done
  # The build's own manifest (of a real install) is put back.
  if [ -n "$saved_manifest" ]; then mv -f "$saved_manifest" "$build/install_manifest.txt"; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
# check <description> <command...>
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# A fresh home and XDG folders; nothing of this machine's user or session.
home=$tmp/home
mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$tmp/run"
chmod 700 "$tmp/run"
clean_env=(env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 XDG_CONFIG_HOME="$home/.config"
  XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$tmp/run"
  QT_QPA_PLATFORM=offscreen LSAN_OPTIONS="suppressions=$src/tests/support/lsan_qt.supp")

token() { head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n'; }
# wait_for <seconds> <command...>: true once the command is.
wait_for() {
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# run_for <seconds> <command...>: the command's status; 124 when it ran too long.
run_for() { timeout -k 5 "$@"; }

# ---- Install ----
# Other programs' files in the shared folders must outlive the uninstall.
(umask 022 && mkdir -p "$inst/bin" "$inst/share/applications")
echo '#!/bin/sh' >"$inst/bin/other-program"
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other-program\n' \
  >"$inst/share/applications/other.desktop"
foreign=("$inst/bin/other-program" "$inst/share/applications/other.desktop")

if [ -e "$build/install_manifest.txt" ]; then
  saved_manifest=$tmp/saved_manifest
  mv "$build/install_manifest.txt" "$saved_manifest"
fi
# With the loosest umask an installer may have: the modes must not follow it.
if ! (umask 000 && DESTDIR=$root cmake --install "$build" --prefix "$prefix") >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  fail "cmake --install into a DESTDIR"
  exit 1
fi
pass "cmake --install into a DESTDIR"
mv "$build/install_manifest.txt" "$tmp/manifest"

# ---- The tree ----
for p in "${programs[@]}"; do
  check "$p is installed and executable" test -x "$inst/$p" -a -f "$inst/$p"
done
check "Skarvel's resources are installed" test -f "$inst/share/skarvel/Info.plist" -a \
  -f "$inst/share/skarvel/License.txt"

# The installed tree is the staged one: the same programs and helpers, the
# same resources byte for byte.
names() { (cd "$1" 2>/dev/null && find . \( -type f -o -type l \) | LC_ALL=C sort); }
for d in bin lib/skarvel/Helpers; do
  check "$d holds what the stage holds" diff <(names "$stage/$d") <(names "$inst/$d" | grep -v '^./other-program$')
done
check "share/skarvel is the staged resources" diff -r "$stage/share/skarvel" "$inst/share/skarvel"

# The manifest lists every installed file, and only those.
check "the manifest lists every installed file" diff \
  <(sed "s|^|$root|" "$tmp/manifest" | LC_ALL=C sort) \
  <(find "$root" \( -type f -o -type l \) | grep -v -x -F "${foreign[@]/#/-e}" | LC_ALL=C sort)

# Folders 0755, programs 0755, every other file 0644, whatever the umask.
check "installed folders are 0755 under umask 000" diff /dev/null \
  <(find "$root" -type d ! -perm 0755 -printf '%M %p\n')
check "installed files are 0644 or 0755 under umask 000" diff /dev/null \
  <(sed "s|^|$root|" "$tmp/manifest" | while read -r f; do
      [ -L "$f" ] && continue
      m=$(stat -c %a "$f")
      [ "$m" = 644 ] || [ "$m" = 755 ] || echo "$m $f"
    done)
for p in "${programs[@]}"; do
  check "$p is 0755" test "$(stat -c %a "$inst/$p")" = 755
done

# ---- Hardening ----
# Every installed program is built with the distribution's hardening: bound
# at load (BIND_NOW, read-only relocations), fortified calls, a stack
# protector. A sanitizer build (SKARVEL_HARDENED=0) instruments them its own
# way and is not checked.
hardened="${SKARVEL_HARDENED:-1}"
if [ "$hardened" = 1 ]; then
  for p in "${programs[@]}"; do
    exe=$inst/$p
    check "$p is bound now with read-only relocations" bash -c \
      'readelf -d "$1" | grep -q -E "\(FLAGS\).*BIND_NOW|\(BIND_NOW\)" && readelf -lW "$1" | grep -q GNU_RELRO' _ "$exe"
    check "$p calls fortified functions" bash -c 'nm -D "$1" | grep -q -E " U __[a-z0-9_]+_chk(@|$)"' _ "$exe"
    check "$p has a stack protector" bash -c 'nm -D "$1" | grep -q -E " U __stack_chk_fail(@|$)"' _ "$exe"
  done
else
  echo "skipped: the hardening of a sanitizer build"
fi

# ---- The desktop entry ----
desktop=$inst/share/applications/$app_id.desktop
check "desktop entry validates" desktop-file-validate "$desktop"
check "desktop entry starts the installed Skarvel" grep -q -x "Exec=$prefix/bin/Skarvel" "$desktop"
check "desktop entry shows only once Skarvel is there" grep -q -x "TryExec=$prefix/bin/Skarvel" "$desktop"
check "desktop entry names the installed icon" grep -q -x "Icon=$app_id" "$desktop"

# ---- AppStream ----
metainfo=$inst/share/metainfo/$app_id.metainfo.xml
check "AppStream metadata is well-formed" xmllint --noout --nonet "$metainfo"
check "AppStream metadata launches the desktop entry" test \
  "$(xmllint --nonet --xpath 'string(/component/launchable[@type="desktop-id"])' "$metainfo")" = "$app_id.desktop"
if command -v appstreamcli >/dev/null; then
  check "AppStream metadata validates" appstreamcli validate --no-net --strict "$metainfo"
else
  echo "skipped: appstreamcli is not installed"
fi

# ---- The polkit action ----
policy=$inst/share/polkit-1/actions/org.skarvel.backend.policy
dtd=/usr/share/polkit-1/policyconfig-1.dtd
if [ -f "$dtd" ]; then
  check "polkit action validates against polkit's DTD" xmllint --noout --nonet --dtdvalid "$dtd" "$policy"
else
  check "polkit action is well-formed" xmllint --noout --nonet "$policy"
fi
xp() { xmllint --nonet --xpath "$1" "$policy" 2>/dev/null; }
check "one action, org.skarvel.backend" test "$(xp 'count(//action)')" = 1 -a \
  "$(xp 'string(//action/@id)')" = org.skarvel.backend
check "an active session's administrator answer is kept" test \
  "$(xp 'string(//action/defaults/allow_active)')" = auth_admin_keep
check "other sessions always ask the administrator" test \
  "$(xp 'string(//action/defaults/allow_any)')" = auth_admin -a \
  "$(xp 'string(//action/defaults/allow_inactive)')" = auth_admin
# Only the path: no argument, no GUI allowance, nothing else.
check "the action annotates only the program's path" test \
  "$(xp 'count(//annotate)')" = 1 -a \
  "$(xp 'string(//annotate/@key)')" = org.freedesktop.policykit.exec.path
backend_path=$(xp 'string(//annotate[@key="org.freedesktop.policykit.exec.path"])')
check "the action names the installed SKBackend" test "$backend_path" = "$prefix/lib/skarvel/Helpers/SKBackend"
check "the program the action names is installed" test -x "$root$backend_path"
check "the action's texts name Skarvel" test -n "$(xp '//action/message[contains(., "Skarvel")]')"

# ---- Icons ----
for s in "${icon_sizes[@]}"; do
  png=$inst/share/icons/hicolor/${s}x$s/apps/$app_id.png
  check "icon ${s}x$s" bash -c '[[ "$(file -b "$1")" == "PNG image data, $2 x $2,"* ]]' _ "$png" "$s"
done
check "scalable icon" xmllint --noout --nonet "$inst/share/icons/hicolor/scalable/apps/$app_id.svg"

# ---- The Debian package from the same rules ----
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null && [ -f "$build/CPackConfig.cmake" ]; then
  mkdir "$tmp/pkg"
  if (cd "$tmp/pkg" && umask 000 && cpack --config "$build/CPackConfig.cmake" -B "$tmp/pkg") >"$tmp/cpack.log" 2>&1; then
    pass "cpack makes the Debian package"
    rm -f "$build/install_manifest.txt"
    deb=$(ls "$tmp"/pkg/*.deb)
    check "the package holds what the install does" diff <(LC_ALL=C sort "$tmp/manifest") \
      <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' | LC_ALL=C sort)
    check "the package depends on pkexec" bash -c 'dpkg-deb -f "$1" Depends | grep -q -E "(^|, )pkexec(,|$)"' _ "$deb"
    check "the package names a maintainer with an address" bash -c \
      'dpkg-deb -f "$1" Maintainer | grep -q -E "<[^@ ]+@[^@ ]+>"' _ "$deb"
    check "the package recommends the previews' converters" bash -c \
      'dpkg-deb -f "$1" Recommends | grep -q -E "(^|, )unrtf(,|$)"' _ "$deb"
    check "the package's folders are 0755 and files 0644 or 0755 under umask 000" diff /dev/null \
      <(dpkg-deb --fsys-tarfile "$deb" | tar -tv | awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x|l)/')
    if command -v lintian >/dev/null; then
      lintian --no-cfg -I --tag-display-limit 0 "$deb" >"$tmp/lintian.log" 2>&1 || true
      sed 's/^/  lintian: /' "$tmp/lintian.log"
      check "lintian finds no error in the package" bash -c '! grep -q "^E: " "$1"' _ "$tmp/lintian.log"
      if [ "$hardened" = 1 ]; then
        check "lintian finds no hardening fault in the package" bash -c '! grep -q "hardening-" "$1"' _ "$tmp/lintian.log"
      fi
    else
      echo "skipped: lintian is not installed"
    fi
    dpkg-deb -x "$deb" "$tmp/pkg/root"
    check "the package's polkit action and desktop entry are the install's" diff \
      <(cat "$policy" "$desktop") \
      <(cat "$tmp/pkg/root/usr/share/polkit-1/actions/org.skarvel.backend.policy" \
        "$tmp/pkg/root/usr/share/applications/$app_id.desktop")
  else
    cat "$tmp/cpack.log"
    fail "cpack makes the Debian package"
  fi
else
  echo "skipped: cpack or dpkg-deb is not installed"
fi

# ---- The installed programs ----
for p in "${programs[@]}"; do
  exe=$inst/$p
  check "$p finds every library it links" bash -c '! ldd "$1" | grep -q "not found"' _ "$exe"
  check "$p looks for no library in the build or source tree" bash -c \
    '! readelf -d "$1" | grep -E "R(UN)?PATH" | grep -q -F -e "$2" -e "$3"' _ "$exe" "$build" "$src"
done

has() {
  local p
  for p in "${programs[@]}"; do [ "$p" = "$1" ] && return 0; done
  return 1
}
helpers=$inst/lib/skarvel/Helpers
uid=$(id -u)
if [ -d "/run/user/$uid" ]; then registry=/run/user/$uid/skarvel; else registry=/tmp/skarvel-$uid; fi

if has lib/skarvel/Helpers/vxbackup; then
  out=$(run_for 60 "${clean_env[@]}" "$helpers/vxbackup" --version)
  st=$?
  check "vxbackup --version answers its version line" test "$st" = 22 -a -n "$out"
fi

if has lib/skarvel/Helpers/vxdiskimager; then
  head -c 300000 /dev/urandom >"$tmp/disk.img"
  run_for 120 "${clean_env[@]}" "$helpers/vxdiskimager" makefile --img "$tmp/disk.img" \
    --output "$tmp/disk.zip" >"$tmp/imager.log" 2>&1
  st=$?
  check "vxdiskimager packages an image" test "$st" = 0 -a -s "$tmp/disk.zip"
fi

if has lib/skarvel/Helpers/dmprobe; then
  err=$(run_for 30 "${clean_env[@]}" "$helpers/dmprobe" 2>&1 >/dev/null)
  st=$?
  check "dmprobe without a device answers its usage" test "$st" = 2 -a "$err" = "usage: dmprobe <kernel device name>"
fi

if has lib/skarvel/Helpers/skpptxtext; then
  python3 - "$tmp/deck.pptx" <<'EOF'
import sys, zipfile
p = "http://schemas.openxmlformats.org/presentationml/2006/main"
a = "http://schemas.openxmlformats.org/drawingml/2006/main"
r = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.'
               'openxmlformats.org/package/2006/content-types"><Override PartName="/ppt/'
               'presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.'
               'presentationml.presentation.main+xml"/></Types>')
    z.writestr("ppt/presentation.xml", '<?xml version="1.0"?><p:presentation xmlns:p="%s" '
               'xmlns:r="%s"><p:sldIdLst><p:sldId id="256" r:id="rId1"/></p:sldIdLst>'
               '</p:presentation>' % (p, r))
    z.writestr("ppt/_rels/presentation.xml.rels", '<?xml version="1.0"?><Relationships '
               'xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               '<Relationship Id="rId1" Type="%s/slide" Target="slides/slide1.xml"/>'
               '</Relationships>' % r)
    z.writestr("ppt/slides/slide1.xml", '<?xml version="1.0"?><p:sld xmlns:a="%s" xmlns:p="%s">'
               '<p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>Installed deck</a:t></a:r>'
               '</a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>' % (a, p))
EOF
  out=$(run_for 30 "${clean_env[@]}" "$helpers/skpptxtext" "$tmp/deck.pptx")
  st=$?
  check "skpptxtext reads a deck's text" test "$st" = 0 -a -n "$(grep -F 'Installed deck' <<<"$out")"
fi

if has lib/skarvel/Helpers/SKAirPortMenu; then
  # Without a system tray (the offscreen platform has none) it ends at once, quietly.
  run_for 60 "${clean_env[@]}" "$helpers/SKAirPortMenu" >/dev/null 2>&1
  st=$?
  check "SKAirPortMenu starts and ends where there is no tray" test "$st" = 1
fi

if has lib/skarvel/Helpers/SKHelpViewer; then
  mkdir -m 700 "$tmp/link"
  token >"$tmp/help.token"
  echo >>"$tmp/help.token"
  "${clean_env[@]}" "$helpers/SKHelpViewer" -linkdir "$tmp/link" <"$tmp/help.token" \
    >"$tmp/help.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  check "the installed SKHelpViewer registers its name" wait_for 60 test -S "$tmp/link/SKHelpViewer"
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
fi

# The installed SKBackend, started as the application starts it: the token on
# standard input, the application's arguments. It finds its own tree.
if has lib/skarvel/Helpers/SKBackend; then
  name=org.skarvel.installtest.$$
  sockets+=("$registry/$name")
  mkdir -p "$tmp/workspace"
  token >"$tmp/backend.token"
  echo >>"$tmp/backend.token"
  "${clean_env[@]}" "$helpers/SKBackend" -appname Skarvel -ui "$name" -l English -uhome "$home" \
    -workspacename SkarvelWorkspace -workspace "$tmp/workspace" <"$tmp/backend.token" \
    >"$tmp/backend.out" 2>&1 &
  pid=$!
  pids+=("$pid")
  check "the installed SKBackend registers its name" wait_for 60 test -S "$registry/$name"
  log=$tmp/workspace/SkarvelWorkspace/ScanEngineLog.txt
  check "the installed SKBackend uses the installed tree" wait_for 30 \
    grep -q -F "bundle directory: $inst" "$log"
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
fi

# The installed Skarvel, offscreen with a fresh home, until it has started
# the installed SKBackend (found by name in its own tree, not the build's).
backend_elsewhere() {
  local c
  for c in /proc/[0-9]*/comm; do
    [ "$(cat "$c" 2>/dev/null)" = SKBackend ] && return 0
  done
  return 1
}
if has bin/Skarvel && backend_elsewhere; then
  # Skarvel refuses to start beside a running backend; the tests of one run
  # never run one beside this test (they share its lock), other runs may.
  echo "skipped: an SKBackend of another run is running; the installed Skarvel would refuse to start"
elif has bin/Skarvel; then
  # The licence of this version counts as agreed to, so that start-up goes on
  # to the backend instead of waiting at the agreement.
  version=$(sed -n '/<key>CFBundleShortVersionString<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p;}' \
    "$inst/share/skarvel/Info.plist")
  mkdir -p "$home/.config/Skarvel"
  printf '[General]\nVXLicenseAccepted%s=true\n' "$version" >"$home/.config/Skarvel/Skarvel.ini"
  "${clean_env[@]}" "$inst/bin/Skarvel" >"$tmp/skarvel.log" 2>&1 &
  app=$!
  pids+=("$app")
  started_backend() {
    local p
    for p in $(pgrep -P "$app"); do
      if [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$helpers/SKBackend" ]; then
        backend=$p
        return 0
      fi
    done
    return 1
  }
  backend=""
  check "the installed Skarvel starts the installed SKBackend" wait_for 90 started_backend
  kill -TERM "$app" 2>/dev/null
  wait_for 10 bash -c '! kill -0 "$1" 2>/dev/null' _ "$app" || kill -KILL "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  # The backend ends by itself once its application's connection is gone.
  if [ -n "$backend" ] && ! wait_for 15 bash -c '! kill -0 "$1" 2>/dev/null' _ "$backend"; then
    kill -KILL "$backend" 2>/dev/null
  fi
  if [ "$failures" -gt 0 ]; then tail -n 40 "$tmp/skarvel.log"; fi
fi

# ---- Uninstall ----
if DESTDIR=$root cmake -DSKARVEL_MANIFEST="$tmp/manifest" -P "$src/cmake/SkarvelUninstall.cmake" \
  >"$tmp/uninstall.log" 2>&1; then
  pass "uninstall from the manifest"
else
  cat "$tmp/uninstall.log"
  fail "uninstall from the manifest"
fi
check "no installed file is left" diff <(find "$root" \( -type f -o -type l \) | LC_ALL=C sort) \
  <(printf '%s\n' "${foreign[@]}" | LC_ALL=C sort)
for d in lib/skarvel share/skarvel share/icons/hicolor/16x16 share/icons/hicolor/scalable share/metainfo/$app_id.metainfo.xml; do
  check "$d is gone" test ! -e "$inst/$d"
done
# Only the shared folders of the prefix may stay (empty, made by this install).
shared=("" /usr /usr/bin /usr/lib /usr/share /usr/share/applications /usr/share/icons
  /usr/share/icons/hicolor /usr/share/metainfo /usr/share/polkit-1 /usr/share/polkit-1/actions)
check "no folder of Skarvel's is left" diff <(find "$root" -type d | LC_ALL=C sort) \
  <(printf "$root%s\n" "${shared[@]}" | while read -r d; do [ -d "$d" ] && echo "$d"; done | LC_ALL=C sort)

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
