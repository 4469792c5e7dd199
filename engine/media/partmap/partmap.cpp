#include "engine/media/partmap/partmap.h"

#include "engine/foundation/file/file.h"
#include "engine/foundation/fsutil/sizes.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/misc/byteorder.h"
#include "engine/media/bytestream/byte_stream.h"
#include "engine/media/gpt/gpt.h"
#include "engine/media/gpt/guid.h"
#include "engine/media/mbr/mbr.h"
#include "engine/media/media/media_hooks.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kBlock = 512;
constexpr int32_t kMaxHfsBlockSize = 32768;
constexpr uint32_t kMaxAppleMapBlocks = 1024;
constexpr uint32_t kDefaultAppleMapBlocks = 16;
constexpr int32_t kGptEntryMin = 128;
constexpr int32_t kGptEntryMax = 4096;
constexpr int32_t kLargeSector = 4096;

bool read_block(File *f, uint8_t *buf, int64_t offset) {
    return file_read_full_at(f, buf, kBlock, offset) == 0;
}

bool is_pm(const uint8_t *b) {
    return b[0] == 0x50 && b[1] == 0x4D;
}
bool is_ddr(const uint8_t *b) {
    return b[0] == 0x45 && b[1] == 0x52;
}
bool is_efi(const uint8_t *b) {
    return memcmp(b, "EFI PART", 8) == 0;
}

bool append(PartitionTable *t, int32_t kind, int32_t number, int64_t start, int64_t size) {
    if (t->count >= kPartitionTableEntries) return false;
    Part &p = t->entries[t->count++];
    p.kind = kind;
    p.number = number;
    p.start = start;
    p.size = size;
    return t->count < kPartitionTableEntries;
}

// The medium's logical block size; image files count 512-byte sectors.
int32_t medium_sector_size(File *f) {
    int64_t bs = fd_block_size(file_fileno(f));
    if (bs >= kBlock && bs <= kMaxHfsBlockSize && bs % kBlock == 0) return int32_t(bs);
    return kBlock;
}

bool mbr_has_protective_entry(const uint8_t *b0) {
    for (int i = 0; i < 4; ++i)
        if (b0[446 + 16 * i + 4] == 0xEE) return true;
    return false;
}

// The entry's byte range on a medium of medium bytes: false when it is
// inverted, cannot be counted in 64 bits or starts past the medium; one
// that ends past the medium is cut to it (logged).
bool bounded_range(uint64_t first, uint64_t blocks, int32_t sector, int64_t medium, int64_t *start,
                   int64_t *size) {
    uint64_t s, z;
    if (blocks == 0 || __builtin_mul_overflow(first, uint64_t(sector), &s) ||
        __builtin_mul_overflow(blocks, uint64_t(sector), &z) || s > uint64_t(INT64_MAX) ||
        z > uint64_t(INT64_MAX))
        return false;
    if (medium > 0) {
        if (s >= uint64_t(medium)) return false;
        if (z > uint64_t(medium) - s) {
            log_printf("Partition at %llx runs past the end of the medium, clipped",
                       (unsigned long long)s);
            z = uint64_t(medium) - s;
        }
    }
    *start = int64_t(s);
    *size = int64_t(z);
    return true;
}

void read_gpt(File *f, const uint8_t *header, int32_t sector, int64_t medium, PartitionTable *t) {
    const uint64_t array_lba = get_u64_le(header + 72);
    uint64_t n = get_u32_le(header + 80);
    int32_t entry_size = int32_t(get_u32_le(header + 84));
    if (entry_size < kGptEntryMin || entry_size > kGptEntryMax || entry_size % kGptEntryMin != 0)
        entry_size = kGptEntryMin;
    t->type = PT_TYPE_GPT;
    // The array is bounded by the medium and by the limit every reader of
    // the map shares, and read in one call: a count of 0xFFFFFFFF must not
    // walk the whole medium entry by entry.
    uint64_t at;
    if (__builtin_mul_overflow(array_lba, uint64_t(sector), &at) || at > uint64_t(INT64_MAX))
        return;
    uint64_t room = VX::GPT::kMaxEntryArrayBytes;
    if (medium > 0) room = at >= uint64_t(medium) ? 0 : std::min(room, uint64_t(medium) - at);
    n = std::min(n, room / uint64_t(entry_size));
    if (n == 0) return;
    std::vector<uint8_t> array(size_t(n) * size_t(entry_size));
    const int32_t got = file_read_at(f, array.data(), int32_t(array.size()), int64_t(at));
    if (got <= 0) return;
    n = std::min<uint64_t>(n, uint64_t(got) / uint64_t(entry_size));
    for (uint32_t i = 1; i <= n; ++i) {
        const uint8_t *e = array.data() + size_t(i - 1) * size_t(entry_size);
        const uint64_t first = get_u64_le(e + 32), last = get_u64_le(e + 40);
        int32_t kind;
        if (memcmp(e, VX::kGuidHFSPlus.bytes().data(), 16) == 0) {
            log_printf("GUID HFS+ PM entry: start block %llx, end block %llx",
                       (unsigned long long)first, (unsigned long long)last);
            kind = PART_KIND_HFS;
        } else if (memcmp(e, VX::kGuidHiddenHFSPlus.bytes().data(), 16) == 0) {
            log_printf("GUID Hidden HFS+ PM entry: start block %llx, end block %llx",
                       (unsigned long long)first, (unsigned long long)last);
            kind = PART_KIND_HFS;
        } else if (memcmp(e, VX::kGuidAppleRAID.bytes().data(), 16) == 0) {
            log_printf("GUID RAID PM entry: start block %llx, end block %llx",
                       (unsigned long long)first, (unsigned long long)last);
            kind = PART_KIND_OTHER;
        } else {
            continue;
        }
        int64_t start, size;
        if (last < first || last - first == UINT64_MAX ||
            !bounded_range(first, last - first + 1, sector, medium, &start, &size))
            continue;
        if (!append(t, kind, int32_t(i), start, size)) break;
    }
}

