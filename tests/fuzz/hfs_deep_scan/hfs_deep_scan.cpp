// A whole Deep Scan with every module over a sparse medium, so that the HFS
// steps after the block pass run on what it found: header nodes matched to
// headers, headers paired with their alternates, the candidates of the
// volume table, and the analysis of the starts. The first byte gives the
// medium's size (512 KiB steps), then pieces follow: a big-endian 16-bit
// position in 512-byte units, a 16-bit length and the bytes. The pairs
// found are of one kind, size and block count, and lie on the medium.
#include "tests/fuzz/cbr_driver.h"

#include "engine/filesystems/hfs/hfs_deep.h"
#include "engine/filesystems/hfs/hfs_fs.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

void register_all() {
    fm_register_all(0);
    fm_register_all(1);
}

void check_pairs(FileSystemHfs *fs, const char *name, int32_t count, int64_t medium) {
    char path[4096];
    if (count <= 0 || !fs->fs.folder || tf_path_into(fs->fs.folder, name, path, sizeof path) != 0)
        return;
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    HfsPairRecord p;
    int32_t n = 0;
    while (in.read(reinterpret_cast<char *>(&p), sizeof p)) {
        ++n;
        if (p.first.is_hfsp != p.second.is_hfsp || p.first.block_size != p.second.block_size ||
            p.first.total_blocks != p.second.total_blocks || p.first.pos < 0 ||
            p.second.pos < 0 || p.first.pos >= medium || p.second.pos >= medium)
            abort();
    }
    if (n != count) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static skfuzz::CbrDriver driver(register_all);
    static const std::string medium = driver.base() + "/deep.img";
    if (size < 1 || size > (1u << 20)) return 0;
    const size_t length = (size_t(data[0] % 8) + 1) << 19;
    std::vector<uint8_t> bytes(length, 0);
    for (size_t at = 1; at + 4 <= size;) {
        const size_t pos = (size_t(data[at]) << 8 | data[at + 1]) * 512;
        const size_t n = std::min<size_t>(size_t(data[at + 2]) << 8 | data[at + 3], size - at - 4);
        at += 4;
        if (pos < length) memcpy(bytes.data() + pos, data + at, std::min(n, length - pos));
        at += n;
    }
    skfuzz::CbrDriver::put(medium, bytes.data(), bytes.size());
    sktest::CbrPass pass(driver.root(), medium);
    if (!pass.ok()) return 0;
    pass.delete_on_exit();
    if (pass.scan_blocks() != 0) return 0;
    HfsModule *m = hfs_module();
    FileSystemHfs *fs = m && m->head.fs ? hfs_of(m->head.fs) : nullptr;
    if (fs) {
        if (fs->n_hfsp_pairs < 0 || fs->n_hfs_pairs < 0) abort();
        check_pairs(fs, "hfsp_pairs", fs->n_hfsp_pairs, int64_t(length));
        check_pairs(fs, "hfs_pairs", fs->n_hfs_pairs, int64_t(length));
    }
    pass.post();
    return 0;
}
