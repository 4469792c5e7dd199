// The disk-image recognition and walk on synthetic images and on media
// that are mostly zeros (a reader that keeps only the written pieces, so a
// 1.3 GiB medium costs nothing). The HFS+ scores come through the hook
// table, filled by the engine's start-up function as in SKBackend.
#include "engine/filemodules/builtin/dmg_parse.h"

#include "engine/filemodules/builtin/fm_hfs_hooks.h"
#include "engine/filesystems/startup/engine_startup.h"
#include "engine/foundation/matcher/bmatch.h"
#include "engine/include/partition_table.h"
#include "tests/support/mac_samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using sktest::Bytes;
namespace mac = sktest::mac;

// A medium of size bytes, zeros except where pieces were put.
struct PieceMedium {
    explicit PieceMedium(int64_t s) : size(s) {}
    int64_t size;
    std::map<int64_t, Bytes> pieces;
    Bytes scratch = Bytes(kFmrMaxRequest);

    static int read(void *ctx, int64_t pos, int32_t length, const uint8_t **out, int32_t *got) {
        PieceMedium *m = static_cast<PieceMedium *>(ctx);
        std::fill(m->scratch.begin(), m->scratch.begin() + length, 0);
        for (const auto &[at, b] : m->pieces) {
            const int64_t lo = std::max(at, pos),
                          hi = std::min(at + int64_t(b.size()), pos + length);
            if (lo < hi)
                std::copy(b.begin() + (lo - at), b.begin() + (hi - at),
                          m->scratch.begin() + (lo - pos));
        }
        *out = m->scratch.data();
        *got = length;
        return 0;
    }
    FmReader reader() { return FmReader{read, this, size, 512}; }
    void put(int64_t at, const Bytes &b) { pieces[at] = b; }
};

// An HFS+ volume header block (512 bytes) of a volume of blocks x block_size.
Bytes hfs_header(uint32_t block_size, uint32_t blocks) {
    Bytes h(512, 0);
    mac::put_text(h, 0, "H+");
    mac::put_be16(h, 2, 4);
    mac::put_be32(h, 4, 0x80000100);
    mac::put_text(h, 8, "10.0");
    mac::put_be32(h, 16, 0xD0000000);  // dates in range
    mac::put_be32(h, 20, 0xD0000000);
    mac::put_be32(h, 24, 0xD0000000);
    mac::put_be32(h, 32, 3);  // files
    mac::put_be32(h, 36, 2);
    mac::put_be32(h, 40, block_size);
    mac::put_be32(h, 44, blocks);
    mac::put_be32(h, 48, blocks / 2);
    mac::put_be32(h, 64, 1);
    mac::put_be32(h, 68, 16);
    return h;
}

class DiskImages : public ::testing::Test {
  protected:
    void SetUp() override {
        engine_install_hooks();
        koly_ = dmg_koly_matcher();
        ASSERT_NE(koly_, nullptr);
        c_.koly = koly_;
    }
    void TearDown() override { bmatch8_free(&koly_); }

    uint32_t recognise(const Bytes &block, int64_t pos, DmgRecognised *id) {
        return dmg_recognise(&c_, block.data(), int64_t(block.size()), pos, id);
    }
    int walk(PieceMedium &m, int64_t start, int32_t subtype, DmgWalk *w, int64_t size = 0) {
        const FmReader r = m.reader();
        c_.scan_end = m.size;
        if (c_.medium_size == 0) c_.medium_size = m.size;
        return dmg_walk(&r, &c_, start, subtype, size, w);
    }

    Bmatch8 *koly_ = nullptr;
    DmgContext c_;
};

Bytes ddm(uint32_t blocks) {
    Bytes b(512, 0);
    b[0] = 'E';
    b[1] = 'R';
    b[2] = 2;
    mac::put_be32(b, 4, blocks);
    return b;
}

