#!/bin/sh
# Writes the seeds of hfs_block_test (blocks behind a two-byte position) and
# hfs_leaf_span (leaves behind their 12-byte span payload): a volume of the
# test image builder and an hformat MDB. Run from the repository root.
set -e
here=tests/fuzz
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
cat > "$t/d.json" <<'JSON'
{"volume": {"name": "S", "size": "1M", "block_size": 4096,
            "node_sizes": {"catalog": 4096, "extents": 4096, "attributes": 4096}},
 "entries": [{"path": "D", "type": "folder"}, {"path": "D/a.txt", "data": "alpha",
              "xattrs": {"org.skarvel.tag": "x"}},
             {"path": "D/f.bin", "data": {"pattern": "f", "size": 60000}, "fragments": 10}]}
JSON
python3 tests/fixtures/hfsplus/build_image.py "$t/d.json" "$t/v.img" --manifest "$t/m.json"
dd if=/dev/zero of="$t/h.img" bs=1k count=800 2>/dev/null
HOME=$t hformat -l Old "$t/h.img" >/dev/null
HOME=$t humount >/dev/null 2>&1 || true
python3 - "$t/v.img" "$t/h.img" "$here" <<'PY'
import struct, sys
img, old, here = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read(), sys.argv[3]
vh = img[1024:1536]
bs = struct.unpack(">I", vh[40:44])[0]
def fork(at):
    return struct.unpack(">I", vh[at + 16:at + 20])[0] * bs
def seed(name, pos, block):
    open(f"{here}/hfs_block_test/seeds/{name}", "wb").write(struct.pack(">H", pos // 512 & 0xFFFF) + block)
def tree(at):
    start = fork(at)
    node = struct.unpack(">H", img[start + 32:start + 34])[0]
    leaf = start + struct.unpack(">I", img[start + 24:start + 28])[0] * node
    return start, node, leaf
seed("volume_header", 1024, img[1024:1024 + 4096])
seed("mdb", 1024, old[1024:1536])
cat, node, leaf = tree(272)
seed("catalog_header_node", cat, img[cat:cat + 4 * node])
seed("catalog_leaf", leaf, img[leaf:leaf + node])
# A view longer than a node: blocks the test refuses, then the leaf.
seed("refused_then_leaf", leaf - 8192, bytes(8192) + img[leaf:leaf + node] + bytes(32768))
for name, at, code in (("catalog", 272, 1), ("extents", 192, 3), ("attributes", 352, 5)):
    _, node, leaf = tree(at)
    open(f"{here}/hfs_leaf_span/seeds/{name}_leaf", "wb").write(
        struct.pack("<III", code, node, 1) + img[leaf:leaf + node])
PY
