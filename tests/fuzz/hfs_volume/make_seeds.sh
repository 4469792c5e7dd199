#!/bin/sh
# Writes the seeds of hfs_volume, hfs_journal and hfs_ext_ovf: small volumes
# of the test image builder and of hformat. Run from the repository root.
set -e
here=tests/fuzz
b=tests/fixtures/hfsplus/build_image.py
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
mk() { echo "$2" > "$t/d.json"; python3 "$b" "$t/d.json" "$1" --manifest "$t/m.json"; }
entries='"entries": [{"path": "D", "type": "folder"}, {"path": "D/a.txt", "data": "alpha"},
  {"path": "D/f.bin", "data": {"pattern": "f", "size": 20000}, "fragments": 10},
  {"path": "gone.txt", "data": "gone", "deleted": true}]'
mk "$here/hfs_volume/seeds/plus_512" "{\"volume\": {\"name\": \"S\", \"size\": \"256K\", \"block_size\": 512}, $entries}"
mk "$here/hfs_volume/seeds/journaled" "{\"volume\": {\"name\": \"J\", \"size\": \"256K\", \"block_size\": 512, \"journal\": {\"size\": \"64K\", \"first_offset\": 40448}}, $entries}"
mk "$here/hfs_volume/seeds/wrapped" "{\"volume\": {\"name\": \"W\", \"size\": \"256K\", \"block_size\": 512, \"wrapper\": true}, $entries}"
dd if=/dev/zero of="$t/h.img" bs=1k count=800 2>/dev/null
HOME=$t hformat -l Old "$t/h.img" >/dev/null
HOME=$t hmkdir :F >/dev/null
echo hi > "$t/s.txt"
HOME=$t hcopy -r "$t/s.txt" :F:a >/dev/null
HOME=$t humount >/dev/null
head -c 262144 "$t/h.img" > "$here/hfs_volume/seeds/hformat"
cp "$here/hfs_volume/seeds/plus_512" "$here/hfs_ext_ovf/seeds/plus_512"
mk "$here/hfs_ext_ovf/seeds/system_pieces" "{\"volume\": {\"name\": \"P\", \"size\": \"1M\", \"block_size\": 512, \"system_fragments\": {\"catalog\": 10, \"allocation\": 10, \"attributes\": 8}}, $entries}"
python3 - "$here/hfs_volume/seeds/journaled" "$here/hfs_journal/seeds/journal" <<'PY'
import struct, sys
img = open(sys.argv[1], "rb").read()
vh = img[1024:1536]
bs = struct.unpack(">I", vh[40:44])[0]
info = struct.unpack(">I", vh[12:16])[0] * bs
off = struct.unpack(">Q", img[info + 36:info + 44])[0]
size = struct.unpack("<Q", img[off + 24:off + 32])[0]
open(sys.argv[2], "wb").write(img[off:off + size])
PY
