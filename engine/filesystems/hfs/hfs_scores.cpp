// Recognisers of HFS+ volume headers, HFS MDBs and B-tree header nodes.
#include "engine/filesystems/hfs/hfs_be.h"
#include "engine/filesystems/hfs/hfs_fs.h"

#include "engine/foundation/log/log.h"
#include "engine/media/media/media.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace {

constexpr uint32_t kDay = 86400;

// Sums the tests of a full score. Points may go negative, while possible holds the weight of the
// tests that counted, so a test returning 0 of 0 leaves the ratio alone.
struct Score {
    int points = 0;
    int possible = 0;
    void add(int p, int of) {
        points += p;
        possible += of;
    }
    void add(uint32_t packed) { add(hfs_points(packed), hfs_possible(packed)); }
    uint32_t packed() const { return hfs_pack(points, possible); }
};

// The module's level wins over the file system's own once a module exists; with neither, logging
// stays off.
int debug_level(const FileSystemHfs *fs) {
    const HfsModule *m = hfs_module();
    return m ? m->head.debug : fs ? fs->fs.debug : 0;
}

// Packs four characters in big-endian order so that they compare directly with be32() of the
// header: "10.0" gives 0x31302E30.
constexpr uint32_t be_text(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// The scorers below run on every block of a Deep Scan: kept here, where the
// full scores inline them.
[[gnu::always_inline]] inline uint32_t vh_score(const uint8_t *b) {
    // The best case is 15 + 11 + 30 = 56, the possible value packed below. Signature and version
    // are judged separately, and the mask 0x7F000000 leaves attribute bit 31 unpunished.
    int points = 0;
    points += b[0] == 'H' && (b[1] == '+' || b[1] == 'X') ? 15 : -15;
    points += b[2] == 0 && (b[3] | 1) == 5 ? 11 : -11;
    const uint32_t attrs = be32(b + 4);
    if (attrs & 0x7F000000u) points -= 7;
    if (attrs & 0x00FF0000u) points -= 8;
    const uint32_t version = be32(b + 8);
    const bool known = version == be_text("8.10") || version == be_text("10.0") ||
                       version == be_text("HFSJ") || version == be_text("fsck") ||
                       version == be_text("FSK!");
    points += known ? 30 : -30;
    return hfs_pack(points, 56);
}

// Rates date d against the clock n, both in seconds. The windows are nested, so the narrowest must
// be tested first. For an HFS+ header, a date 30 days old gets 12 of 24, one five years old 0, one
// 11 years old -24. An MDB date outside all windows gets 12 when it is not below date_min.
[[gnu::always_inline]] inline uint32_t date_points(uint32_t d, uint32_t n, uint32_t date_min,
                                                   int mdb) {
    // An unset date is normal in a valid header, for instance the backup date of a volume never
    // backed up, so it costs nothing.
    if (d == 0) return 0;
    // Unsigned 32-bit throughout: the bounds wrap as the stored dates do.
    if (uint32_t(n - 7 * kDay) < d && d < uint32_t(n + kDay)) return hfs_pack(24, 24);
    if (uint32_t(n - 365 * kDay) < d && d < uint32_t(n + 7 * kDay)) return hfs_pack(12, 24);
    if (uint32_t(n - 3650 * kDay) < d && d < uint32_t(n + 14 * kDay)) return 0;
    if (!mdb) return hfs_pack(-24, 24);
    return d >= date_min ? hfs_pack(12, 24) : 0;
}

[[gnu::always_inline]] inline uint32_t mdb_score(const uint8_t *b) {
    // Without the signature the other fields mean nothing, so the result is 0 rather than a
    // penalty.
    if (b[0] != 'B' || b[1] != 'D') return 0;
    int points = 0;
    // Offset 14 is the first sector of the volume bitmap, normally 3, right after the boot blocks
    // and the MDB.
    if (be16(b + 14) == 3) points += 32;
    const uint32_t bs = be32(b + 20);
    points += bs >= 512 && bs % 512 == 0 ? 9 : -9;
    return hfs_pack(points, 41);
}

}  // namespace

