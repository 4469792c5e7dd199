// The four leaf readers over a node of the input's length: the first byte
// picks the reader and the node size (512 << (byte & 7), at most the input).
#include "engine/filesystems/hfs/hfs_attrs.h"
#include "engine/filesystems/hfs/hfs_fs.h"

#include "engine/control/catalog/catalog.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/fuzz/support/scratch_dir.h"

#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs once, for the static in the entry point: the folder, the catalog opened by hfs_cat_mode and
// the attribute writer then serve every later input of the process.
FileSystemHfs *make_fs() {
    TempFiles *parent = tf_new(nullptr, fuzz_scratch_dir("hfs_leaves_fuzz").c_str());
    FileSystemHfs *fs = hfs_of(hfs_create_fs(nullptr, nullptr, 0));
    fs->fs.folder = tf_new(parent, "HFS.1");
    if (hfs_cat_mode(fs, 1) != 0) abort();
    fs->attrs = hfs_attrs_new(fs->fs.folder, HFS_ATTRS_WRITE);
    return fs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FileSystemHfs *fs = make_fs();
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    std::vector<uint8_t> node(data + 1, data + size);
    // The low three bits ask for 512 to 65536 bytes, then the size is halved until it fits. A pick
    // of 0x0B asks for 4096; with 1000 bytes it drops to 2048, 1024, then 512. It stops at 512
    // even when the node is shorter.
    size_t t = size_t(512) << (pick & 7);
    while (t > 512 && t > node.size()) t >>= 1;
    fs->nodesize = int32_t(t);
    uint32_t next = 0;
    // The upper five bits choose the reader, independently of the size: 0x0B gives 1, the hfss
    // catalog leaf.
    switch ((pick >> 3) % 5) {
        case 0:
            hfsp_parse_cat_leaf(fs, node.data(), node.size());
            break;
        case 1:
            hfss_parse_cat_leaf(fs, node.data(), node.size());
            break;
        case 2:
            hfsp_parse_ext_leaf(fs, node.data(), node.size());
            break;
        case 3:
            hfss_parse_ext_leaf(fs, node.data(), node.size());
            break;
        default:
            hfsp_parse_attr_leaf(fs, node.data(), node.size(), &next);
            break;
    }
    return 0;
}
