/*
 * Drives the step that turns detected starts into parsed records, with toy modules on small images
 * built for each test. The parsing tests scan the blocks first, then go on through the pass itself
 * or through the fixture's prepare() and run_parse(), which swap in hand-made starts so that every
 * expected end, gap and fence can be worked out. What the steps share is the pass's folder with
 * its "spans" file, and the counters in FileSystemCbr. One test parses nothing: it fills the ring
 * and the files by hand and queries cbr_next_span directly.
 */
#include "tests/engine/filemodules/cbr/cbr_fixture.h"

#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/fourcc.h"
#include "engine/media/readahead/readahead.h"
#include "tests/support/full_tmpfs.h"
#include "tests/support/log_capture.h"

#include <functional>

namespace {

using sktest::CbrPass;
using sktest::toy_file;
using sktest::ToyModule;
using sktest::toy_register;
using sktest::TOY_LENGTH;
using sktest::TOY_REJECT;

// Makes a start as detection would leave it, not yet parsed: end equals start. The code's first
// character goes into the top byte, so "toya" becomes 0x746F7961; the casts through uint8_t keep a
// character above 0x7F from spreading its sign into the bytes above it. The default achieved and
// strength of 0x20 just meet a least score of 32.
SpanRecord span_at(int64_t start, const char *code, uint16_t achieved = 0x20) {
    SpanRecord s{};
    s.start = s.end = start;
    s.fm_id = uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
              uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
    s.flags = SPAN_KEEP;
    s.achieved = achieved;
    s.strength = 0x20;
    return s;
}

// Splits a parse into prepare() and run_parse(), so that a test can save the starts or arm a
// failure between the two. The helpers' own failures are -100 and -101, apart from the -1, -3 and
// -5 the tests expect of cbr_parse_spans.
class CbrParse : public sktest::CbrTest {
  protected:
    // The pass over img with "spans" replaced by the given starts, parsed.
    int parse(CbrPass &pass, const std::vector<SpanRecord> &starts) {
        const int rc = prepare(pass, starts);
        return rc != 0 ? rc : run_parse(pass);
    }
    // The block pass, then "spans" replaced by the given starts.
    int prepare(CbrPass &pass, const std::vector<SpanRecord> &starts) {
        // The scan has to come first: it writes its own "spans", which would otherwise replace the
        // starts given here.
        if (pass.scan_blocks() != 0) return -100;
        std::ofstream out(std::string(pass.fs()->folder->path) + "/spans",
                          std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(starts.data()),
                  std::streamsize(starts.size() * sizeof(SpanRecord)));
        out.close();
        // The count must agree with the records just written, since the scan left its own count
        // here.
        pass.cbr()->n_spans = int64_t(starts.size());
        return 0;
    }
    int run_parse(CbrPass &pass) {
        Media *m = pass.media();
        if (setup_reader(m, nullptr, 0, nullptr) != 0) return -101;
        // The request limit comes from the reader, so it can be set only once setup_reader has
        // succeeded.
        m->max_read = rd_max_request(m->rd);
        media_retain_fp(m);
        const int rc = cbr_parse_spans(pass.fs());
        // Released on success and failure alike, to balance the retain above; rc is kept until
        // after it.
        media_release_fp(m);
        return rc;
    }
    std::string spans_bytes(CbrPass &pass) {
        return sktest::read_file(std::string(pass.fs()->folder->path) + "/spans");
    }
};

// The fence is the end of the last file kept, and a start below it is dropped. Gaps are distances
// between neighbouring kept starts in 512-byte sectors: starts at 0, 8192 and 9216 give 8192 / 512
// = 16 and 1024 / 512 = 2. A refused or unknown start adds neither a gap nor a record, so one kept
// start alone gives no gap at all.
TEST_F(CbrParse, TheFenceAndTheGaps) {
    struct Case {
        const char *name;
        std::vector<SpanRecord> starts;
        std::vector<std::pair<int64_t, int64_t>> kept;  // start, end
        std::vector<int64_t> gaps;
        int64_t fence;
    };
    // toya: a 1024-byte file at 0 and at 8192; rejt refuses everything.
    const Case cases[] = {
        {"a start at the fence is parsed",
         {span_at(0, "toya"), span_at(1024, "toya")}, {{0, 1024}, {1024, 1056}}, {2}, 1056},
        {"a start one byte before it is eclipsed",
         {span_at(0, "toya"), span_at(1023, "toya")}, {{0, 1024}}, {}, 1024},
        {"a refused start keeps the fence and leaves no record",
         {span_at(0, "rejt"), span_at(512, "toya")}, {{512, 1536}}, {}, 1536},
        {"starts 16 sectors apart give the gap 16, one sector apart nothing",
         {span_at(0, "toya"), span_at(8192, "toya"), span_at(8192 + 1024, "toya")},
         {{0, 1024}, {8192, 9216}, {9216, 9248}}, {16, 2}, 9248},
        {"a code no module has is dropped",
         {span_at(0, "gone"), span_at(8192, "toya")}, {{8192, 9216}}, {}, 9216},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fixture set up anew, which is why the toy modules are registered inside
        // the loop.
        TearDown();
        SetUp();
        toy_register({.code = "toya", .magic = "TOYA", .parse = TOY_LENGTH});
        // This module refuses whatever it is given. Had its start at 0 moved the fence to 1024,
        // the start at 512 would be eclipsed; instead it is kept and ends at 512 + 1024 = 1536.
        toy_register({.code = "rejt", .magic = "REJT", .parse = TOY_REJECT});
        // 1023 and 1024 are where the second start lies in the first cases;
        // the bytes there make a 32-byte toy file.
        const std::string img = image("p.img", 16384,
                                      {{0, toy_file("TOYA", 1024, "")},
                                       {512, toy_file("TOYA", 1024, "")},
                                       {1024, toy_file("TOYA", 32, "")},
                                       {8192, toy_file("TOYA", 1024, "")},
                                       {9216, toy_file("TOYA", 32, "")}});
        CbrPass pass(root_, img);
        sktest::LogCapture log;
        ASSERT_EQ(parse(pass, c.starts), 0) << log.text() << engine_errors_string();
        std::vector<std::pair<int64_t, int64_t>> kept;
        for (const SpanRecord &s : records<SpanRecord>(pass.fs(), "spans")) kept.push_back({s.start, s.end});
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(pass.cbr()->n_spans, int64_t(c.kept.size()));
        EXPECT_EQ(records<int64_t>(pass.fs(), "gaps"), c.gaps);
        EXPECT_EQ(pass.cbr()->fence, c.fence);
        // After a successful parse the results are in "spans" itself, and no second file stays
        // behind.
        EXPECT_FALSE(exists(pass.fs(), "spans1"));
    }
}

// Having no starts is not an error: post() still answers 0, removes the empty "spans" and leaves
// no files under the root.
TEST_F(CbrParse, AnEmptySpanFileLeavesNothingAndTheScanStillCompletes) {
    sktest::LogCapture log;
    toy_register({.code = "toya", .magic = "TOYA"});
    const std::string img = image("e.img", 4096, {});
    CbrPass pass(root_, img);
    ASSERT_EQ(pass.scan_blocks(), 0);
    ASSERT_EQ(pass.post(), 0);
    EXPECT_TRUE(log.has("No CBR spans to process"));
    EXPECT_FALSE(exists(pass.fs(), "spans"));
    EXPECT_EQ(fs_root_count(pass.fs()), 0);
}

// Looks for the next start after pos in three places: the ring, the records of "spans" not yet
// read into it, and the zero runs in "zspans". All three are laid out by hand, so the offsets in
// the cases can be checked against them.
TEST_F(CbrParse, NextSpanAnswersTheNextStartThatCounts) {
    set_scan_setting("zspans", 1);
    const std::string img = image("n.img", 4096, {});
    CbrPass pass(root_, img);
    ASSERT_TRUE(pass.ok());
    FileSystem *fs = pass.fs();
    FileSystemCbr *c = pass.cbr();
    // Copies the setting made above into c->zspans; the zero runs are wanted only with it on.
    cbr_read_settings(fs);
    ASSERT_EQ(c->zspans, 1);
    const std::string folder = fs->folder->path;
    // Two zero runs: 2048 bytes at 1000, 8192 bytes at 4000.
    {
        const CbrZeroSpan z[2] = {{1000, 3048, 0}, {4000, 12192, 0}};
        std::ofstream(folder + "/zspans", std::ios::binary).write(reinterpret_cast<const char *>(z), sizeof z);
        // Records past the ring: spans at 30000 (weak) and 40000.
        const SpanRecord ahead[3] = {span_at(20000, "toya"), span_at(30000, "toya", 4),
                                     span_at(40000, "toya")};
        std::ofstream(folder + "/spans", std::ios::binary).write(reinterpret_cast<const char *>(ahead), sizeof ahead);
    }
    cbr_parse_open(fs);
    c->span_in = file_open((folder + "/spans").c_str(), "rb", FILE_TYPE_STDIO);
    ASSERT_NE(c->span_in, nullptr);
    c->n_input = 3;
    // Record 0, at 20000, is also the ring's last entry, so a search that runs off the ring goes
    // on at record 1, at 30000.
    c->next_unread = 1;  // record 0 is in the ring
    ASSERT_EQ(file_seek_to(c->span_in, 64), 0);

    FmTypeEntry *toyb_entry = fm_add_type_path("Misc/ToyB", fm_type_key(span_at(0, "toyb").fm_id, 0), 0);
    ASSERT_NE(toyb_entry, nullptr);
    // The filter lists types to leave out, not types to accept: with toyb in it, the start at 200
    // is passed over. Its elements are pointers to type entries, hence the element size and the
    // address of the pointer in the append.
    MemBuf *filter = membuf_new();
    filter->element_size = int32_t(sizeof(FmTypeEntry *));
    membuf_append(filter, &toyb_entry, 1);

    int64_t last = -7;
    // Equal read and write indexes mean an empty ring, even though "spans" has records to offer.
    EXPECT_EQ(cbr_next_span(fs, nullptr, 0, 0, 0, &last, 0), nullptr) << "empty ring";
    EXPECT_EQ(last, -7) << "an empty ring leaves last alone";

    const SpanRecord ring[] = {span_at(100, "toya"), span_at(200, "toyb"),
                               span_at(300, "toya", 0x8000), span_at(400, "toya", 40),
                               span_at(20000, "toya")};
    // Five records from the last slot but one occupy slots N-2, N-1, 0, 1 and 2, so a search that
    // did not wrap its index would miss the last three.
    c->sc_r = kCbrRingSlots - 2;  // the ring wraps
    c->sc_w = c->sc_r;
    for (const SpanRecord &s : ring) {
        c->span_cache[c->sc_w] = s;
        c->sc_w = (c->sc_w + 1) % kCbrRingSlots;
    }
    struct Case {
        const char *name;
        const MemBuf *filter;
        int64_t pos, limit;
        uint32_t min_score;
        int64_t zero_min;
        int64_t want_start;  // -1: none
        uint32_t want_code;
        int64_t want_last;   // -7: untouched
    };
    const uint32_t toya = span_at(0, "toya").fm_id, toyb = span_at(0, "toyb").fm_id;
    // A limit of 0 means none. A min_score of 0 accepts even the achieved value 0x8000 at 300;
    // 0x200020 asks for 32, and 0x8000 read as a signed 16-bit number is -32768, so 400 with its
    // 40 is next. From 400, the run at 1000 is only 2048 bytes long, under 4096, and the run at
    // 4000 comes before the start at 20000. last is written only when nothing is found.
    const Case cases[] = {
        {"the first start after pos", nullptr, 100, 0, 0, 0, 200, toyb, -7},
        {"its type filtered out", filter, 100, 0, 0, 0, 300, toya, -7},
        {"a negative score is below 32", filter, 100, 0, 0x200020, 0, 400, toya, -7},
        {"limit before the next start", nullptr, 200, 250, 0, 0, -1, 0, 200},
        {"zero runs under 4096 are skipped", nullptr, 400, 0, 0x200020, 4096, 4000,
         kZeroSpanFmId, -7},
        {"a zero run after the next start is not it", nullptr, 0, 0, 0, 4096, 100, toya, -7},
        {"past the ring, weak starts passed over", nullptr, 20000, 0, 0x200020, 0, 40000, toya, -7},
        {"nothing qualifies", nullptr, 40000, 0, 0, 0, -1, 0, 40000},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        last = -7;
        const SpanRecord *s = cbr_next_span(fs, k.filter, k.pos, k.limit, k.min_score, &last, k.zero_min);
        if (k.want_start < 0) {
            EXPECT_EQ(s, nullptr);
        } else {
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->start, k.want_start);
            EXPECT_EQ(s->fm_id, k.want_code);
            // A zero run has no record of its own in the ring, so the answer is one made up for
            // it, with the run's end and a fixed score of 128.
            if (s->fm_id == kZeroSpanFmId) {
                EXPECT_EQ(s->end, 12192);
                EXPECT_EQ(s->achieved, 128);
                EXPECT_EQ(s->strength, 128);
            }
        }
        EXPECT_EQ(last, k.want_last);
        EXPECT_EQ(file_tell(c->span_in), 64) << "the read position is restored";
    }
    membuf_free(filter);
}

