// An NTFS boot sector with the first records of its master file table: the
// sector is scored and the volume checked, with the records where the
// sector puts them and as contiguous bytes (backup in the last sector).
#include "engine/filesystems/ntfs/ntfs_fs.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/fuzz/fuzz_volume_layout.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 512) return 0;
    FileSystemNtfs *fs = static_cast<FileSystemNtfs *>(calloc(1, sizeof(FileSystemNtfs)));
    if (!fs) return 0;
    ntfs_boot_sector_score(fs, data);
    skfuzz::LaidOut l{data, data + 512, int64_t(size - 512), fs->mft_offset, int64_t(1) << 40};
    const VolReader laid = vr_for_function(skfuzz::laid_out_read, &l);
    ntfs_check_volume_in(fs, &laid, 0, l.end);
    const VolReader flat = vr_for_bytes(data, size);
    ntfs_check_volume_in(fs, &flat, 0, int64_t(size));
    if (strnlen(fs->vol_name, sizeof fs->vol_name) >= sizeof fs->vol_name) abort();
    if (strnlen(fs->mft_name, sizeof fs->mft_name) >= sizeof fs->mft_name) abort();
    membuf_destroy(&fs->work_buf);
    free(fs);
    return 0;
}
