// Boot sectors and root directories of FAT12/16/32 and exFAT volumes. Every
// field comes from a medium: offsets are computed in checked 64-bit
// arithmetic and reads are bounded, so a hostile volume is only "not
// recognised".
#include "engine/filesystems/fat/fat_fs.h"

#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/byteorder.h"
#include "engine/foundation/textconv/charset.h"
#include "engine/foundation/textconv/utf16.h"
#include "engine/media/media/media.h"

#include <cstring>

namespace {

// Scores a 512-byte boot sector as FAT or exFAT, derives the volume's layout from it and looks up
// the volume label. fat_find_volumes walks the ranges of a medium and hands each start to
// fat_check_volume_in, which tries the boot sector, then the backups, and reads the root directory
// once a sector is accepted. The stages share the FileSystemFat: read_root_label relies on the
// sector size, cluster size, type and root offset that scoring stores, so scoring has to come
// first. The next accepted volume overwrites that layout, while n_volumes adds up.
constexpr uint32_t kAccepted = 0x200020;
constexpr int kDirEntry = 32;
// Backups: FAT32's boot sector at sector 6 of 512 bytes, exFAT's boot
// region at sector 12 (of 512 or of 4096 bytes).
constexpr int64_t kBackups[] = {6 * 512, 12 * 512, 12 * 4096};

bool valid_sector_size(int64_t v) {
    return v == 512 || v == 1024 || v == 2048 || v == 4096;
}
bool valid_cluster_sectors(int64_t v) {
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 12 & 11 is 8 and is
    // refused.
    return v >= 1 && v <= 128 && (v & (v - 1)) == 0;
}

// Counts up to the first shift that reaches the value, so 4096 gives 12. The caller passes a
// sector size already checked or replaced by 512, so the result lies between 9 and 12.
int shift_of(int64_t power_of_two) {
    int s = 0;
    while ((int64_t(1) << s) < power_of_two) ++s;
    return s;
}

// An 8.3 label: code page 850 bytes, what DOS and mtools write. "NO NAME"
// is what formatters write when no label was given.
void set_fat_label(FileSystemFat *fs, const uint8_t *name11) {
    uint8_t raw[11];
    memcpy(raw, name11, sizeof raw);
    if (raw[0] == 0x05) raw[0] = 0xE5;  // a leading 0xE5 is stored as 0x05
    char text[64];
    // A failed conversion leaves vol_label as it was, so a label from the boot sector survives an
    // unreadable directory label.
    if (cfstr_bytes_to_utf8(raw, sizeof raw, TEXT_ENCODING_DOS_LATIN1, text, sizeof text) != 0)
        return;
    vr_copy_text(fs->vol_label, sizeof fs->vol_label, text, strlen(text));
    if (strcmp(fs->vol_label, "NO NAME") == 0) fs->vol_label[0] = 0;
}

}  // namespace

