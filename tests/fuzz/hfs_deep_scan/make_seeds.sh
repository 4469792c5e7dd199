#!/bin/sh
# Writes the seeds of hfs_deep_scan: volumes of the test image builder (with
# a JPEG, text files and a fragmented file) and an hformat HFS volume, laid
# on sparse media as the target reads them. Run from the repository root.
set -e
here=tests/fuzz/hfs_deep_scan/seeds
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
convert -size 320x240 gradient:red-blue -quality 40 "$t/p.jpg"
convert -size 256x256 plasma:fractal -seed 3 -quality 40 "$t/q.jpg"
cat > "$t/d.json" <<JSON
{"volume": {"name": "Deep", "size": "1M", "block_size": 4096},
 "entries": [{"path": "D", "type": "folder"},
             {"path": "D/a.txt", "data": "alpha\n"},
             {"path": "D/p.jpg", "data": {"hex": "$(xxd -p "$t/p.jpg" | tr -d "\n")"}},
             {"path": "D/q.jpg", "data": {"hex": "$(xxd -p "$t/q.jpg" | tr -d "\n")"}},
             {"path": "D/r.jpg", "data": {"hex": "$(xxd -p "$t/p.jpg" | tr -d "\n")"}},
             {"path": "D/f.bin", "data": {"pattern": "f", "size": 20000}, "fragments": 4}]}
JSON
python3 tests/fixtures/hfsplus/build_image.py "$t/d.json" "$t/v.img" --manifest "$t/m.json"
dd if=/dev/zero of="$t/h.img" bs=1k count=800 2>/dev/null
HOME=$t hformat -l Old "$t/h.img" >/dev/null
HOME=$t humount >/dev/null 2>&1 || true
python3 - "$t/v.img" "$t/h.img" "$here" <<'PY'
import struct, sys
vol, old, here = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read(), sys.argv[3]

def medium(size_code, placed):
    # Runs of non-zero 512-byte blocks of each volume at its place.
    out = bytes([size_code])
    for at, img in placed:
        blocks = [i for i in range(len(img) // 512) if any(img[i * 512:(i + 1) * 512])]
        i = 0
        while i < len(blocks):
            j = i
            while j + 1 < len(blocks) and blocks[j + 1] == blocks[j] + 1 and j - i < 100:
                j += 1
            data = img[blocks[i] * 512:(blocks[j] + 1) * 512]
            out += struct.pack(">HH", (at + blocks[i] * 512) // 512, len(data)) + data
            i = j + 1
    return out

MiB = 1 << 20
seeds = {
    "one_volume": medium(1, [(0, vol)]),
    "two_volumes": medium(3, [(0, vol), (MiB, vol)]),
    "volume_inside": medium(3, [(MiB // 2, vol)]),
    "hfs_volume": medium(1, [(0, old)]),
}
for name, data in seeds.items():
    open(f"{here}/{name}", "wb").write(data)
PY
