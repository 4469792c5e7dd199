// NTFS boot sectors and the first records of the master file table. Every
// offset and length read from the medium is bounded by its record and the
// medium, in checked arithmetic.
#include "engine/filesystems/ntfs/ntfs_fs.h"

#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/byteorder.h"
#include "engine/foundation/textconv/utf16.h"
#include "engine/media/media/media.h"

#include <cstring>

namespace {

// The low 16 bits are 0x20, a positive 32, which is what accepted() tests for. A rejected score
// leaves those bits zero.
constexpr uint32_t kAccepted = 0x200020;
constexpr int32_t kFixupStride = 512;  // the update sequence covers 512-byte strides
constexpr uint32_t kAttrStandardInfo = 0x10, kAttrFileName = 0x30, kAttrVolumeName = 0x60;

bool valid_sector_size(int64_t v) {
    return v == 512 || v == 1024 || v == 2048 || v == 4096;
}
bool valid_cluster_sectors(int64_t v) {
    // A power of two shares no bits with its predecessor: 8 & 7 is 0 and passes, 12 & 11 is 8 and
    // fails.
    return v >= 1 && v <= 128 && (v & (v - 1)) == 0;
}
bool accepted(uint32_t packed) {
    // Only the low half decides. A rejection such as 12 << 16 is nonzero as a whole, so testing
    // the packed value against zero would accept it.
    return int16_t(packed & 0xFFFF) > 0;
}

// A cluster number outside the volume costs a point.
int cluster_points(int64_t cluster, int64_t spc, uint64_t total) {
    if (cluster < 0) return -1;
    const unsigned __int128 limit = (unsigned __int128)uint64_t(spc) * total;
    return (unsigned __int128)uint64_t(cluster) > limit ? -1 : 0;
}

// Boot-sector byte 64: clusters per record, or 2^-n bytes when negative.
int32_t record_size(int8_t code, int64_t cluster_bytes) {
    int64_t size = 0;
    // Code 1 with 4096-byte clusters gives 4096, and code -10 gives 1 << 10 = 1024. The bound of
    // -16 keeps the shift at 65536 at most, which is kNtfsRecordMax. Code 0 leaves size at 0,
    // which the range check below turns away.
    if (code > 0)
        size = code * cluster_bytes;
    else if (code < 0 && code >= -16)
        size = int64_t(1) << -code;
    // The multiple of 512 matters because ntfs_apply_fixups refuses a record of any other size.
    // Callers take 0 to mean that no record can be read.
    if (size < kNtfsRecordMin || size > kNtfsRecordMax || size % kFixupStride != 0) return 0;
    return int32_t(size);
}

}  // namespace

uint32_t ntfs_boot_sector_score(FileSystemNtfs *fs, const uint8_t *s) {
    fs->vol_name[0] = 0;
    int points = 0;
    // The highest total the tests can reach: the 0x90 byte is scored only after a 0xEB jump, so
    // other sectors top out one point lower. The legacy fields and cluster numbers can only take
    // points away.
    const int out_of = s[0] == 0xEB ? 12 : 11;
    points += (s[0] == 0xE9 || s[0] == 0xEB) ? 1 : -1;
    if (s[0] == 0xEB) points += s[2] == 0x90 ? 1 : -1;
    points += (s[510] == 0x55 && s[511] == 0xAA) ? 2 : -2;
    points += memcmp(s + 3, "NTFS", 4) == 0 ? 2 : -2;
    int64_t bps = get_u16_le(s + 11);
    if (valid_sector_size(bps)) {
        points += 2;
    } else {
        points -= 2;
        // A sector can still pass with a bad size field, so a usual value stands in and
        // cluster_bytes is never zero or absurd. With both fallbacks a cluster is 512 * 8 = 4096
        // bytes.
        bps = 512;
    }
    int64_t spc = s[13];
    if (valid_cluster_sectors(spc)) {
        points += 1;
    } else {
        points -= 1;
        spc = 8;
    }
    points += get_u16_le(s + 14) == 0 ? 1 : -1;
    points += s[16] == 0 ? 1 : -1;
    // These 16-bit fields, and the 32-bit one at 32, are used by FAT and are zero on NTFS, so a
    // FAT boot sector loses points here.
    for (int at : {17, 19, 22})
        if (get_u16_le(s + at) != 0) points -= 2;
    if (get_u32_le(s + 32) != 0) points -= 2;
    points += (s[21] == 0xF0 || s[21] >= 0xF8) ? 1 : -1;

    const uint64_t total = get_u64_le(s + 40);
    const int64_t mft_cluster = int64_t(get_u64_le(s + 48)), mirror_cluster = int64_t(get_u64_le(s + 56));
    points += cluster_points(mft_cluster, spc, total);
    points += cluster_points(mirror_cluster, spc, total);

    const int64_t cluster_bytes = bps * spc;
    int64_t mft = -1;
    // An overflowing product still leaves its wrapped value in mft, hence the reset to -1, which
    // ntfs_check_volume_in tests before it reads any record.
    if (mft_cluster < 0 || __builtin_mul_overflow(mft_cluster, cluster_bytes, &mft)) mft = -1;
    fs->bytes_per_sector = int32_t(bps);
    fs->sectors_per_cluster = int32_t(spc);
    fs->total_sectors = int64_t(total);
    fs->mft_offset = mft;
    fs->mft_record_size = record_size(int8_t(s[64]), cluster_bytes);
    // A perfect 0xEB sector without the 55 AA mark drops from 12 to 8 and passes. Without the
    // "NTFS" text as well it has 4 and returns 12 << 16.
    return points < 5 ? uint32_t(out_of) << 16 : kAccepted;
}