uint32_t fat_boot_sector_score(FileSystemFat *fs, const uint8_t *s) {
    fs->vol_label[0] = 0;
    const bool exfat = memcmp(s + 3, "EXFAT", 5) == 0;
    int points = 0;
    // The highest score this sector could reach. A FAT sector with a 0xEB jump ends at 15 and an
    // exFAT one at 12; a 0xE9 jump has no third byte to check and counts one less.
    int out_of = s[0] == 0xEB ? 10 : 9;

    points += (s[0] == 0xE9 || s[0] == 0xEB) ? 1 : -1;
    if (s[0] == 0xEB) points += s[2] == 0x90 ? 1 : -1;
    points += (s[510] == 0x55 && s[511] == 0xAA) ? 2 : -2;
    bool printable = true;
    for (int i = 3; i <= 10; ++i) printable = printable && s[i] >= 0x20 && s[i] <= 0x7E;
    points += printable ? 1 : -1;
    if (memcmp(s + 3, "NTFS", 4) == 0) points -= 1;

    // exFAT stores the sector size as a shift, 9 to 12 for 512 to 4096 bytes. Any other shift
    // becomes 0, which fails the check below and falls back to 512.
    int64_t bps = exfat ? (s[108] >= 9 && s[108] <= 12 ? int64_t(1) << s[108] : 0) : get_u16_le(s + 11);
    if (valid_sector_size(bps)) {
        points += 2;
    } else {
        points -= 2;
        bps = 512;
    }
    const int sector_shift = shift_of(bps);

    int64_t spc;  // sectors per cluster of the layout
    if (exfat) {
        const int shift = s[109];
        const int64_t scored = shift <= 1 ? 2 : shift < 31 ? int64_t(1) << shift : 0;
        points += (shift <= 1 || valid_cluster_sectors(scored)) ? 1 : -1;
        // Clusters are at most 32 MiB: a larger shift is no exFAT volume.
        if (shift > 25 - sector_shift) return uint32_t(out_of) << 16;
        spc = int64_t(1) << shift;
    } else {
        // An invalid value costs a point but is replaced by 8, so the cluster division further
        // down never divides by zero.
        spc = s[13];
        if (valid_cluster_sectors(spc)) {
            points += 1;
        } else {
            points -= 1;
            spc = 8;
        }
    }

    int64_t reserved = get_u16_le(s + 14);
    if (exfat) {
        points += 1;
    } else if (reserved == 0) {
        points -= 1;
        reserved = 32;
    } else {
        points += 1;
    }

    const int64_t nfats = s[16];
    if (!exfat) {
        points += nfats == 2 ? 1 : -1;
        points += nfats != 0 ? 1 : -1;
        points += (s[21] == 0xF0 || s[21] >= 0xF8) ? 1 : -1;
        // The sector total belongs in either the 16-bit or the 32-bit field. Both set or both
        // empty costs 3 points, the heaviest single test.
        points += ((get_u16_le(s + 19) != 0) != (get_u32_le(s + 32) != 0)) ? 3 : -3;
        out_of += 5;
    } else {
        points += s[110] == 1 ? 1 : -1;
        points += (s[21] == 0 || s[21] == 0xF0 || s[21] >= 0xF8) ? 1 : -1;
        // The volume must span at least 1 MiB: with 512-byte sectors the quotient is 2047, so 2048
        // sectors pass.
        points += get_u64_le(s + 72) > uint64_t(0xFFFFF) / uint64_t(bps) ? 1 : -1;
        out_of += 2;
    }
    if (points < 5) return uint32_t(out_of) << 16;

    int32_t type;
    int64_t root = 0;
    if (exfat) {
        type = FAT_TYPE_EXFAT;
        const int64_t heap = get_u32_le(s + 88), root_cluster = get_u32_le(s + 96);
        // At most 2^32 clusters of 2^25 bytes: no overflow in 64 bits.
        root = ((root_cluster - 2) * spc + heap) * bps;
    } else {
        const int64_t fat16 = get_u16_le(s + 22);
        const int64_t fat_size = fat16 ? fat16 : int64_t(get_u32_le(s + 36));
        const int64_t total = get_u16_le(s + 19) ? int64_t(get_u16_le(s + 19)) : int64_t(get_u32_le(s + 32));
        const int64_t root_entries = get_u16_le(s + 17);
        // Rounds up to whole sectors: 224 entries of 32 bytes are 7168 bytes, and (511 + 7168) /
        // 512 gives 14.
        const int64_t root_sectors = (bps - 1 + root_entries * kDirEntry) / bps;
        const int64_t first_data = fat_size * nfats + reserved + root_sectors;
        // The cluster count alone decides the FAT type. A floppy with 2880 sectors, 1 reserved,
        // two FATs of 9 and 14 root sectors has first_data 33 and 2847 clusters, so it is FAT12,
        // and its root starts at (1 + 2 * 9) * 512 = 9728.
        const int64_t clusters = (total - first_data) / spc;
        type = clusters < 4085    ? FAT_TYPE_FAT12
               : clusters < 65525 ? FAT_TYPE_FAT16
                                  : FAT_TYPE_FAT32;
        if (type == FAT_TYPE_FAT32)
            root = ((int64_t(get_u32_le(s + 44)) - 2) * spc + first_data) * bps;
        else
            root = root_sectors ? (reserved + nfats * fat16) * bps : 0;
    }
    fs->bytes_per_sector = int32_t(bps);
    fs->sectors_per_cluster = int32_t(spc);
    fs->root_dir_offset = root;
    fs->fat_type = type;
    if (type == FAT_TYPE_FAT12 || type == FAT_TYPE_FAT16) set_fat_label(fs, s + 43);
    return kAccepted;
}

