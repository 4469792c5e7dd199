// Volume-header, MDB, header-node, leaf and catalog-record scores over bytes
// of any length (each copied to a buffer of exactly that length).
#include "engine/filesystems/hfs/hfs_fs.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FileSystemHfs *fs = hfs_of(hfs_create_fs(nullptr, nullptr, 0));
    fs->doing_ncc = size & 1;
    std::vector<uint8_t> block(512, 0);
    memcpy(block.data(), data, size < 512 ? size : 512);
    hfsp_vh_score(block.data());
    hfs_mdb_score(block.data());
    hfsp_vh_full_score(fs, block.data(), 1024, 0);
    hfs_mdb_full_score(fs, block.data(), 1024, -2);
    std::vector<uint8_t> exact(data, data + size);
    hfs_btree_header_score(fs, exact.data(), exact.size());
    hfs_leaf_score(fs, exact.data(), exact.size());
    int type = 0;
    const uint8_t *rec = nullptr;
    hfs_cat_record_score(exact.data(), exact.size(), &type, &rec);
    return 0;
}