uint32_t hfsp_vh_score(const uint8_t *b) {
    return vh_score(b);
}

uint32_t hfs_mdb_score(const uint8_t *b) {
    return mdb_score(b);
}

uint32_t hfs_date_points(uint32_t d, uint32_t n, uint32_t date_min, int mdb) {
    return date_points(d, n, date_min, mdb);
}

// Judges whether a volume of fs_size bytes with its header at pos fits the medium. Returns 0 when
// the medium's size is unknown, -128 for an impossible volume, 128 for any possible one while
// doing_ncc is set, and otherwise a penalty that grows as the volume gets smaller than the medium.
// Callers compare the result with their min_check.
int hfs_vol_size_check(FileSystemHfs *fs, int64_t fs_size, int64_t pos, int alternate) {
    const Media *media = fs ? fs->fs.media : nullptr;
    const int64_t d = media ? media_get_size(media) : 0;
    if (d <= 0) return 0;
    const int debug = debug_level(fs);
    // The lower bound also keeps zero away from the division below.
    if (fs_size < 1000 || fs_size > d) {
        if (debug >= 2)
            log_printf("Vol hdr @%llx bad size, fs_size=%llx, device_size=%llx\n",
                       (unsigned long long)pos, (unsigned long long)fs_size, (unsigned long long)d);
        return -128;
    }
    // With alternate set, the header may be the main one, 1024 bytes after the volume's start, or
    // the copy 1024 bytes before its end. fss is the start in the first case, fse the end in the
    // second.
    const int64_t fss = alternate ? pos - 1024 : pos;
    const int64_t fse = alternate ? pos + 1024 : pos;
    // Rejects only when both readings fail: as a copy the volume would begin before offset 0, and
    // as a main header it would run past the end of the medium.
    if (fse < fs_size && fss + fs_size > media_get_stop(media)) {
        if (debug >= 2)
            log_printf(
                "Vol hdr @%llx outside media, fs_size=%llx, fss=%llx, fse=%llx, "
                "device_size=%llx\n",
                (unsigned long long)pos, (unsigned long long)fs_size, (unsigned long long)fss,
                (unsigned long long)fse, (unsigned long long)d);
        return -128;
    }
    if (fs->doing_ncc) return 128;
    // k is the base-2 logarithm of the ratio, rounded up: a medium three times the volume gives
    // -2, one of equal size 0.
    const int64_t ratio = d / fs_size;
    int k = 0;
    while (k < 63 && (int64_t(1) << k) < ratio) ++k;
    if (debug >= 2)
        log_printf("Vol hdr @%llx r=%d, fs_size=%llx, device_size=%llx\n", (unsigned long long)pos,
                   -k, (unsigned long long)fs_size, (unsigned long long)d);
    return -k;
}

// With four nonzero dates the possible total is 56 + 4 * 24 + 29 = 181. A failed size check clears
// the points but keeps the possible value, so callers still see a score of nothing out of
// something.
uint32_t hfsp_vh_full_score(FileSystemHfs *fs, const uint8_t *b, int64_t pos, int min_check) {
    const HfsModule *m = hfs_module();
    const uint32_t now = m ? m->date_now : 0;
    const uint32_t dmin = m ? m->date_min : 0;
    Score s;
    s.add(vh_score(b));
    for (int off : {16, 20, 24, 28}) s.add(date_points(be32(b + off), now, dmin, 0));
    const uint32_t bs = be32(b + 40);
    if (bs == 512 || bs == 1024 || bs == 2048)
        s.add(1, 29);
    else if (bs == 4096)
        s.add(29, 29);
    else if (bs == 8192 || bs == 16384 || bs == 32768)
        s.add(20, 29);
    else
        s.add(-29, 29);
    // Two u32 fields: the product may pass int64, and is then too large anyway.
    const uint64_t size = uint64_t(bs) * be32(b + 44);
    // The saturated value is larger than any medium, so the size check refuses it whenever the
    // medium's size is known.
    const int64_t fs_size = size > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(size);
    if (s.points > 0 && hfs_vol_size_check(fs, fs_size, pos, 1) < min_check) s.points = 0;
    return s.packed();
}

