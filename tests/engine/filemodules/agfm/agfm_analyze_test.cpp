// The analysis of synthetic samples, each set built for one row of the
// edge cases: counts, refusals, recurrence, pattern variants, verdicts, the
// end pattern's quality and the repeated-failure message.
#include "tests/engine/filemodules/agfm/agfm_fixture.h"

#include "engine/filemodules/gfm/gfm_defs.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/strutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using sktest::AgfmReply;
using sktest::write_text;

// The number of bytes a rendered start pattern reads back to.
int32_t start_bytes_of(const char *text) {
    // Reads a rendered pattern back through the tokenizer and the parser, so the tests count bytes
    // as a definition reader would and don't depend on the text's spelling.
    std::string line(text);
    std::vector<char> storage(line.size() * 2 + 16);
    std::vector<GfmToken> tokens(kGfmMaxTokens);
    const int n = gfm_tokenize(line.data(), line.size(), storage.data(), tokens.data());
    uint8_t bytes[kGfmMaxStart + 1];
    uint16_t offsets[kGfmMaxStart + 1];
    int32_t count = 0;
    char error[kGfmErrorSize] = {};
    // A pattern that does not parse gives -1, which can't be mistaken for any of the byte counts
    // the tests expect.
    if (gfm_parse_start_pattern(tokens.data(), n, bytes, offsets, &count, error) != 0) return -1;
    return count;
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class AgfmAnalyze : public sktest::AgfmTest {};

TEST_F(AgfmAnalyze, OneSampleIsNotEnough) {
    const int32_t id = agfm_new();
    ASSERT_GT(id, 0);
    AgfmReply r = add(id, {sample("one.bin", "QRST", 4000, 0)});
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].serial, 1);
    EXPECT_EQ(r.files[0].length, 4000);
    EXPECT_EQ(r.tech.acceptable, 0);
    // A refused set reports -1 here, not 0. The verdict table below shows 0 for an accepted set
    // that did not ask for an end pattern.
    EXPECT_EQ(r.tech.use_end_pattern, -1);
    EXPECT_STREQ(r.tech.reason, "There are not enough sample files (minimum = 2)");
    // One size and one digest give d = (1 - 1) / 2 + (1 - 1) = 0. The expected s is 0 as well,
    // although the sample has a four-byte head, as there is no second file to share it.
    EXPECT_EQ(r.tech.d_value, 0);
    EXPECT_EQ(r.tech.s_value, 0);
}

TEST_F(AgfmAnalyze, RefusedSamplesLeaveMessagesAndDoNotStopTheOthers) {
    const int32_t id = agfm_new();
    // Three bytes, one below the minimum of 4 that the message names.
    const std::string tiny = sample("tiny.bin", "ABC", 3, 0);
    const std::string folder = path("a-folder");
    std::filesystem::create_directory(folder);
    const std::string missing = path("missing.bin");
    const std::string fifo = path("fifo");
    // Opening a FIFO for reading normally blocks until a writer appears, so an analysis that
    // simply opened each path would hang this test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string good = sample("good.bin", "QRST", 4000, 0);
    const std::string link = path("link.bin");
    std::filesystem::create_symlink(good, link);
    AgfmReply r = add(id, {tiny, folder, missing, fifo, link, good});
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.files.size(), 1u);
    // add() numbers the paths from 1 in list order, so the sixth path keeps serial 6 although the
    // five before it were refused. Serials are not closed up.
    EXPECT_EQ(r.files[0].serial, 6);
    const std::string msg = last_error(id);
    EXPECT_NE(msg.find(tiny + " is too short (minimum = 4 bytes)\n"), std::string::npos) << msg;
    EXPECT_NE(msg.find(folder + " is a folder or file bundle and cannot be used as a sample.\n"),
              std::string::npos);
    EXPECT_NE(msg.find("Can't open " + missing + ": No such file or directory\n"),
              std::string::npos);
    EXPECT_NE(msg.find(fifo + " is not an ordinary file and cannot be used as a sample.\n"),
              std::string::npos);
    // A link is never followed to its target.
    EXPECT_NE(msg.find("Can't open " + link + ": "), std::string::npos);
    // The same serial again is skipped; the message list starts over.
    r = add(id, {good}, 6);
    // Still one file, and the five messages of the earlier call are gone, so a caller has to read
    // the messages before its next add.
    EXPECT_EQ(r.files.size(), 1u);
    EXPECT_EQ(last_error(id), "");
}