TEST_F(CbrParse, StartsOnFourKilobyteBlocksEstimateEightSectorsFirst) {
    toy_register({.code = "toya", .magic = "TOYA"});
    std::vector<std::pair<int64_t, std::string>> pieces;
    // The distances are 8, 16, 8, 24, 8, 8 and 32 sectors, so 8 is the commonest and also divides
    // the rest. A 2000-byte file fits in 4 sectors, so no file reaches the next start and eclipses
    // it.
    for (int64_t sector : {0, 8, 24, 32, 56, 64, 72, 104})
        pieces.push_back({sector * 512, toy_file("TOYA", 2000, "")});
    const std::string img = image("g.img", 128 * 512, pieces);
    CbrPass pass(root_, img);
    ASSERT_EQ(pass.run(), 0);
    const MemBuf *est = cbr_start_gaps(pass.fs());
    ASSERT_NE(est, nullptr);
    ASSERT_GE(est->count, 1);
    const auto *e = reinterpret_cast<const CbrGapEstimate *>(est->data);
    EXPECT_EQ(e[0].value, 8);
    EXPECT_GT(e[0].score, 0);
}

// A failed parse must leave "spans" byte for byte as it was, so that the same starts can be parsed
// again.
TEST_F(CbrParse, FailuresKeepTheStartsForAnotherTry) {
    const std::vector<SpanRecord> starts = {span_at(0, "toya"), span_at(8192, "toya"),
                                            span_at(12288, "toya")};
    const std::vector<std::pair<int64_t, std::string>> pieces = {
        {0, toy_file("TOYA", 1024, "")},
        {8192, toy_file("TOYA", 1024, "")},
        {12288, toy_file("TOYA", 1024, "")}};
    struct Case {
        const char *name;
        int expect;
        std::function<void(CbrPass &, ToyModule *)> arm;
    };
    const Case cases[] = {
        {"spans1 cannot be made", -1,
         [](CbrPass &p, ToyModule *) {
             // A directory of that name keeps a file from being created there, whatever rights the
             // test runs with.
             std::filesystem::create_directory(std::string(p.fs()->folder->path) + "/spans1");
         }},
        {"an abort while parsing", -5, [](CbrPass &, ToyModule *t) { t->abort_after = 2; }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        SetUp();
        sktest::LogCapture log;
        ToyModule *t = toy_register({.code = "toya", .magic = "TOYA"});
        CbrPass pass(root_, image("f.img", 16384, pieces));
        ASSERT_EQ(prepare(pass, starts), 0);
        const std::string before = spans_bytes(pass);
        // Armed only after prepare(), so that the failure strikes the parse and not the block
        // scan.
        k.arm(pass, t);
        EXPECT_EQ(run_parse(pass), k.expect);
        EXPECT_EQ(spans_bytes(pass), before) << "every start is still there";
        // Asks for a regular file, because in the first case the directory made by the test is
        // still there.
        EXPECT_FALSE(std::filesystem::is_regular_file(std::string(pass.fs()->folder->path) + "/spans1"));
        EXPECT_TRUE(log.has("Parsing CBR spans aborted"));
        std::filesystem::remove_all(std::string(pass.fs()->folder->path) + "/spans1");
    }
}

// The workspace fills up while parsing: the starts stay, the partial
// result goes, and the answer says a write failed.
TEST_F(CbrParse, AFullWorkspaceWhileParsingKeepsTheStarts) {
    toy_register({.code = "toya", .magic = "TOYA"});
    const std::vector<SpanRecord> starts = {span_at(0, "toya"), span_at(8192, "toya"),
                                            span_at(12288, "toya")};
    CbrPass pass(root_, image("w.img", 16384,
                              {{0, toy_file("TOYA", 1024, "")},
                               {8192, toy_file("TOYA", 1024, "")},
                               {12288, toy_file("TOYA", 1024, "")}}));
    ASSERT_EQ(prepare(pass, starts), 0);
    const std::string folder = pass.fs()->folder->path;
    const std::string before = spans_bytes(pass);
    const int r = sktest::in_small_tmpfs(folder, 256, [&](const std::string &dir) {
        // The small tmpfs starts out empty, so the starts are put back before the space is used
        // up.
        std::ofstream(dir + "/spans", std::ios::binary).write(before.data(), std::streamsize(before.size()));
        if (!sktest::fill_leaving(dir, 8192)) return 10;
        // The numbers 10 to 13 tell which step went wrong, as the final check sees only the
        // result.
        if (run_parse(pass) != -3) return 11;
        if (sktest::read_file(dir + "/spans") != before) return 12;
        if (std::filesystem::exists(dir + "/spans1")) return 13;
        return 0;
    });
    if (r == sktest::kNoTmpfs) GTEST_SKIP() << "needs root for a private tmpfs";
    EXPECT_EQ(r, 0);
}

}  // namespace