Bytes pm_entry(uint32_t start, uint32_t count, const char *type) {
    Bytes b(512, 0);
    b[0] = 'P';
    b[1] = 'M';
    mac::put_be32(b, 4, 2);
    mac::put_be32(b, 8, start);
    mac::put_be32(b, 12, count);
    mac::put_text(b, 48, type);
    return b;
}

}  // namespace

TEST_F(DiskImages, Recognition) {
    DmgRecognised id;
    // A driver descriptor at offset 0 is the medium's own; at 1 MiB it is an image.
    EXPECT_EQ(recognise(ddm(4096), 0, &id), kDmgRefused);
    EXPECT_EQ(recognise(ddm(4096), 1 << 20, &id), 0x300030u);
    EXPECT_EQ(id.subtype, DMG_MAP);
    EXPECT_EQ(id.size, 4096 * 512);
    for (int byte : {2, 3, 8, 9, 10, 11}) {
        Bytes b = ddm(4096);
        b[size_t(byte)] ^= 1;
        EXPECT_EQ(recognise(b, 1 << 20, &id), kDmgRefused) << byte;
    }
    struct Case {
        const char *what;
        Bytes head;
        uint32_t score;
        int32_t subtype;
    };
    Bytes adc(512, 0), zlib(512, 0), sprs(512, 0), enc2(512, 0);
    const uint8_t a[5] = {0x86, 'E', 'R', 2, 0}, z[5] = {0x78, 1, 0x73, 0x0D, 0x62};
    std::copy(a, a + 5, adc.begin());
    std::copy(z, z + 5, zlib.begin());
    mac::put_text(sprs, 0, "sprs");
    mac::put_be32(sprs, 4, 3);
    mac::put_be32(sprs, 8, 2048);
    mac::put_text(enc2, 0, "encrcdsa");
    Bytes sprs_bad = sprs;
    mac::put_be32(sprs_bad, 8, 4096);
    for (const Case &c : {Case{"ADC chunk", adc, 0x200020, DMG_ADC_CHUNK},
                          Case{"zlib chunk", zlib, 0x200020, DMG_ZLIB_CHUNK},
                          Case{"sparse", sprs, 0x300030, DMG_SPARSE},
                          Case{"sparse, other band size", sprs_bad, kDmgRefused, 0},
                          Case{"encrypted v2", enc2, 0x300030, DMG_ENCRYPTED2}}) {
        EXPECT_EQ(recognise(c.head, 4096, &id), c.score) << c.what;
        if (c.score & 0xFFFF) {
            EXPECT_EQ(id.subtype, c.subtype) << c.what;
        }
    }

    // The "cdsaencr" trailer: 10,000 rounds to 12,288, plus 1,276.
    const int64_t p = 1 << 20;
    EXPECT_EQ(recognise(mac::encrypted1_trailer(10000), p, &id), 0x400040u);
    EXPECT_EQ(id.subtype, DMG_ENCRYPTED1);
    EXPECT_EQ(id.size, 13564);
    EXPECT_EQ(id.image_start, p + 252 - 13564);
    EXPECT_EQ(recognise(mac::encrypted1_trailer(10000), 4096, &id), 0x400040u);
    EXPECT_EQ(id.image_start, 0);
    EXPECT_EQ(id.size, 4096 + 252);

    // A volume header: a start in an unlisted region, not when it is a
    // listed partition's own.
    const Bytes vh = hfs_header(4096, 1024);
    EXPECT_GT(int16_t(recognise(vh, (8 << 20) + 1024, &id) & 0xFFFF), 0);
    EXPECT_EQ(id.subtype, DMG_BARE_HFS);
    PartitionTable t{};
    t.type = PT_TYPE_APPLE;
    t.count = 1;
    t.entries[0] = Part{PART_KIND_HFS, 1, 8 << 20, 4 << 20};
    c_.parts = &t;
    EXPECT_EQ(recognise(vh, (8 << 20) + 1024, &id), kDmgRefused);
    EXPECT_GT(int16_t(recognise(vh, (20 << 20) + 1024, &id) & 0xFFFF), 0);
    c_.parts = nullptr;
}