TEST_F(AgfmAnalyze, IncomingListsAreChecked) {
    const int32_t id = agfm_new();
    std::vector<char> entry(kAgfmSampleEntrySize, 'a');  // path not ended
    EXPECT_EQ(agfm_check_sample_list(entry.data(), int64_t(entry.size())), -1);
    // Offset 1023 is the last byte of the path, as the serial starts at 1024. A path that fills
    // its field up to the terminator is still accepted.
    entry[1023] = 0;
    EXPECT_EQ(agfm_check_sample_list(entry.data(), int64_t(entry.size())), 1);
    // Four bytes less is no longer a whole number of entries, so the list is refused outright and
    // not rounded down.
    EXPECT_EQ(agfm_check_sample_list(entry.data(), int64_t(entry.size()) - 4), -1);
    // No data with length 0 is an empty list: the count is 0, not the -1 of a malformed one.
    EXPECT_EQ(agfm_check_sample_list(nullptr, 0), 0);
    MemBuf *mb = membuf_alloc(0, 0);
    // With one-byte elements the append count below is in bytes, which makes it possible to send a
    // list that ends in the middle of an entry.
    mb->element_size = 1;
    membuf_append(mb, entry.data(), 1000);
    AgfmReply r = take(agfm_add_files_by_id(id, mb));
    membuf_free(mb);
    // A malformed list still gets a complete reply: the technical record is there with a nonzero
    // status, and no file records follow it.
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.files.empty());
    EXPECT_NE(r.tech.status, 0);
    // Unknown serials give no buffer.
    EXPECT_EQ(agfm_add_files_by_id(id + 100, nullptr), nullptr);
    EXPECT_EQ(agfm_set_matching_by_id(id + 100, 1), nullptr);
    // Requests that return a number report an unknown serial as -1, where those that return a
    // buffer give null.
    EXPECT_EQ(agfm_save_by_id(id + 100), -1);
    EXPECT_EQ(agfm_delete_by_id(id + 100), -1);
    // Called directly because last_error() turns both null and an empty buffer into an empty
    // string and would hide the difference.
    EXPECT_EQ(agfm_last_error_by_id(id + 100), nullptr);
}

TEST_F(AgfmAnalyze, TwoCopiesOfOneFileAreInadequate) {
    const int32_t id = agfm_new();
    const std::string a = sample("a.bin", "\x89QRSTUVW", 3000, 0);
    const std::string b = path("b.bin");
    // A real copy is needed: sample() with another seed would change the filler and so the digest,
    // which alone raises d to 1.
    std::filesystem::copy_file(a, b);
    AgfmReply r = add(id, {a, b});
    EXPECT_EQ(r.tech.d_value, 0);
    // The shared start is strong enough by itself, so the refusal below comes from d = 0 alone.
    EXPECT_GE(r.tech.s_value, 24);
    EXPECT_EQ(r.tech.acceptable, 0);
    EXPECT_STREQ(r.tech.reason, "The number of sample files is inadequate.  Please add another.");
}

TEST_F(AgfmAnalyze, AHeadRecurringAtABlockBoundaryIsRefused) {
    const int32_t id = agfm_new();
    // The hex escape ends at Q because Q is no hex digit. A letter from A to F in that place would
    // be read as part of the escape.
    const std::string head = "\x89QRSTUVW";
    std::string a = sample("a.bin", head, 4000, 0);
    std::string b = sample("b.bin", head, 5000, 1);
    // The head again at 1,024 inside the second sample.
    std::string bytes = sktest::read_file(b);
    // Overwrites as many bytes as it inserts, so the sample stays 5,000 bytes long and only its
    // content changes.
    bytes.replace(1024, head.size(), head);
    write_text(b, bytes);
    AgfmReply r = add(id, {a, b});
    EXPECT_EQ(r.tech.acceptable, 0);
    // Counts the one planted repeat; the head at offset 0 of each sample is not a recurrence.
    EXPECT_EQ(agfm_find(id)->recurrences, 1);
    EXPECT_NE(std::string(r.tech.reason)
                  .find("A pattern was found, but it recurs within the files themselves."),
              std::string::npos)
        << r.tech.reason;
    EXPECT_EQ(r.tech.use_end_pattern, -1);
}