namespace {

bool accepted(uint32_t packed) {
    // A refused score carries its possible points in the upper half and 0 in the lower, so only
    // the lower half decides.
    return int16_t(packed & 0xFFFF) > 0;
}

// The label entry of the root directory, read a sector's worth at a time
// up to the directory's end mark.
void read_root_label(FileSystemFat *fs, const VolReader *r, int64_t start) {
    int64_t at = 0;
    if (fs->root_dir_offset < 0 || __builtin_add_overflow(start, fs->root_dir_offset, &at)) return;
    // One cluster's worth of entries is the limit, and no cluster chain is followed: 8 sectors of
    // 512 bytes give 128 entries, read 16 at a time.
    int64_t entries = int64_t(fs->bytes_per_sector) * fs->sectors_per_cluster / kDirEntry;
    if (entries <= 0) entries = 1024;
    uint8_t chunk[512];
    const int64_t per_chunk = int64_t(sizeof chunk) / kDirEntry;
    for (int64_t done = 0; done < entries;) {
        const int64_t n = entries - done < per_chunk ? entries - done : per_chunk;
        if (vr_read(r, chunk, int32_t(n * kDirEntry), at + done * kDirEntry) != 0) return;
        for (int64_t i = 0; i < n; ++i) {
            const uint8_t *e = chunk + i * kDirEntry;
            if (e[0] == 0x00) return;  // end of the directory
            if (fs->fat_type == FAT_TYPE_EXFAT) {
                // The second byte counts UTF-16 units. Eleven units take 22 bytes from offset 2,
                // which stays inside the 32-byte entry.
                if (e[0] != 0x83 || e[1] < 1 || e[1] > 11) continue;
                char text[100];
                if (utf16_to_utf8(e + 2, e[1], text, sizeof text, 0) != 0) return;
                vr_copy_text(fs->vol_label, sizeof fs->vol_label, text, strlen(text));
                return;
            }
            if (e[0] == 0xE5) continue;  // deleted
            // Long-name entries carry 0x0F in these bits, so comparing the whole nibble with 0x08
            // keeps them from passing as labels.
            if ((e[11] & 0x0F) != 0x08) continue;
            set_fat_label(fs, e);
            return;
        }
        done += n;
    }
}

}  // namespace

void fat_check_volume_in(FileSystemFat *fs, const VolReader *r, int64_t start) {
    uint8_t sector[512];
    bool ok = vr_read(r, sector, sizeof sector, start) == 0 &&
              accepted(fat_boot_sector_score(fs, sector));
    for (size_t i = 0; !ok && i < sizeof kBackups / sizeof kBackups[0]; ++i) {
        int64_t at = 0;
        // The backup offsets ascend, so once one overflows the later ones would too.
        if (__builtin_add_overflow(start, kBackups[i], &at)) break;
        ok = vr_read(r, sector, sizeof sector, at) == 0 &&
             accepted(fat_boot_sector_score(fs, sector));
    }
    if (!ok) return;
    ++fs->n_volumes;
    // The root offset counts from the volume start even when a backup sector was the one accepted,
    // so start is passed here and not the backup's position.
    read_root_label(fs, r, start);
}

int fat_find_volumes(FileSystemFat *fs) {
    log_push_prefix("FNCC");
    fs->n_volumes = 0;
    Media *m = fs->common.media;
    File *f = m ? media_retain_fp(m) : nullptr;
    if (!f) {
        log_printf("FNCC media could not be opened");
        log_pop_prefix();
        return -7;
    }
    VolReader r = vr_for_file(f);
    VolRange volumes[kVolRangesMax];
    const int n = vr_medium_volumes(m, f, volumes);
    for (int i = 0; i < n; ++i) fat_check_volume_in(fs, &r, volumes[i].start);
    media_release_fp(m);
    log_pop_prefix();
    return fs->n_volumes > 0 ? 0 : -1;
}
