// The compressed-stream and StuffIt walks: BZIP2 and GZIP samples made by
// bzip2 and gzip, synthetic RAR 2-4 and StuffIt headers (no Debian tool
// writes them).
#include "engine/filemodules/archives/archive_walks.h"

#include "engine/foundation/matcher/bmatch.h"
#include "tests/support/bytes.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

namespace {

using sktest::Bytes;

// The seed is taken by value and stepped for each byte, so the same seed gives the same bytes, and
// a longer request starts with the shorter one's content.
Bytes noise(size_t n, uint32_t seed) {
    Bytes b(n);
    for (auto &c : b) c = uint8_t((seed = seed * 1103515245 + 12345) >> 24);
    return b;
}

class ArchiveStreams : public ::testing::Test {
  protected:
    // Writes the input to a file called in, runs the command beside it and returns what it left in
    // out. The command must therefore redirect to out. Both files are overwritten by the next
    // call, but the returned bytes are a copy.
    Bytes tool(const std::string &cmd, const Bytes &input) {
        sktest::write_bytes(dir_.path() / "in", input);
        const sktest::ProgramRun r =
            sktest::run_program({"sh", "-c", "cd " + dir_.path().string() + " && " + cmd});
        EXPECT_EQ(r.status, 0) << cmd << r.err;
        return sktest::read_bytes(dir_.path() / "out");
    }
    sktest::TempDir dir_;
};

TEST_F(ArchiveStreams, SignaturesOfTheStreamKinds) {
    struct Case {
        Bytes head;
        // A head is accepted when the low 16 bits are not zero; the accepted scores here carry the
        // same value in both halves.
        uint32_t score;
        int32_t kind;
    };
    // The six bytes after the level digit are the marker of a compressed block. In the weaker head
    // below they are the end-of-stream marker, as in a bzip2 file of empty input, and it scores
    // 0x18 instead of 0x48.
    const Bytes bz_strong = {'B', 'Z', 'h', '9', 0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
    const Bytes bz_weak = {'B', 'Z', 'h', '9', 0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
    // Builds a gzip header with a zero time, leaving open the flags at byte 3, the extra flags at
    // byte 8 and the system at byte 9.
    auto gz = [](uint8_t flags, uint8_t xfl, uint8_t os) {
        return Bytes{0x1F, 0x8B, 8, flags, 0, 0, 0, 0, xfl, os};
    };
    // The gzip rows probe the limits of those three bytes. Flags 0x1F pass and 0x20 does not;
    // extra flags 0, 2 and 4 pass, 1 and 3 do not; systems 3, 13 and 255 pass, 14 and 254 do not.
    const Case cases[] = {
        {bz_strong, 0x480048, kZipBzip2},
        {bz_weak, 0x180018, kZipBzip2},
        {{0x1F, 0x9E, 8, 0, 0, 0, 0, 0, 0, 0}, 0x180018, kZipOldGzip},
        {gz(0, 0, 3), 0x280028, kZipGzip},
        {gz(0x1F, 2, 13), 0x280028, kZipGzip},
        {gz(8, 4, 255), 0x280028, kZipGzip},
        {gz(0x20, 0, 3), kZipRefusedScore, 0},
        {gz(0, 1, 3), kZipRefusedScore, 0},
        {gz(0, 3, 3), kZipRefusedScore, 0},
        {gz(0, 0, 14), kZipRefusedScore, 0},
        {gz(0, 0, 254), kZipRefusedScore, 0},
        {{'R', 'a', 'r', '!', 0x1A, 0x07, 0, 0, 0, 0}, 0x300030, kZipRar},
        {{'R', 'a', 'r', '!', 0x1A, 0x08, 0, 0, 0, 0}, kZipRefusedScore, 0},
    };
    for (const Case &c : cases) {
        int32_t kind = -1;
        EXPECT_EQ(zip_signature(c.head.data(), int64_t(c.head.size()), &kind), c.score);
        // For a refused head the kind is not checked, because it has no meaning then.
        if (c.score & 0xFFFF) {
            EXPECT_EQ(kind, c.kind);
        }
    }
}

TEST_F(ArchiveStreams, Bzip2EndsAfterItsEndOfStreamMarker) {
    // One matcher serves all the searches below and is freed once after the loop.
    Bmatch64 *m = bzip2_matcher();
    ASSERT_NE(m, nullptr);
    // bzip2 -1 writes a block every 100 kB: the end is found past many block
    // headers, in the same pieces.
    const std::pair<const char *, size_t> cases[] = {
        {"bzip2 -c in > out", 100}, {"bzip2 -c in > out", 5000},
        {"bzip2 -c in > out", 1200000}, {"bzip2 -1 -c in > out", 1200000}};
    // 1200000 bytes of noise overflow even the default 900 kB block, so both large cases hold
    // several blocks.
    for (const auto &[cmd, n] : cases) {
        Bytes b = tool(cmd, noise(n, uint32_t(n)));
        ASSERT_GT(b.size(), 10u);
        const size_t size = b.size();
        // Zeros after the stream keep its end apart from the end of the buffer, so a search that
        // simply ran to the limit would fail.
        b.resize(size + 70000, 0);
        // Made after the resize, which may move the bytes the reader points to.
        const FmReader r = fmr_memory(b.data(), b.size(), 512);
        int64_t end = 0, fence = 0;
        EXPECT_EQ(bzip2_end(&r, m, 0, int64_t(b.size()), &end, &fence), 0) << n;
        EXPECT_EQ(end, int64_t(size)) << n << " " << size;
        EXPECT_EQ(fence, end);
        // With its end-of-stream marker cut off, nothing is found.
        EXPECT_EQ(bzip2_end(&r, m, 0, int64_t(size) - 10, &end, &fence), kArcRefused) << n;
    }
    bmatch64_free(&m);
}

TEST_F(ArchiveStreams, GzipWalkTakesBlocksNamesAndMembers) {
    const Bytes data = noise(20000, 5);
    // Passed to the walk as the present time, against which a member's own time is judged.
    const uint32_t now = uint32_t(std::time(nullptr));
    for (const char *cmd : {"gzip -c in > out", "gzip -n -c in > out"}) {
        Bytes b = tool(cmd, data);
        const size_t size = b.size();
        // A second member appended mid-block joins the first; then zeros.
        const Bytes second = tool("gzip -n -c in > out", noise(3000, 9));
        b.insert(b.end(), second.begin(), second.end());
        const size_t joined = b.size();
        // The zeros give the walk blocks that belong to no member, where it has to stop.
        b.resize(joined + 4096, 0);
        const FmReader r = fmr_memory(b.data(), b.size(), 512);
        GzipWalk w;
        ASSERT_EQ(gzip_walk(&r, 0, int64_t(b.size()), now, &w), 0) << cmd;
        EXPECT_EQ(w.kind, kZipGzip);
        EXPECT_EQ(w.members, 1);  // only block starts are looked at
        // On the block boundary past the joined data (the block holding its
        // tail is the last one taken).
        EXPECT_EQ(w.end, int64_t((joined + 511) / 512 * 512)) << size;
        // gzip stores the name in unless -n is given, and the walk adds the extension. Without a
        // stored name the result is empty.
        EXPECT_STREQ(w.name, std::strstr(cmd, "-n") ? "" : "in.gz");
    }
    // A member header at a block start is counted unless it lies over 90
    // days ahead.
    Bytes b = tool("gzip -n -c in > out", noise(1000, 3));
    // 1000 bytes of noise do not shrink below 512, so this cuts the member to exactly one block
    // and the second copy's header falls on a block start.
    b.resize(512, 0x77);
    Bytes two = b;
    two.insert(two.end(), b.begin(), b.end());
    // 91 days is 7862400 seconds, one day over the limit.
    const uint32_t later = now + 91 * 86400;
    // A gzip header keeps its time at offset 4, here within the member that starts at 512.
    std::memcpy(two.data() + 512 + 4, &later, 4);
    const FmReader r = fmr_memory(two.data(), two.size(), 512);
    GzipWalk w;
    ASSERT_EQ(gzip_walk(&r, 0, int64_t(two.size()), now, &w), 0);
    // The member from the future is left out of the count, but the walk as a whole still succeeds.
    EXPECT_EQ(w.members, 1);
    std::memcpy(two.data() + 512 + 4, &now, 4);
    ASSERT_EQ(gzip_walk(&r, 0, int64_t(two.size()), now, &w), 0);
    // The same w held a count of 1 from the walk before, so 2 also shows that each walk starts
    // counting afresh.
    EXPECT_EQ(w.members, 2);
    // No member header: not a gzip run.
    const Bytes zeros(2048, 0);
    const FmReader z = fmr_memory(zeros.data(), zeros.size(), 512);
    EXPECT_EQ(gzip_walk(&z, 0, 2048, now, &w), kArcRefused);
}

TEST_F(ArchiveStreams, IworkDocumentsAreToldByTheirXml) {
    // Brings the shortest padded text to 628 bytes, above the 512 the walk needs. The last case
    // goes without it and has 34.
    const std::string pad(600, ' ');
    const struct {
        std::string text;
        int32_t kind;
    } cases[] = {
        {"<?xml version=\"1.0\"?><ls:document>" + pad, kZipNumbers},
        {"<?xml version=\"1.0\"?><sl:document>" + pad, kZipPages},
        {"<?xml version=\"1.0\"?><key:presentation>" + pad, kZipKeynote},
        {"<?xml version=\"1.0\"?><other>" + pad, kZipGzip},
        {"<?xml version=\"1.0\"?><ls:document>", kZipGzip},  // fewer than 512 bytes
    };
    const uint32_t now = uint32_t(std::time(nullptr));
    for (const auto &c : cases) {
        Bytes b = tool("gzip -c in > out", Bytes(c.text.begin(), c.text.end()));
        // Fills up the last block and adds two blocks of zeros: a 60-byte stream becomes 512 +
        // 1024 = 1536 bytes.
        b.resize((b.size() + 511) / 512 * 512 + 1024, 0);
        const FmReader r = fmr_memory(b.data(), b.size(), 512);
        GzipWalk w;
        ASSERT_EQ(gzip_walk(&r, 0, int64_t(b.size()), now, &w), 0);
        // The marker is inside compressed data, so the walk must unpack the start of the stream to
        // see it. Text it does not know, or too little of it, leaves the kind at plain gzip.
        EXPECT_EQ(w.kind, c.kind) << c.text.substr(0, 40);
    }
}

// Marker block, archive header of size h, a file header with the name, the
// packed data, then what follows.
Bytes rar(uint16_t h, uint32_t packed, const std::string &name, const Bytes &after) {
    // The parts add up to h + 39 bytes before the name. h must be at least 7, as the header's type
    // and size are written at offsets 2, 5 and 6.
    Bytes b = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    Bytes head(h, 0);
    head[2] = 0x73;
    head[5] = uint8_t(h);
    head[6] = uint8_t(h >> 8);
    b.insert(b.end(), head.begin(), head.end());
    Bytes fh(7, 0);
    fh[2] = 0x74;
    b.insert(b.end(), fh.begin(), fh.end());
    Bytes fields(19, 0xEE);
    std::memcpy(fields.data(), &packed, 4);
    b.insert(b.end(), fields.begin(), fields.end());
    // The name length takes two bytes, low byte first: 300 is stored as 0x2C, 0x01.
    b.push_back(uint8_t(name.size()));
    b.push_back(uint8_t(name.size() >> 8));
    for (int i = 0; i < 4; ++i) b.push_back(0x20);
    b.insert(b.end(), name.begin(), name.end());
    Bytes data(packed, 0xAB);
    b.insert(b.end(), data.begin(), data.end());
    b.insert(b.end(), after.begin(), after.end());
    return b;
}

TEST_F(ArchiveStreams, RarEndsWhereTheHeadersArithmeticSays) {
    // Neither this tail nor the packed data has a zero byte, so the zeros a case puts in are the
    // only run after P.
    Bytes tail(2048, 0xAA);
    const uint16_t h = 13;
    const uint32_t packed = 4000;
    const std::string name = "notes.txt";
    // P is 13 + 4000 + 9 = 4022, which leaves out the fixed header bytes, so it lies 39 bytes
    // before the real end of the packed data.
    const int64_t p = h + packed + int64_t(name.size());
    struct Case {
        int64_t zeros_at;  // from P; -1: none
        int64_t end;       // from P
    } cases[] = {{10, 14}, {11, 15}, {0, 4}, {-1, 512}};
    // The end is just past the four zeros: placed at P + 10 they give P + 14. With no zeros it
    // falls back to P + 512.
    for (const Case &c : cases) {
        Bytes b = rar(h, packed, name, tail);
        if (c.zeros_at >= 0) std::memset(b.data() + p + c.zeros_at, 0, 4);
        const FmReader r = fmr_memory(b.data(), b.size(), 512);
        int64_t end = 0;
        char got[300];
        ASSERT_EQ(rar_end(&r, 0, &end, got, sizeof got), 0);
        EXPECT_EQ(end, p + c.end) << c.zeros_at;
        EXPECT_STREQ(got, "notes.txt.rar");
    }
    // A 300-byte name, an archive header of 256 bytes: refused.
    Bytes b = rar(h, packed, std::string(300, 'n'), tail);
    FmReader r = fmr_memory(b.data(), b.size(), 512);
    int64_t end = 0;
    char got[300];
    EXPECT_EQ(rar_end(&r, 0, &end, got, sizeof got), kArcRefused);
    // A size of 256 puts a 1 in the high size byte, while the name is again one that was accepted
    // above.
    b = rar(256, packed, name, tail);
    // The reader is made anew because assigning to b may free or move the old bytes.
    r = fmr_memory(b.data(), b.size(), 512);
    EXPECT_EQ(rar_end(&r, 0, &end, got, sizeof got), kArcRefused);
    // Sizes past the medium refuse rather than read past it.
    b = rar(h, 100, name, {});
    r = fmr_memory(b.data(), b.size(), 512);
    EXPECT_EQ(rar_end(&r, 0, &end, got, sizeof got), kArcRefused);
}

TEST_F(ArchiveStreams, StuffItHeaders) {
    // Bytes 4 and 5 are the version and 6 to 9 the length, high byte first, so this head gives
    // 0x1234.
    Bytes classic(128, 0);
    std::memcpy(classic.data(), "SIT!", 4);
    classic[5] = 1;
    classic[8] = 0x12;
    classic[9] = 0x34;
    // Its length is also stored high byte first, in bytes 84 to 87, so a 1 at byte 86 means 0x100.
    Bytes five(128, 0);
    std::memcpy(five.data(), "StuffIt (c)1997", 15);
    five[80] = 0x1A;
    five[82] = 5;
    five[86] = 0x01;
    Bytes x(128, 0);
    std::memcpy(x.data(), "StuffIt!", 8);
    x[8] = 0xA1;
    x[9] = 0x0A;
    struct Case {
        Bytes head;
        int at;  // a byte changed, -1 none
        uint32_t score;
        int32_t kind;
        uint32_t length;
    } cases[] = {
        {classic, -1, 0x300030, kSitClassic, 0x1234},
        {classic, 4, 0x300000, 0, 0},
        {classic, 5, 0x300000, 0, 0},
        {five, -1, 0xA000A0, kSit5, 0x100},
        {five, 81, 0x300000, 0, 0},
        {five, 89, 0x300000, 0, 0},
        {x, -1, 0x500050, kSitX, 0},
        {x, 9, 0x300000, 0, 0},
    };
    // The case is copied, so flipping a byte does not touch the table or the heads it was built
    // from.
    for (Case c : cases) {
        if (c.at >= 0) c.head[size_t(c.at)] ^= 0x40;
        int32_t kind = -1;
        // Neither preset value is a possible expected result, so the checks show that kind and
        // length are written even when the head is refused.
        uint32_t length = 7;
        EXPECT_EQ(sit_signature(c.head.data(), 128, &kind, &length), c.score) << c.at;
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(length, c.length);
    }
    int32_t kind = 0;
    uint32_t length = 0;
    // The same classic head passes with 128 bytes, so it is the length of 90 alone that refuses
    // it.
    EXPECT_EQ(sit_signature(classic.data(), 90, &kind, &length), 0x300000u);
}

}  // namespace

// The block pass asks a module only when every one of the first eight bytes
// is in its table: a head a table refuses must be one the start test refuses.
// Heads: each accepted head with one of its first eight bytes set to every
// value, and noise.
TEST(ArchiveStartBytes, TablesRefuseOnlyWhatTheSignaturesRefuse) {
    struct Kind {
        const char *name;
        void (*start_bytes)(int, uint8_t *);
        bool (*takes)(const Bytes &);
        std::vector<Bytes> accepted;
    };
    auto zip_takes = [](const Bytes &h) {
        int32_t kind = 0;
        return (zip_signature(h.data(), int64_t(h.size()), &kind) & 0xFFFF) != 0;
    };
    auto pkzp_takes = [](const Bytes &h) { return pkzp_signature(h.data(), int64_t(h.size())) != 0; };
    const Kind kinds[] = {
        {"zip",
         zip_start_bytes,
         zip_takes,
         {{'B', 'Z', 'h', '9', 0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0, 0},
          {0x1F, 0x9E, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0},
          {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 3, 0, 0},
          {'R', 'a', 'r', '!', 0x1A, 0x07, 0, 0, 0, 0, 0, 0}}},
        {"pkzp", pkzp_start_bytes, pkzp_takes, {{'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0, 0, 0}}},
    };
    for (const Kind &k : kinds) {
        uint8_t table[8][256];
        for (int p = 0; p < 8; ++p) {
            // Starts with every byte value admitted, so a position the function leaves alone
            // refuses nothing.
            std::memset(table[p], 1, 256);
            k.start_bytes(p, table[p]);
        }
        // Models the block pass: one byte missing from its position's table is enough to turn the
        // head away.
        auto admitted = [&](const Bytes &h) {
            for (int p = 0; p < 8; ++p)
                if (!table[p][h[size_t(p)]]) return false;
            return true;
        };
        std::vector<Bytes> heads;
        for (const Bytes &a : k.accepted) {
            // Makes sure the sweep below starts from heads that are really accepted; otherwise it
            // might test nothing.
            EXPECT_TRUE(k.takes(a)) << k.name;
            // Gives 8 x 256 = 2048 heads for each accepted one, so 8192 for zip and 2048 for pkzp,
            // before 4096 heads of noise are added.
            for (int p = 0; p < 8; ++p)
                for (int v = 0; v < 256; ++v) {
                    Bytes h = a;
                    h[size_t(p)] = uint8_t(v);
                    heads.push_back(h);
                }
        }
        for (uint32_t seed = 1; seed <= 4096; ++seed) heads.push_back(noise(12, seed));
        for (const Bytes &h : heads) {
            // The check runs one way. A table may admit a head the signature then refuses, but a
            // head turned away by the table would never reach the signature.
            if (k.takes(h)) {
                EXPECT_TRUE(admitted(h)) << k.name;
            }
        }
    }
}