TEST_F(DiskImages, SparseAndEncryptedImagesAreMeasured) {
    // Bands 1, 2, 5 of 1 MiB listed in the single header.
    PieceMedium m{16 << 20};
    const int64_t start = 1 << 20;
    const Bytes sparse = mac::sparse_image({1, 2, 5});
    m.put(start, Bytes(sparse.begin(), sparse.begin() + 4096));
    DmgWalk w;
    ASSERT_EQ(walk(m, start, DMG_SPARSE, &w), 0);
    EXPECT_EQ(w.end, start + 4096 + (3 << 20));

    // An encrypted version-2 header: 4096 + 1,000,000; refused with a start inside.
    PieceMedium e{8 << 20};
    e.put(start, mac::encrypted2(4096, 1000000, 512));
    ASSERT_EQ(walk(e, start, DMG_ENCRYPTED2, &w), 0);
    EXPECT_EQ(w.end, start + 1004096);
    struct Next {
        static int64_t at(void *ctx, int64_t, int64_t) { return *static_cast<int64_t *>(ctx); }
    };
    int64_t inside = start + 500000;
    c_.next_start = Next::at;
    c_.next_ctx = &inside;
    EXPECT_EQ(walk(e, start, DMG_ENCRYPTED2, &w), 2);
    c_.next_start = nullptr;
    // Lengths beyond the medium are not an image.
    e.put(start, mac::encrypted2(uint64_t(1) << 62, uint64_t(1) << 62, 512));
    EXPECT_EQ(walk(e, start, DMG_ENCRYPTED2, &w), 2);

    // The trailer-found encrypted image: measured from the start test's size.
    ASSERT_EQ(walk(e, start, DMG_ENCRYPTED1, &w, 13564), 0);
    EXPECT_EQ(w.end, start + 13564);
}

TEST_F(DiskImages, ChunksEndAtTheirTrailerOrTheLimit) {
    const int64_t start = 1 << 20;
    const Bytes chunk = mac::udif_chunk(2 << 20);
    PieceMedium m{32 << 20};
    m.put(start, chunk);
    DmgWalk w;
    ASSERT_EQ(walk(m, start, DMG_ZLIB_CHUNK, &w), 0);
    EXPECT_EQ(w.end, start + (2 << 20) + 512);
    // Without a trailer: the default 10 MiB limit, or the next start.
    PieceMedium bare{32 << 20};
    bare.put(start, Bytes(chunk.begin(), chunk.begin() + 4096));
    ASSERT_EQ(walk(bare, start, DMG_ZLIB_CHUNK, &w), 0);
    EXPECT_EQ(w.end, start + 10485760);
    struct Next {
        static int64_t at(void *ctx, int64_t, int64_t) { return *static_cast<int64_t *>(ctx); }
    };
    int64_t next = start + 3 * 4096;
    c_.next_start = Next::at;
    c_.next_ctx = &next;
    ASSERT_EQ(walk(bare, start, DMG_ZLIB_CHUNK, &w), 0);
    EXPECT_EQ(w.end, next);
}

