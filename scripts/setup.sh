#!/usr/bin/env bash
# Installs what Skarvel needs on Debian 12. Idempotent: packages already
# present are left alone. This file is the one place where the project's
# dependencies are named.
#   setup.sh                  what building and running the programs needs
#   setup.sh --test           that and what the tests, fuzzing and profiling need
#   setup.sh --with-hfsprogs  also hfsprogs (erasing to HFS+, and the tests'
#                             HFS+ volumes): it lives in Debian's non-free
#                             component, which is added to the apt sources
#                             only with this option, when no source has it
#   setup.sh --list runtime|test   prints a set, one package a line
set -euo pipefail

RUNTIME_PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git ca-certificates
  # libraries the programs link
  zlib1g-dev libbz2-dev libsqlite3-dev libxml2-dev libtinyxml2-dev libminizip-dev
  libonig-dev libutf8proc-dev libutfcpp-dev libboost-dev libplist-dev uuid-dev
  libssl-dev qt6-base-dev libacl1-dev libjpeg62-turbo-dev
  # the completion sounds of the preferences
  qt6-multimedia-dev
  # volume labels for the application's volume watcher and home folder, and
  # the disk layer's probe helper reads file systems with libblkid
  libblkid-dev
  # the application's HTTP client and XAR archives, the recovery drive's
  # image downloads
  libcurl4-openssl-dev libarchive-dev
  # the application starts SKBackend as root through pkexec
  pkexec
  # icons drawn at build time
  librsvg2-bin
  # the application's power and sleep services and its lookups of default
  # applications
  dbus-daemon xdg-utils
  # what the programs run: images attached and mounted, partition maps and
  # erasing, volume labels, the support log's stack samples, eject
  util-linux mount gdisk dosfstools exfatprogs ntfs-3g e2fsprogs elfutils eject
  # the previewer's document converters, its PDF pages, movies and image formats
  unrtf odt2txt catdoc docx2txt xlsx2csv mblaze
  qt6-pdf-dev qt6-image-formats-plugins
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
)
# What the tests, the fuzz targets and the benchmarks need besides.
TEST_PACKAGES=(
  # the fuzz build (scripts/build.sh fuzz): clang with libFuzzer and the sanitizer runtimes
  clang-14 libclang-rt-14-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # profiling the benchmarks
  linux-perf
  # the install tree's checks of the desktop entry, the AppStream metadata and
  # the polkit action (its DTD is polkitd's)
  desktop-file-utils appstream libxml2-utils polkitd
  # tools the tests run to make real images and check them
  libplist-utils fdisk parted mtools
  hfsutils sleuthkit libfshfs-utils gddrescue python3 sqlite3 file xxd qemu-utils dmg2img
  attr acl unzip
  # bsdtar, which lists the XAR archives the tests write
  libarchive-tools
  # samples of the archive modules' tests
  zip bzip2 gzip
  # sample images for the image modules' recovery tests
  imagemagick libjpeg-turbo-progs libimage-exiftool-perl icoutils
  # ICNS icons for the miscellaneous module's tests
  icnsutils
  libtiff-tools python3-tifffile
  # sample files of the definition-file tests (PDF and 7z)
  ghostscript p7zip-full
  # sample files of the learned-types tests (FLAC from sox tones)
  flac
  # the other carver the scan harness compares with, and the peak-memory figure of both
  testdisk time
  # sample recordings for the audio modules' recovery tests
  sox ffmpeg vorbis-tools lame id3v2
  # the helper programs' windows on an X server of the tests' own, a system
  # tray under it, and the text of printed pages
  xvfb xauth trayer poppler-utils
  # a font for the drawn texts that window tests probe
  fonts-dejavu-core
  # sample movies and RIFF files for the video modules' recovery tests (JP2 through imagemagick)
  webp
  # the document samples of the previewer's tests
  python3-docx python3-openpyxl python3-xlwt
  # the previewer window's level and opacity read back from the X server
  x11-utils
  # the install test finds the application's children with pgrep, and checks
  # the Debian package and the programs' hardening
  procps lintian binutils
  # the journeys: the staged program worked over AT-SPI on a private X server
  # (Xvfb above), its own session bus, keys and clicks through xdotool
  python3-pyatspi gir1.2-atspi-2.0 at-spi2-core dbus-x11 xdotool x11-apps
)
# Packages that live in Debian's non-free component.
NONFREE_PACKAGES=(hfsprogs)

set_name=runtime
nonfree=0
while [ $# -gt 0 ]; do
  case "$1" in
    --test) set_name=test ;;
    --runtime) set_name=runtime ;;
    --with-hfsprogs) nonfree=1 ;;
    --list)
      case "${2:-}" in
        runtime) printf '%s\n' "${RUNTIME_PACKAGES[@]}" ;;
        test) printf '%s\n' "${RUNTIME_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${NONFREE_PACKAGES[@]}" ;;
        *) echo "usage: $0 --list runtime|test" >&2; exit 2 ;;
      esac
      exit 0 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "setup: unknown option $1 (see $0 --help)" >&2; exit 2 ;;
  esac
  shift
done

wanted=("${RUNTIME_PACKAGES[@]}")
if [ "$set_name" = test ]; then wanted+=("${TEST_PACKAGES[@]}"); fi
if [ "$nonfree" = 1 ]; then wanted+=("${NONFREE_PACKAGES[@]}"); fi

# Root needs no sudo; anyone else needs it to install.
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "setup: run this as root, or install sudo: packages are installed with apt-get" >&2
    exit 1
  fi
  SUDO="sudo"
fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq

# hfsprogs is in non-free: add that component for this release if no source
# offers it (asked for with --with-hfsprogs only).
if [ "$nonfree" = 1 ] && ! apt-cache policy hfsprogs 2>/dev/null | grep -q 'Candidate: [0-9]'; then
  . /etc/os-release
  codename="${VERSION_CODENAME:-bookworm}"
  # The archive this machine already uses for the release's main component.
  uri="$(apt-cache policy | awk -v s="$codename/main" '$3 == s && $2 ~ /^[a-z]+:\/\// { print $2; exit }')"
  if [ -z "$uri" ]; then
    echo "setup: no apt source for $codename/main found; cannot add non-free for ${NONFREE_PACKAGES[*]}" >&2
    exit 1
  fi
  echo "setup: adding Debian's non-free component for ${NONFREE_PACKAGES[*]}"
  printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: non-free\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" "$codename" | $SUDO tee /etc/apt/sources.list.d/skarvel-nonfree.sources >/dev/null
  $SUDO apt-get update -qq
fi

$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "setup: done"