namespace {

// A start at the trace location is followed through detection and parsing.
TEST_F(CbrParse, TheTraceLocationIsFollowed) {
    sktest::LogCapture log;
    // Set before the pass exists, so that detection already knows the location.
    fm_property_set_int_by_path("Scanning", "trace_media_loc", 1024);
    toy_register({.code = "toya", .magic = "TOYA"});
    const std::string img = image("t.img", 8192,
                                  {{512, toy_file("TOYA", 1024, "")}, {1024, toy_file("TOYA", 64, "")}});
    CbrPass pass(root_, img);
    ASSERT_EQ(pass.scan_blocks(), 0);
    const auto starts = records<SpanRecord>(pass.fs(), "spans");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_FALSE(starts[0].flags & SPAN_TRACED);
    EXPECT_TRUE(starts[1].flags & SPAN_TRACED);
    EXPECT_TRUE(log.has("TRACE Start detect by toya"));
    EXPECT_TRUE(log.has("TRX: Span file pos 1024"));
    ASSERT_EQ(pass.post(), 0);
    // The file at 512 runs to 1536 and so covers the traced start at 1024; the log gives its start
    // in hex, 0x200.
    EXPECT_TRUE(log.has("TRX: eclipsed by toya @ 200"));
    // The property outlives the pass, so it is put back to 0 for the tests that follow.
    fm_property_set_int_by_path("Scanning", "trace_media_loc", 0);
}

}  // namespace