TEST_F(AgfmAnalyze, SixCommonBytesGiveVariantsOfThreeFourAndSix) {
    const int32_t id = agfm_new();
    const std::string head = "\x89LRN\r\x1a";
    AgfmReply r = add(id, {sample("a.bin", head, 3000, 0), sample("b.bin", head, 4000, 1),
                           sample("c.bin", head, 5000, 2)});
    const Agfm *a = agfm_find(id);
    ASSERT_EQ(a->common_start.size(), 6u);
    // The bound of 2 is one below the three bytes of the smallest variant.
    for (const AgfmSample &s : a->samples) EXPECT_LE(s.longest_prefix, 2);
    int32_t counts[3];
    for (int k = 0; k < 3; ++k) {
        counts[k] = 0;
        // A nonzero mask entry is a byte the variant uses, so the sum is the variant's size.
        for (uint8_t m : a->variants[k].mask) counts[k] += m != 0;
    }
    EXPECT_EQ(counts[0], 3);
    EXPECT_EQ(counts[1], 4);
    EXPECT_EQ(counts[2], 6);
    EXPECT_EQ(r.tech.enable_matching[0], 1);
    EXPECT_EQ(r.tech.enable_matching[1], 1);
    EXPECT_EQ(r.tech.enable_matching[2], 1);
    // Each level re-renders the start pattern from its variant.
    EXPECT_EQ(start_bytes_of(r.tech.start_pattern), 4);
    // The order 0, 2, 1 matters: going from three bytes to six fails if a level is cut from the
    // pattern shown last instead of being rendered from its own variant. The first element is
    // spelled std::pair so that the type of the list can be deduced.
    for (auto [level, want] : {std::pair{0, 3}, {2, 6}, {1, 4}}) {
        MemBuf *mb = agfm_set_matching_by_id(id, level);
        ASSERT_NE(mb, nullptr);
        // The reply to a level change is the technical record alone, with no file records after
        // it.
        ASSERT_EQ(mb->count, int32_t(sizeof(AutoGfmTechInfo)));
        AutoGfmTechInfo t;
        std::memcpy(&t, mb->data, sizeof t);
        membuf_free(mb);
        EXPECT_EQ(t.matching, level);
        EXPECT_EQ(start_bytes_of(t.start_pattern), want) << t.start_pattern;
    }
    // The heaviest bytes come first: the 0x89 byte alone is weighed below
    // the three-letter run at offset 1.
    EXPECT_EQ(a->common_start[0].offset, 1);
}

// One set of samples and the verdict it must get. The sizes and the seeds decide d, the length of
// the head decides s.
struct VerdictRow {
    const char *name;
    // Sizes {3000, 4000, 5000} give d = (3 - 1) / 2 + (3 - 1) = 3, {3000, 4000} give 0.5 + 1 =
    // 1.5, and {3000, 3000} give 0 + 1 = 1.
    std::vector<size_t> sizes;  // one sample per entry; equal sizes, other digests
    // The only bytes the samples share, as their filler differs at every offset: "QRS" gives s = 3
    // * 8 = 24.
    std::string head;
    int acceptable;
    // Compared as a prefix; an empty string demands an empty reason.
    const char *reason_start;
};

TEST_F(AgfmAnalyze, EachRowOfTheVerdictTable) {
    // d = (distinct sizes - 1) / 2 + (distinct digests - 1); s = 8 a byte.
    // d < 1 with s < 24 needs identical files shorter than 4 bytes, which are
    // refused, so that row cannot be reached.
    const VerdictRow rows[] = {
        {"d1 s16",
         {3000, 3000},
         "QR",
         0,
         "The sample files are too inconsistent with each other for an adequate starting "
         "pattern. Too many false matches"},
        {"d3 s24",
         {3000, 4000, 5000},
         "QRS",
         1,
         "The starting pattern for these samples is acceptable, but marginal. Marginal patterns "
         "may find your files but may also find"},
        {"d1 s32", {3000, 3000}, "QRST", 1, "The number of sample files is marginal. You can try"},
        {"d1.5 s32", {3000, 4000}, "QRST", 1, "The number of sample files is marginal."},
        {"d1 s24",
         {3000, 3000},
         "QRS",
         1,
         "The number of samples and starting pattern for these samples is acceptable, but "
         "marginal. Marginal patterns may find your files but will also find"},
        {"d3 s32", {3000, 4000, 5000}, "QRST", 1, ""},
    };
    for (const VerdictRow &row : rows) {
        SCOPED_TRACE(row.name);
        const int32_t id = agfm_new();
        std::vector<std::string> paths;
        // The index is also the seed, so samples of equal size still have different digests.
        for (size_t i = 0; i < row.sizes.size(); ++i)
            paths.push_back(
                sample(std::string(row.name) + std::to_string(i), row.head, row.sizes[i], int(i)));
        AgfmReply r = add(id, paths);
        EXPECT_EQ(r.tech.acceptable, row.acceptable);
        EXPECT_EQ(std::string(r.tech.reason).rfind(row.reason_start, 0), 0u) << r.tech.reason;
        // Every text starts with the empty prefix, so the check above proves nothing for such a
        // row and the reason is compared whole.
        if (!*row.reason_start) {
            EXPECT_STREQ(r.tech.reason, "");
        }
        EXPECT_EQ(r.tech.use_end_pattern, row.acceptable ? 0 : -1);
        agfm_delete_by_id(id);
    }
}