int mbr_score(const uint8_t *b0) {
    int score;
    if (b0[0] == 0 && b0[1] == 0)
        score = 4;
    else if (b0[0] == 0xFA && b0[1] == 0x33)
        score = 16;
    else
        score = -16;
    score += (b0[510] == 0x55 && b0[511] == 0xAA) ? 16 : -16;
    for (int i = 0; i < 4; ++i) {
        const uint8_t status = b0[446 + 16 * i];
        if (status != 0x00 && status != 0x80) score -= 7;
    }
    return int16_t(score);
}

// An MBR is known by its signature and its entries, whatever boot code a
// system put in front of them: every status is 0x00 or 0x80, at least one
// entry is used, and the used ones start inside the medium and do not
// overlap.
bool mbr_plausible(const uint8_t *b0, int32_t sector, int64_t medium) {
    if (b0[510] != 0x55 || b0[511] != 0xAA) return false;
    uint64_t starts[4], ends[4];
    int used = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t *e = b0 + 446 + 16 * i;
        if (e[0] != 0x00 && e[0] != 0x80) return false;
        const uint64_t lba = get_u32_le(e + 8), count = get_u32_le(e + 12);
        if (e[4] == 0 || count == 0) continue;
        if (lba == 0) return false;
        if (medium > 0 && lba * uint64_t(sector) >= uint64_t(medium)) return false;
        for (int j = 0; j < used; ++j)
            if (lba < ends[j] && starts[j] < lba + count) return false;
        starts[used] = lba;
        ends[used] = lba + count;
        ++used;
    }
    return used > 0;
}

// Reads the medium through the File for VX::MBR.
class FileByteStream : public VX::ByteStream {
  public:
    FileByteStream(File *f, int64_t length, int32_t sector)
        : f_(f), size_(length > 0 ? uint64_t(length) : 0), sector_(uint32_t(sector)) {}

  protected:
    uint64_t doLength() override { return size_; }
    uint32_t blockSize() override { return sector_; }
    bool doSeek(uint64_t position) override {
        if (position > size_) return false;
        at_ = position;
        return true;
    }
    int64_t doRead(void *dest, uint64_t count) override {
        const int32_t want = int32_t(std::min<uint64_t>(count, 1u << 30));
        const int32_t r = file_read_at(f_, dest, want, int64_t(at_));
        if (r > 0) at_ += uint64_t(r);
        return r;
    }

  private:
    File *f_;
    uint64_t size_;
    uint32_t sector_;
    uint64_t at_ = 0;
};

// The primary partitions and the logical partitions of every extended
// chain, in the order of the table; the containers themselves are left out.
void read_mbr(File *f, int32_t sector, int64_t medium, PartitionTable *t) {
    t->type = PT_TYPE_MBR;
    std::vector<VX::MBR::Entry> entries;
    try {
        auto stream = std::make_shared<FileByteStream>(f, medium, sector);
        if (!stream->open(VX::ByteStream::kRead)) return;
        VX::MBR mbr(stream, medium > 0);
        entries = mbr.entries();
    } catch (const std::exception &) {
        return;
    }
    int32_t taken = 0;
    for (const VX::MBR::Entry &e : entries) {
        if (e.clipped)
            log_printf("MBR partition at sector %u runs past the end of the medium, clipped",
                       e.start);
        int64_t start, size;
        if (!bounded_range(e.start, e.count, sector, medium, &start, &size)) continue;
        if (!append(t, PART_KIND_MBR, ++taken, start, size)) break;
        log_printf("MBR PM entry: start %llx, size %llx", (unsigned long long)start,
                   (unsigned long long)size);
    }
}

// The allocation unit that makes the partition's start look like an HFS or
// HFS+ volume, or 0.
int32_t find_hfs_block_size(File *f, uint32_t first_block) {
    const MediaFsHooks *hooks = media_fs_hooks();
    uint8_t b[kBlock];
    for (int32_t size = kBlock; size <= kMaxHfsBlockSize; size *= 2) {
        if (!read_block(f, b, int64_t(first_block) * size + 1024)) continue;
        if (media_score_points(hooks->hfsp_vh_score(b)) > 0 ||
            media_score_points(hooks->hfs_mdb_score(b)) > 0)
            return size;
    }
    return 0;
}

