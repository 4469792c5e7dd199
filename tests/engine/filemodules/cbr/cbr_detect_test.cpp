/*
 * Runs detection passes over small images and checks which modules get asked about a block, which
 * spans are recorded, and how zero runs, resumed passes and the status counters behave. Each test
 * registers its toy modules first, writes an image, then lets a CbrPass scan it block by block.
 * Outcomes are read from two places that must agree with the expectations: the record files in the
 * pass's workspace folder, and counters held in memory by the toy modules and the pass. Module
 * registry, settings and status block are process-wide, so a test that loops over cases has to
 * rebuild the fixture for each round.
 */
#include "tests/engine/filemodules/cbr/cbr_fixture.h"

#include "engine/foundation/misc/fourcc.h"
#include "tests/support/log_capture.h"

#include <functional>

namespace {

using sktest::CbrPass;
using sktest::ToyModule;
using sktest::ToySpec;
using sktest::toy_register;

// A span cut down to what the tests compare. Equality on both members lets whole vectors be
// compared, so order and duplicates count as well as content.
struct Found {
    int64_t start;
    std::string code;
    bool operator==(const Found &o) const { return start == o.start && code == o.code; }
};

// gtest finds this printer by argument-dependent lookup, so it has to stay in the namespace of
// Found. A mismatch then reads like "toya@512" instead of a byte dump.
std::ostream &operator<<(std::ostream &os, const Found &f) {
    return os << f.code << "@" << f.start;
}

class CbrDetect : public sktest::CbrTest {
  protected:
    // Reads the records back from the workspace file, in file order, so a span that is counted in
    // memory but not written shows up as missing.
    std::vector<Found> spans(FileSystem *fs) {
        std::vector<Found> out;
        for (const SpanRecord &s : records<SpanRecord>(fs, "spans"))
            out.push_back({s.start, fourcc_text(s.fm_id)});
        return out;
    }
};

// Packs four characters with the first in the top byte: "toya" becomes 0x746F7961. It reads
// exactly four bytes, so short codes need their padding, as in "gfm ". The uint8_t casts keep a
// negative char from spreading its sign into the higher bytes.
uint32_t code_of(const char *c) {
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 |
           uint32_t(uint8_t(c[2])) << 8 | uint32_t(uint8_t(c[3]));
}

// The search resumes one character after the last hit, so overlapping matches count too: "aa"
// occurs twice in "aaa".
size_t count_of(const std::string &text, const std::string &line) {
    size_t n = 0;
    for (size_t p = text.find(line); p != std::string::npos; p = text.find(line, p + 1)) ++n;
    return n;
}

TEST_F(CbrDetect, WhichModulesAreAskedAndWhatIsRecorded) {
    // One row of the table: setup registers the modules and settings, spans lists the expected
    // records in written order, and calls pairs a module code with the number of start tests it
    // should have seen.
    struct Case {
        const char *name;
        std::function<void(CbrDetect *)> setup;
        int32_t scan_type;
        std::vector<Found> spans;
        // image: 8 blocks, "TOYA" at block 1, "TOYB" at block 3, "junk" at 5
        std::vector<std::pair<const char *, int64_t>> calls;
    };
    const Case cases[] = {
        {"a block matching no table asks nobody",
         [](CbrDetect *) { toy_register({.code = "toya", .magic = "TOYA"}); },
         SCAN_DEEP, {{512, "toya"}}, {{"toya", 1}}},
        {"a module without start bytes is asked at every block",
         [](CbrDetect *) {
             toy_register({.code = "toya", .magic = "TOYA"});
             // Without start bytes the block's content cannot rule the module out, so all 8 blocks
             // ask it. Spans of the same block are expected in registration order, hence toya
             // before anyb at 512.
             toy_register({.code = "anyb", .magic = "", .start_bytes = false});
         },
         SCAN_DEEP, {{0, "anyb"}, {512, "toya"}, {512, "anyb"}, {1024, "anyb"}, {1536, "anyb"},
                     {2048, "anyb"}, {2560, "anyb"}, {3072, "anyb"}, {3584, "anyb"}},
         {{"toya", 1}, {"anyb", 8}}},
        {"two modules accepting one block write two spans",
         [](CbrDetect *) {
             toy_register({.code = "toya", .magic = "TOYA"});
             // "TOY" is a prefix of both "TOYA" and "TOYB", so this module starts at blocks 1 and
             // 3, that is at 512 and 1536.
             toy_register({.code = "toy2", .magic = "TOY"});
         },
         SCAN_DEEP, {{512, "toya"}, {512, "toy2"}, {1536, "toy2"}}, {{"toya", 1}, {"toy2", 2}}},
        {"a module with two forms of start is asked once at a block of either",
         [](CbrDetect *) {
             toy_register({.code = "toyf", .magic = "TOYA", .alt_magic = "TOYB"});
             // Both forms are the same bytes here, so block 1 matches twice over, yet the module
             // may be asked and recorded just once.
             toy_register({.code = "toy2", .magic = "TOYA", .alt_magic = "TOYA"});
         },
         SCAN_DEEP, {{512, "toyf"}, {512, "toy2"}, {1536, "toyf"}}, {{"toyf", 2}, {"toy2", 1}}},
        {"a module that asks for the next block is asked there whatever its bytes",
         [](CbrDetect *) {
             // Block 2 holds zeros, so the second call can come only from the request made at
             // block 1. It finds no start, which leaves two calls and one span.
             toy_register({.code = "toya", .magic = "TOYA", .ask_after_start = true});
         },
         SCAN_DEEP, {{512, "toya"}}, {{"toya", 2}}},
        {"a quiet module is asked again at the first block its quiet ends at",
         [](CbrDetect *) {
             toy_register({.code = "toya", .magic = "TOYA"});
             // Accepted at block 0, the module sits out blocks 1 and 2 and is asked again at 3 and
             // then 6, giving 0, 1536 and 3072. The next turn would be block 9, past the end.
             toy_register({.code = "anyq", .magic = "", .start_bytes = false, .quiet_blocks = 3});
         },
         SCAN_DEEP, {{0, "anyq"}, {512, "toya"}, {1536, "anyq"}, {3072, "anyq"}},
         {{"toya", 1}, {"anyq", 3}}},
        {"a module that asks for the next block is not quiet",
         [](CbrDetect *) {
             toy_register({.code = "anyq",
                           .magic = "",
                           .start_bytes = false,
                           .ask_after_start = true,
                           .quiet_blocks = 3});
         },
         SCAN_DEEP, {{0, "anyq"}, {512, "anyq"}, {1024, "anyq"}, {1536, "anyq"}, {2048, "anyq"},
                     {2560, "anyq"}, {3072, "anyq"}, {3584, "anyq"}},
         {{"anyq", 8}}},
        {"a refused start writes nothing",
         [](CbrDetect *) { toy_register({.code = "toya", .magic = "TOYA", .score = 0x200000}); },
         SCAN_DEEP, {}, {{"toya", 1}}},
        {"built-ins off: generic, etc and file-system modules only",
         [](CbrDetect *) {
             set_scan_setting("disable_ifms", 1);
             // toya matches the same two blocks as the other three, so its expected zero calls
             // come from the setting and not from the data.
             toy_register({.code = "toya", .magic = "TOY"});
             toy_register({.code = "gfm ", .magic = "TOY", .is_generic = 1});
             toy_register({.code = "etc ", .magic = "TOY", .always_on = 1});
             toy_register({.code = "fsys", .magic = "TOY", .is_fs = 1});
         },
         SCAN_DEEP,
         {{512, "gfm "}, {512, "etc "}, {512, "fsys"}, {1536, "gfm "}, {1536, "etc "}, {1536, "fsys"}},
         {{"toya", 0}, {"gfm ", 2}, {"etc ", 2}, {"fsys", 2}}},
        {"generic modules off",
         [](CbrDetect *) {
             set_scan_setting("disable_gfms", 1);
             toy_register({.code = "toya", .magic = "TOYA"});
             toy_register({.code = "gfm ", .magic = "TOYA", .is_generic = 1});
         },
         SCAN_DEEP, {{512, "toya"}}, {{"toya", 1}, {"gfm ", 0}}},
        {"a Deleted Files Scan skips file-system modules",
         [](CbrDetect *) {
             toy_register({.code = "toya", .magic = "TOYA"});
             toy_register({.code = "fsys", .magic = "TOYA", .is_fs = 1});
         },
         SCAN_DELETED, {{512, "toya"}}, {{"toya", 1}, {"fsys", 0}}},
        {"... unless deleted_cat_items is on",
         [](CbrDetect *) {
             // This setting sits directly under "Scanning", so set_scan_setting, which adds the
             // cbr name to the path, would put it in the wrong place.
             fm_property_set_int_by_path("Scanning", "deleted_cat_items", 1);
             toy_register({.code = "toya", .magic = "TOYA"});
             toy_register({.code = "fsys", .magic = "TOYA", .is_fs = 1});
         },
         SCAN_DELETED, {{512, "toya"}, {512, "fsys"}}, {{"toya", 1}, {"fsys", 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // gtest calls SetUp once for the whole test body, so the state of the previous row is torn
        // down by hand. Otherwise its modules, settings and call counts would leak into this row.
        TearDown();
        SetUp();
        c.setup(this);
        std::string b1 = "TOYA" + std::string(508, 'x');
        std::string b3 = "TOYB" + std::string(508, 'y');
        const std::string img = image("d.img", 4096, {{512, b1}, {1536, b3}, {2560, "junk"}});
        CbrPass pass(root_, img, c.scan_type);
        ASSERT_TRUE(pass.ok());
        ASSERT_EQ(pass.scan_blocks(), 0);
        EXPECT_EQ(spans(pass.fs()), c.spans);
        EXPECT_EQ(pass.cbr()->n_spans, int64_t(c.spans.size()));
        for (const auto &[code, n] : c.calls) {
            // The cast holds only for codes registered through toy_register. A module registered
            // with a plain FilModule record has no start_tests behind its head.
            auto *t = reinterpret_cast<ToyModule *>(fm_find(code_of(code)));
            ASSERT_NE(t, nullptr) << code;
            EXPECT_EQ(t->start_tests, n) << code;
        }
    }
}

// A quiet module read blocks 512 bytes apart: a pass in steps of 1024 skips
// them, one in steps of 256 asks it at every block.
TEST_F(CbrDetect, QuietHoldsOnlyInStepsOf512Bytes) {
    // Over 4096 bytes a step of 1024 visits 4 positions, of which 2 are asked; a step of 256
    // visits 16 and asks at all of them.
    for (const auto &[step, asked] : {std::pair{1024, 2}, std::pair{256, 16}}) {
        SCOPED_TRACE(step);
        TearDown();
        SetUp();
        ToyModule *t = toy_register({.code = "anyq", .magic = "", .start_bytes = false,
                                     .quiet_blocks = 3});
        const std::string img = image("q.img", 4096, {});
        CbrPass pass(root_, img);
        ASSERT_TRUE(pass.ok());
        // Changed after the pass has its medium and before the scan begins, so the whole scan runs
        // at one step.
        pass.media()->io_block_size = step;
        ASSERT_EQ(pass.scan_blocks(), 0);
        EXPECT_EQ(t->start_tests, asked);
    }
}

TEST_F(CbrDetect, TheSixtyFifthModuleIsNeverAsked) {
    sktest::LogCapture log;
    // "cbr " is the first; 63 toys fill the 64 bits, the next two get none.
    std::vector<ToyModule *> toys;
    for (int i = 0; i < 65; ++i) {
        // "t%03d" gives four characters plus the terminator, up to "t064" for the last toy.
        char code[5];
        std::snprintf(code, sizeof code, "t%03d", i);
        ToySpec s;
        s.code = code;
        s.magic = "TOYA";
        // No bit is left for a second form of start: asked at every block.
        if (i == 1) s.alt_magic = "TOYB";
        toys.push_back(toy_register(s));
        ASSERT_NE(toys.back(), nullptr);
    }
    const std::string img = image("d.img", 2048, {{512, "TOYA"}});
    CbrPass pass(root_, img);
    ASSERT_EQ(pass.scan_blocks(), 0);
    EXPECT_EQ(toys[1]->start_tests, 4);
    EXPECT_EQ(toys[62]->start_tests, 1);
    EXPECT_EQ(toys[63]->start_tests, 0);
    EXPECT_EQ(toys[64]->start_tests, 0);
    // Toys 0 to 62 each accept the block at 512 once. toys[1] is asked at all four blocks but its
    // bytes are found at one, so it adds a single span.
    EXPECT_EQ(pass.cbr()->n_spans, 63);
    EXPECT_EQ(count_of(log.text(), "ERROR: Too many FMs for implementation, maximum = 63"), 8u);
}

TEST_F(CbrDetect, ZeroRunsBecomeZeroSpansUpToTheLastBlock) {
    set_scan_setting("zspans", 1);
    toy_register({.code = "toya", .magic = "TOYA"});
    // zeros 0-1023, data 1024, zeros 1536-2559, data 2560, zeros to the end
    const std::string img = image("z.img", 4096, {{1024, "TOYA"}, {2560, "x"}});
    CbrPass pass(root_, img);
    ASSERT_EQ(pass.scan_blocks(), 0);
    const auto z = records<CbrZeroSpan>(pass.fs(), "zspans");
    ASSERT_EQ(z.size(), 3u);
    EXPECT_EQ(z[0].start, 0);
    // The end is exclusive: it is the position of the first block that is not all zeros. One
    // non-zero byte is enough, as the "x" at 2560 shows.
    EXPECT_EQ(z[0].end, 1024);
    EXPECT_EQ(z[1].start, 1536);
    EXPECT_EQ(z[1].end, 2560);
    // The medium ends inside a run: it ends at the last block's position.
    EXPECT_EQ(z[2].start, 3072);
    EXPECT_EQ(z[2].end, 3584);
    EXPECT_EQ(z[2].reserved, 0);
}

TEST_F(CbrDetect, AResumedPassAppendsAndKeepsCounting) {
    toy_register({.code = "toya", .magic = "TOYA"});
    std::vector<std::pair<int64_t, std::string>> pieces;
    // Starts lie on the even blocks of 16, so the odd blocks in between stay zero.
    for (int i = 0; i < 8; ++i) pieces.push_back({int64_t(i) * 1024, "TOYA"});
    const std::string img = image("r.img", 8192, pieces);
    std::vector<Found> whole;
    {
        CbrPass pass(root_, img);
        ASSERT_EQ(pass.scan_blocks(), 0);
        whole = spans(pass.fs());
        ASSERT_EQ(whole.size(), 8u);
    }
    CbrPass pass(root_, img);
    // Blocks 0 to 6 include the starts at blocks 0, 2, 4 and 6, which explains the four spans when
    // the pass stops with -21.
    ASSERT_EQ(pass.scan_blocks(7), -21);
    EXPECT_EQ(pass.cbr()->n_spans, 4);
    ASSERT_EQ(pass.archive_roundtrip(path("cbr.arch")), 0);
    EXPECT_EQ(pass.cbr()->n_spans, 4);
    ASSERT_EQ(pass.scan_blocks(), 0);
    // The resumed pass has to append to the four records already there: starting the file over
    // would lose them, and rescanning would double them.
    EXPECT_EQ(spans(pass.fs()), whole);
    EXPECT_EQ(pass.cbr()->n_spans, 8);
}

TEST_F(CbrDetect, AcceptedStartsAreCountedAndTheCounterStaysEven) {
    ToyModule *t = toy_register({.code = "toya", .magic = "TOYA"});
    void *counter = nullptr;
    ASSERT_EQ(find_add_display_var("toya_starts", kDvU4, cbr_get_name(), "%u", &counter), 0);
    // The counter has to be attached before the scan. It is a four-byte unsigned value, matching
    // the kDvU4 type and the "%u" format it was created with.
    t->head.starts = static_cast<uint32_t *>(counter);
    const std::string img = image("c.img", 4096, {{0, "TOYA"}, {2048, "TOYA"}});
    bestatus()->update_cnt = 10;
    CbrPass pass(root_, img);
    ASSERT_EQ(pass.scan_blocks(), 0);
    EXPECT_EQ(*t->head.starts, 2u);
    EXPECT_GE(bestatus()->n_file_type, 0);
    EXPECT_EQ(bestatus()->update_cnt % 2, 0);
    // Starting from the even value 10, at least two steps are expected for each of the 8 blocks,
    // so 26 or more.
    EXPECT_GE(bestatus()->update_cnt, 10 + 2 * 8);
    // A writer's odd value is left for the writer to finish.
    bestatus()->update_cnt = 41;
    bestatus_bump_update_cnt();
    EXPECT_EQ(bestatus()->update_cnt, 41);
}

}  // namespace