// On disk, the last two bytes of each 512-byte stride hold a sequence number, and the bytes that
// belong there are kept in the array at usa_offset. This puts them back, so it must run once per
// read, before any field is parsed.
int ntfs_apply_fixups(uint8_t *rec, int32_t size) {
    if (size < kFixupStride || size % kFixupStride != 0) return -1;
    const int32_t usa_offset = get_u16_le(rec + 4), usa_count = get_u16_le(rec + 6);
    // The array has one entry for the sequence number and one per stride, so a 1024-byte record
    // needs a count of 3, with tails at 510 and 1022.
    if (usa_count < 2 || (usa_count - 1) * kFixupStride != size) return -1;
    if (usa_offset % 2 != 0 || usa_offset + 2 * usa_count > size) return -1;
    const uint8_t *usa = rec + usa_offset;
    // All tails are checked before the first is changed, so a record that fails here is left as it
    // was read.
    for (int32_t i = 1; i < usa_count; ++i) {
        uint8_t *tail = rec + i * kFixupStride - 2;
        if (tail[0] != usa[0] || tail[1] != usa[1]) return -1;
    }
    for (int32_t i = 1; i < usa_count; ++i) {
        uint8_t *tail = rec + i * kFixupStride - 2;
        tail[0] = usa[2 * i];
        tail[1] = usa[2 * i + 1];
    }
    return 0;
}

int ntfs_mft_record_name(FileSystemNtfs *fs, const uint8_t *rec, int32_t size) {
    fs->mft_name[0] = 0;
    const int64_t n = size;
    if (n < 24 || memcmp(rec, "FILE", 4) != 0) return 0;
    // Walks from the first attribute at a, over its length b, to the second at fn, whose value
    // starts at v. With a = 56, b = 96 and v = 24, fn is at 152, the name's length at 240 and the
    // name at 242. A name of 4 units then ends at 250, which must not exceed n.
    const int64_t a = get_u16_le(rec + 20);
    if (a + 24 > n) return 0;
    if (get_u32_le(rec + a) != kAttrStandardInfo || rec[a + 8] != 0) return 0;
    const int64_t b = get_u32_le(rec + a + 4);
    if (b <= 23 || a + b + 24 > n) return 0;
    const uint8_t *fn = rec + a + b;
    if (get_u32_le(fn) != kAttrFileName || fn[8] != 0) return 0;
    const int64_t v = get_u16_le(fn + 20);
    if (a + b + v + 66 > n) return 0;
    const int64_t units = fn[v + 64];
    if (a + b + v + 66 + 2 * units > n) return 0;
    return utf16_to_utf8(fn + v + 66, int32_t(units), fs->mft_name, sizeof fs->mft_name, 0) == 0
               ? 1
               : 0;
}