// Besides scoring, this records in fs whether the MDB wraps an HFS+ volume. A block rejected by
// its points or its size returns earlier and leaves the values of the previous MDB in place. b
// must hold at least 128 bytes.
uint32_t hfs_mdb_full_score(FileSystemHfs *fs, const uint8_t *b, int64_t pos, int min_check) {
    const HfsModule *m = hfs_module();
    const uint32_t now = m ? m->date_now : 0;
    const uint32_t dmin = m ? m->date_min : 0;
    Score s;
    s.add(mdb_score(b));
    s.add(date_points(be32(b + 2), now, dmin, 1));
    s.add(date_points(be32(b + 6), now, dmin, 1));
    if (s.points <= 0) return s.packed();
    const uint32_t bs = be32(b + 20);
    if (hfs_vol_size_check(fs, int64_t(be16(b + 18)) * bs, pos, 0) < min_check) {
        s.points = 0;
        return s.packed();
    }
    if (fs) {
        if (be16(b + 124) == 0x482B) {
            fs->hfsp_embedded = 1;
            // Embedded start block times block size, plus the first allocation block's position in
            // 512-byte sectors: block 10 of 4096 bytes with sector 16 gives 40960 + 8192 = 49152,
            // relative to the HFS volume's start.
            fs->hfsp_embedded_offset = int64_t(be16(b + 126)) * bs + int64_t(be16(b + 28)) * 512;
        } else {
            // The offset keeps its old value here, so test hfsp_embedded before using it.
            fs->hfsp_embedded = 0;
        }
    }
    return s.packed();
}

uint32_t hfs_btree_header_score(FileSystemHfs *fs, const uint8_t *node, size_t length) {
    if (!node || length < 14) return hfs_pack(-16, 24);
    int points = hfs_header_descriptor_points(node);
    // Callers only take a header with points > 0, and the size test adds 32
    // at most: most blocks are ruled out here, before the loads far into them.
    if (points + 32 <= 0) return hfs_pack(points - 16, 24);
    int fits = 0, last = -1;
    for (int i = 0; i < 7; ++i) {
        const size_t t = size_t(512) << i;
        if (t > length) break;
        const uint8_t *e = node + t;
        // A header node has three records, and their offsets are stored backwards from the node's
        // end: 14, the second, the third 128 bytes later, then the free space at t - 8. A
        // 4096-byte node ends with 4088, 248, 120, 14.
        if (be16(e - 2) == 14 && be16(e - 6) == be16(e - 4) + 128 && be16(e - 8) == t - 8) {
            ++fits;
            last = i;
        }
    }
    if (fits == 0) {
        // A read that holds the node's own offset table (at its nodeSize), or
        // a node without a valid nodeSize, shows it is no header node. A
        // shorter read (the first sector of a larger node) keeps its points.
        const uint32_t ns = length >= 34 ? be16(node + 32) : 0;
        const bool valid = ns >= 512 && ns <= 32768 && (ns & (ns - 1)) == 0;
        const bool checked = length >= 34 && (!valid || ns <= length);
        const int result = points - 16;
        return hfs_pack(checked && result > 0 ? 0 : result, 24);
    }
    points += 32;
    // A buffer that matches at several sizes still earns the points but is ambiguous, so it does
    // not count towards the node size.
    if (points > 0 && fits == 1 && fs) {
        ++fs->nodesize_count[last];
        fs->nodesize = 512 << last;
    }
    return hfs_pack(points, 56);
}

// Converts n {start, count} pairs from big-endian to host order in place. Call it once per buffer,
// as a second pass on a little-endian host would swap them back.
void hfsp_swap_extents(void *extents, int n) {
    uint8_t *p = static_cast<uint8_t *>(extents);
    for (int i = 0; i < 2 * n; ++i, p += 4) {
        const uint32_t v = be32(p);
        memcpy(p, &v, 4);
    }
}
