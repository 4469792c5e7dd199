// The Deleted Files Scan's free-block cursor over an arbitrary bitmap copy:
// the first eight bytes choose the block size, the start and the volume's
// length, the rest is "alloc". Every sector it stops on lies in the volume,
// follows the one before and belongs to a block whose bit is clear.
#include "tests/fuzz/support/hfs_medium.h"

#include "engine/foundation/file/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8) return 0;
    static const uint8_t zeros[512] = {};
    skfuzz::HfsImage img(zeros, sizeof zeros);
    FileSystemHfs *fs = img.hfs();
    if (!fs) return 0;
    const int32_t block_size = int32_t((data[0] % 17) * 512 + (data[1] & 1) * 100);
    const int64_t start = data[2] | int64_t(data[3]) << 8;
    const int64_t sectors = data[4] | int64_t(data[5]) << 8 | int64_t(data[6] & 0x3) << 16;
    const uint8_t *bits = data + 8;
    const size_t n = size - 8;
    File *f = tf_open(fs->fs.folder, "alloc", "wb", FILE_TYPE_STDIO);
    if (!f) return 0;
    if (n) file_write_full(f, bits, int32_t(n));
    file_free(&f);
    if (hfs_free_cursor_begin(fs, block_size, start, start + sectors) != 0) return 0;
    const int64_t spb = block_size / 512;
    int64_t last = -1;
    while (fs->bfc.sector >= 0) {
        const int64_t s = fs->bfc.sector;
        const int64_t block = s / spb;
        if (s <= last || s >= sectors || size_t(block / 8) >= n ||
            (bits[block / 8] & (0x80 >> (block % 8))))
            abort();
        last = s;
        hfs_next_free_block(fs, 0);
    }
    file_free(&fs->bfc.alloc);
    return 0;
}