TEST_F(DiskImages, MapWithoutTrailerEndsAtItsPartitions) {
    // Partitions ending at blocks 40,000 and 80,000, no HFS+ volume to confirm.
    const int64_t start = 1 << 20;
    PieceMedium m{64 << 20};
    m.put(start, ddm(100000));
    m.put(start + 512, pm_entry(1, 39999, "Apple_Free"));
    m.put(start + 1024, pm_entry(40000, 40000, "Apple_HFS"));
    DmgWalk w;
    ASSERT_EQ(walk(m, start, DMG_MAP, &w), 0);
    EXPECT_EQ(w.end, start + 10485760);
    EXPECT_EQ(w.subtype, DMG_MAP);
    c_.max_file_size = int64_t(1) << 30;
    ASSERT_EQ(walk(m, start, DMG_MAP, &w), 0);
    EXPECT_EQ(w.end, start + int64_t(80000) * 512);

    // With the partition's alternate header in place the map is confirmed
    // and the image ends at its descriptor's size. The fence covers the map
    // and the volume's header only: the volume's files are finds of their own.
    m.put(start + int64_t(80000) * 512 - 1024, hfs_header(4096, 5000));
    ASSERT_EQ(walk(m, start, DMG_MAP, &w), 0);
    EXPECT_EQ(w.end, start + int64_t(100000) * 512);
    EXPECT_EQ(w.fence, start + int64_t(40000) * 512 + 1536);
    EXPECT_EQ(w.damaged, 0);

    // A descriptor whose size passes the medium: kept to the medium's end, damaged.
    m.put(start, ddm(200000));
    ASSERT_EQ(walk(m, start, DMG_MAP, &w), 0);
    EXPECT_EQ(w.end, m.size);
    EXPECT_EQ(w.damaged, 1);
}

TEST_F(DiskImages, BareVolumes) {
    struct Case {
        const char *what;
        int64_t medium;
        uint32_t blocks;
        bool boot_blocks_zero;
        int result;
    };
    const int64_t vstart = 64 << 20;
    for (const Case &c : {Case{"4 MiB volume", int64_t(1) << 30, 1024, true, 0},
                          Case{"600 MiB volume", int64_t(1300) << 20, 153600, true, 2},
                          Case{"boot blocks not zero", int64_t(1) << 30, 1024, false, 2},
                          Case{"more than half the medium", 6 << 20, 1024, true, 2}}) {
        PieceMedium m{c.medium};
        const Bytes vh = hfs_header(4096, c.blocks);
        const int64_t length = int64_t(4096) * c.blocks;
        const int64_t at = c.medium > vstart + length ? vstart : 0;
        m.put(at + 1024, vh);
        m.put(at + length - 1024, vh);
        if (!c.boot_blocks_zero) m.put(at, Bytes(4, 0x4C));
        c_.medium_size = 0;
        DmgWalk w;
        EXPECT_EQ(walk(m, at + 1024, DMG_BARE_HFS, &w), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(w.start, at) << c.what;
            EXPECT_EQ(w.end, at + length) << c.what;
            EXPECT_EQ(w.fence, at + 1536) << c.what << ": its header, not its files";
        }
    }
    // A volume start behind the fence is not a new image.
    PieceMedium m{int64_t(1) << 30};
    m.put(vstart + 1024, hfs_header(4096, 1024));
    m.put(vstart + (4 << 20) - 1024, hfs_header(4096, 1024));
    c_.fence = vstart + 1;
    c_.medium_size = 0;
    DmgWalk w;
    EXPECT_EQ(walk(m, vstart + 1024, DMG_BARE_HFS, &w), 2);
}

TEST_F(DiskImages, HostileSparseHeaders) {
    const int64_t start = 1 << 20;
    PieceMedium m{16 << 20};
    Bytes h(4096, 0);
    mac::put_text(h, 0, "sprs");
    mac::put_be32(h, 4, 3);
    mac::put_be32(h, 8, 2048);
    mac::put_be32(h, 64, 1);
    DmgWalk w;
    // A next header past the medium, and one pointing back at itself.
    mac::put_be64(h, 20, uint64_t(1) << 62);
    m.put(start, h);
    EXPECT_EQ(walk(m, start, DMG_SPARSE, &w), 2);
    mac::put_be64(h, 20, 4096);
    m.put(start, h);
    Bytes again = h;
    mac::put_be64(again, 12, 4096);
    m.put(start + 4096, again);
    ASSERT_EQ(walk(m, start, DMG_SPARSE, &w), 0);
    EXPECT_EQ(w.end, start + 2 * 4096 + (1 << 20));
}