TEST_F(AgfmAnalyze, EndPatternQualityFollowsTheMaximumSize) {
    // Tail "ENDX": strength 32, so r = maximum size / 2^32.
    const struct {
        int64_t max_size;
        int quality;
    } rows[] = {
        {1000000000, 4}, {2000000000, 3}, {3500000000, 2}, {6000000000, 1}, {10000000000, 0}};
    // With 2^32 = 4,294,967,296 the rows give r of about 0.23, 0.47, 0.81, 1.40 and 2.33, for
    // qualities 4 down to 0.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.max_size);
        const int32_t id = agfm_new();
        set_info(id, "Learned", "LRN", "File", "lrn", row.max_size, 1);
        AgfmReply r = add(id, {sample("a" + std::to_string(id), "QRST", 3000, 0, "ENDX"),
                               sample("b" + std::to_string(id), "QRST", 4000, 1, "ENDX"),
                               sample("c" + std::to_string(id), "QRST", 5000, 2, "ENDX")});
        EXPECT_EQ(r.tech.acceptable, 1);
        EXPECT_EQ(r.tech.end_pattern_quality, row.quality);
        // Holds for the last row too: quality 0 does not switch off an end pattern that was asked
        // for.
        EXPECT_EQ(r.tech.use_end_pattern, 1);
        EXPECT_STREQ(r.tech.end_pattern, "\"ENDX\"");
        agfm_delete_by_id(id);
    }
    // The tail found early inside a sample: no end pattern.
    const int32_t id = agfm_new();
    set_info(id, "Learned", "LRN", "File", "lrn", 0, 1);
    std::string b = sample("early-b", "QRST", 4000, 1, "ENDX");
    std::string bytes = sktest::read_file(b);
    // The tail now stands at 2,000 as well as in its proper place at 3,996.
    bytes.replace(2000, 4, "ENDX");
    write_text(b, bytes);
    AgfmReply r = add(id, {sample("early-a", "QRST", 3000, 0, "ENDX"), b,
                           sample("early-c", "QRST", 5000, 2, "ENDX")});
    EXPECT_EQ(r.tech.acceptable, 1);
    // The end pattern was asked for, yet the result is -1 and not 0. The start pattern's verdict
    // above is untouched by this.
    EXPECT_EQ(r.tech.use_end_pattern, -1);
    EXPECT_EQ(r.tech.end_pattern_quality, 0);
    EXPECT_STREQ(r.tech.end_pattern, "");
    // Index 1 is the second path of the list, the changed sample; the field holds the offset of
    // the early hit.
    EXPECT_EQ(agfm_find(id)->samples[1].early_end, 2000);
}

TEST_F(AgfmAnalyze, RepeatedFailedAttemptsSuggestGivingUp) {
    const int32_t id = agfm_new();
    const std::string hint =
        "If you can't get an acceptable sample set, it's possible your file type cannot be "
        "recovered using Typelore.";
    // Two shared bytes give s = 16 and two digests of one size give d = 1, the first row of the
    // verdict table, so each pair is refused.
    const std::string a = sample("a.bin", "QR", 3000, 0), b = sample("b.bin", "QR", 3000, 1);
    std::vector<bool> shown;
    add(id, {a});
    for (int k = 0; k < 8; ++k) {
        // One sample is no attempt; two with a weak pattern are.
        remove(id, {2});
        AgfmReply r = add(id, {b}, 2);
        EXPECT_EQ(r.tech.acceptable, 0);
        shown.push_back(std::string(r.tech.reason).find(hint) != std::string::npos);
    }
    // Eight adds of the second sample make eight attempts; neither the first add nor the removals
    // count.
    EXPECT_EQ(agfm_find(id)->attempts, 8);
    // The hint comes with the fourth and the eighth attempt only, not with every attempt from the
    // fourth on.
    EXPECT_EQ(shown, (std::vector<bool>{false, false, false, true, false, false, false, true}));
}

TEST_F(AgfmAnalyze, InfoIsTrimmedAndSlashesReplaced) {
    const int32_t id = agfm_new();
    // The replacement takes no analysis serial, so it is shared by all analyses and is put back to
    // 0 at the end of the test.
    set_slash_replacement(':');
    set_info(id, "  My type\t\n", " a/b ", "x/y", "e/f");
    AutoGfmInfo out{};
    ASSERT_EQ(agfm_get_info_by_id(id, &out), 0);
    EXPECT_STREQ(out.title, "My type");
    // Both steps apply to one text: " a/b " loses its outer blanks and its slash becomes a colon.
    EXPECT_STREQ(out.folder, "a:b");
    EXPECT_STREQ(out.name_template, "x:y");
    EXPECT_STREQ(out.extension, "e:f");
    set_slash_replacement(0);
    EXPECT_EQ(agfm_get_info_by_id(id + 1, &out), -1);
}

}  // namespace
