// A FAT or exFAT boot sector with its root directory: the sector is scored
// and the volume checked, laid out where the sector says and as contiguous
// bytes (where the backups are read).
#include "engine/filesystems/fat/fat_fs.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/fuzz/fuzz_volume_layout.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 512) return 0;
    FileSystemFat *fs = static_cast<FileSystemFat *>(calloc(1, sizeof(FileSystemFat)));
    if (!fs) return 0;
    const uint32_t score = fat_boot_sector_score(fs, data);
    skfuzz::LaidOut l{data, data + 512, int64_t(size - 512), -1, int64_t(1) << 40};
    if (int16_t(score & 0xFFFF) > 0) l.rest_at = fs->root_dir_offset;
    const VolReader laid = vr_for_function(skfuzz::laid_out_read, &l);
    fat_check_volume_in(fs, &laid, 0);
    const VolReader flat = vr_for_bytes(data, size);
    fat_check_volume_in(fs, &flat, 0);
    if (strnlen(fs->vol_label, sizeof fs->vol_label) >= sizeof fs->vol_label) abort();
    membuf_destroy(&fs->work_buf);
    free(fs);
    return 0;
}