namespace {

// The index is the record number in the table, so the order matters, and $Volume comes last for
// its name to be read.
const char *const kFirstRecords[] = {"$MFT", "$MFTMirr", "$LogFile", "$Volume"};

// The name attribute of a $Volume record: 1 with vol_name set, else 0.
int volume_name_of(FileSystemNtfs *fs, const uint8_t *rec, int64_t n) {
    int64_t a = get_u16_le(rec + 20);
    if (a < 42 || a + 25 > n) return 0;
    for (;;) {
        const uint32_t type = get_u32_le(rec + a);
        const int64_t len = get_u32_le(rec + a + 4);
        // Attributes are stored in ascending type order, so a higher type, the 0xFFFFFFFF end mark
        // included, means there is no name. Refusing lengths under 24 also guarantees that the
        // walk moves forward.
        if (type > kAttrVolumeName || len < 24) return 0;
        if (type == kAttrVolumeName) {
            if (rec[a + 8] != 0 || a + len > n) return 0;  // a name is resident, inside its record
            const int64_t value_len = get_u32_le(rec + a + 16), value_off = get_u16_le(rec + a + 20);
            // With a + len already inside the record, this keeps the whole value inside it too.
            if (value_off + value_len > len) return 0;
            char text[sizeof fs->vol_name];
            // A name longer than the buffer keeps its whole characters.
            utf16_to_utf8(rec + a + value_off, int32_t(value_len / 2), text, sizeof text, 0);
            vr_copy_text(fs->vol_name, sizeof fs->vol_name, text, strlen(text));
            return 1;
        }
        a += len;
        if (a + 24 > n) return 0;
    }
}

uint8_t *record_buffer(FileSystemNtfs *fs, int32_t size) {
    // The buffer is made on first use, stays with fs for later records and is freed by
    // ntfs_destroy. Its data pointer is taken after the reserve, which may have changed it.
    if (!fs->work_buf) fs->work_buf = membuf_new();
    if (!fs->work_buf || membuf_reserve(fs->work_buf, size) != 0) return nullptr;
    return reinterpret_cast<uint8_t *>(fs->work_buf->data);
}

bool boot_sector_at(FileSystemNtfs *fs, const VolReader *r, int64_t at) {
    uint8_t sector[512];
    return vr_read(r, sector, sizeof sector, at) == 0 &&
           accepted(ntfs_boot_sector_score(fs, sector));
}

}  // namespace

void ntfs_check_volume_in(FileSystemNtfs *fs, const VolReader *r, int64_t start, int64_t end) {
    // The backup lies in the volume's last sector, of 512 or 4096 bytes.
    bool ok = boot_sector_at(fs, r, start);
    // Once a sector is accepted no further one is scored, since scoring would overwrite the
    // geometry used below. In a range of 104857600 bytes the backup is tried 104857088 and then
    // 104853504 bytes from the start.
    for (int64_t tail : {512, 4096})
        if (!ok && end - start >= tail) ok = boot_sector_at(fs, r, end - tail);
    if (!ok) return;
    const int32_t size = fs->mft_record_size;
    int64_t mft = 0;
    if (size == 0 || fs->mft_offset < 0 || __builtin_add_overflow(start, fs->mft_offset, &mft))
        return;
    uint8_t *rec = record_buffer(fs, size);
    if (!rec) return;
    for (int i = 0; i < 4; ++i) {
        int64_t at = 0;
        if (__builtin_add_overflow(mft, int64_t(i) * size, &at)) return;
        // The fix-ups come before the name check, which may read bytes at the end of a stride.
        if (vr_read(r, rec, size, at) != 0 || ntfs_apply_fixups(rec, size) != 0) return;
        if (!ntfs_mft_record_name(fs, rec, size) || strcmp(fs->mft_name, kFirstRecords[i]) != 0)
            return;
    }
    // The loop ended on record 3, so rec still holds $Volume. A volume counts only if that record
    // has a name attribute.
    if (volume_name_of(fs, rec, size)) ++fs->n_volumes;
}

int ntfs_find_volumes(FileSystemNtfs *fs) {
    log_push_prefix("NNCC");
    Media *m = fs->common.media;
    File *f = m ? media_retain_fp(m) : nullptr;
    // Cleared even when there is no file, so that an earlier result cannot turn this call into a
    // success.
    fs->n_volumes = 0;
    if (f) {
        VolReader r = vr_for_file(f);
        VolRange volumes[kVolRangesMax];
        const int n = vr_medium_volumes(m, f, volumes);
        // The first volume found is the one described: each trial sets the
        // boot-sector fields and clears the name anew.
        for (int i = 0; i < n && fs->n_volumes == 0; ++i)
            ntfs_check_volume_in(fs, &r, volumes[i].start, volumes[i].end);
        media_release_fp(m);
    }
    log_pop_prefix();
    return fs->n_volumes > 0 ? 0 : -1;
}