void read_apple(File *f, int32_t stride, uint32_t bound, int32_t block_size, PartitionTable *t) {
    uint8_t b[kBlock];
    int32_t running = 0;
    for (uint32_t i = 0; i < bound; ++i) {
        if (!read_block(f, b, int64_t(i) * stride) || !is_pm(b)) continue;
        ++running;
        char type[33];
        memcpy(type, b + 48, 32);
        type[32] = 0;
        const bool hfs = strncmp(type, "Apple_HFS", 9) == 0 || strncmp(type, "Hidden_HFS", 10) == 0;
        if (!hfs && strncmp(type, "Apple_Boot_SoftRAID_Volume", 26) != 0 &&
            strncmp(type, "Apple_RAID", 10) != 0)
            continue;
        const uint32_t first = get_u32_be(b + 8), blocks = get_u32_be(b + 12);
        t->type = PT_TYPE_APPLE;
        log_printf("%s PM entry: start block %x, n_blocks=%x", type, first, blocks);
        int32_t size = block_size;
        if (hfs) {
            const int32_t found = find_hfs_block_size(f, first);
            if (found > 0)
                size = found;
            else
                log_printf(
                    "Could't find likely HFS volume in partition, using %d for a block "
                    "size.",
                    block_size);
        }
        block_size = size;
        if (!append(t, hfs ? PART_KIND_HFS : PART_KIND_OTHER, running, int64_t(first) * size,
                    int64_t(blocks) * size))
            break;
    }
}

}  // namespace

int partition_map_read(File *f, PartitionTable *table) {
    table->count = 0;
    const int32_t sector = medium_sector_size(f);
    const int64_t medium = file_size(f);
    uint8_t b0[kBlock], b1[kBlock];
    memset(b0, 0, sizeof b0);
    memset(b1, 0, sizeof b1);
    int32_t apple_bs = kBlock;
    const bool have_b0 = read_block(f, b0, 0);
    if (have_b0 && is_ddr(b0)) {
        log_printf("Block0 at 0");
        const int32_t bs = get_u16_be(b0 + 2);
        if (bs != kBlock) {
            log_printf("Block size = %d", bs);
            // A zero or odd size would put every partition at 0.
            if (bs > 0 && bs % kBlock == 0) apple_bs = bs;
        }
    }
    read_block(f, b1, sector);
    int32_t stride = sector;
    // A map written for larger blocks than the medium's (an image of such a
    // disk) lies at multiples of the driver descriptor's block size.
    if (!is_pm(b1) && have_b0 && is_ddr(b0) && apple_bs > sector) {
        uint8_t alt[kBlock];
        if (read_block(f, alt, apple_bs) && is_pm(alt)) {
            memcpy(b1, alt, kBlock);
            stride = apple_bs;
        }
    }

    // Blocks looked at: the map lies in blocks 1 to its length, so the
    // block after the driver descriptor and as many more as it counts.
    uint32_t bound = kDefaultAppleMapBlocks;
    if (is_pm(b1)) {
        bound = get_u32_be(b1 + 4);
        if (bound > kMaxAppleMapBlocks) bound = kMaxAppleMapBlocks;
        bound = bound == 0 ? kDefaultAppleMapBlocks : bound + 1;
    }
    if (is_efi(b1)) {
        read_gpt(f, b1, sector, medium, table);
        return 0;
    }
    // Image files of 4096-byte-sector disks: the header follows the
    // protective MBR one large sector in.
    if (sector < kLargeSector && have_b0 && mbr_has_protective_entry(b0)) {
        uint8_t h[kBlock];
        if (read_block(f, h, kLargeSector) && is_efi(h)) {
            read_gpt(f, h, kLargeSector, medium, table);
            return 0;
        }
    }
    // The score only chooses between an MBR and an Apple map on one disk.
    const bool apple = is_pm(b1) || (have_b0 && is_ddr(b0));
    if (have_b0 && mbr_plausible(b0, sector, medium) && (!apple || mbr_score(b0) > 0)) {
        read_mbr(f, sector, medium, table);
        return 0;
    }
    read_apple(f, stride, bound, apple_bs, table);
    return 0;
}

const char *partition_map_kind_name(int32_t type) {
    switch (type) {
        case PT_TYPE_APPLE:
            return loc_str("Apple partition map");
        case PT_TYPE_GPT:
            return loc_str("GUID partition map");
        case PT_TYPE_MBR:
            return loc_str("DOS/MBR partition map");
        case PT_TYPE_VOLUME_ONLY:
            return loc_str("Drive with volume and no partition map");
        case PT_TYPE_FILE:
            return loc_str("File");
        default:
            return loc_str("Unknown partition map");
    }
}
