/*
 * Follows a definition file from single lines to loaded definitions. A line is cut into tokens,
 * and the tokens of a pattern become byte and offset pairs for a start pattern or bytes with a
 * mask for an end pattern; the renderer turns bytes and mask back into text. The GfmFiles tests
 * then load whole enciphered files into the module's table and look definitions up by title.
 * Results also show up as reports in control and as lines in the log, so loops clear control
 * before a load to see just that load's reports.
 */
#include "engine/filemodules/gfm/gfm_defs.h"

#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/include/agfm_info.h"
#include "tests/engine/filemodules/gfm/gfm_fixture.h"

#include <gtest/gtest.h>

#include <chrono>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using sktest::def_text;
using sktest::encipher_text;
using Pairs = std::vector<std::pair<int, int>>;  // (byte, offset)

// The caller supplies storage because the token texts are kept there. It has to outlive the
// returned tokens, while the line itself may be a temporary.
std::vector<GfmToken> tokens_of(const std::string &line, std::vector<char> &storage) {
    // Twice the line's length leaves room for a terminator after each character, even if they were
    // all tokens of their own.
    storage.assign(2 * line.size() + 2, 0);
    // The tokenizer is not told the size of the array, so it gets the full kGfmMaxTokens entries
    // and the vector is cut to the returned count afterwards.
    std::vector<GfmToken> t(kGfmMaxTokens);
    int n = gfm_tokenize(line.data(), line.size(), storage.data(), t.data());
    t.resize(size_t(n));
    return t;
}

// Gives the pairs in the order the parser produced them, or an empty list when the pattern is
// refused. The error string is written only on refusal, so a caller that passes in an empty string
// can read "still empty" as success.
Pairs start_pairs(const std::string &values, std::string *error = nullptr) {
    std::vector<char> storage;
    auto t = tokens_of(values, storage);
    uint8_t bytes[kGfmMaxStart + 1];
    uint16_t offsets[kGfmMaxStart + 1];
    int32_t n = 0;
    char err[kGfmErrorSize] = "";
    Pairs p;
    if (gfm_parse_start_pattern(t.data(), int(t.size()), bytes, offsets, &n, err) != 0) {
        if (error) *error = err;
        return p;
    }
    for (int i = 0; i < n; ++i) p.push_back({bytes[i], offsets[i]});
    return p;
}

// Only the size of bytes is passed on, so mask must be at least as long. A mask byte of 0 marks a
// position where anything matches, and 0xFF one where the byte counts.
std::string render(const std::vector<uint8_t> &bytes, const std::vector<uint8_t> &mask,
                   int flags = 0) {
    MemBuf *out = membuf_alloc(0, 0);
    gfm_render_pattern(out, bytes.data(), mask.data(), int32_t(bytes.size()), flags);
    // The text is read up to its terminator, so data is looked at only when something was written.
    std::string s = out->count ? std::string(out->data) : "";
    membuf_free(out);
    return s;
}

TEST(GfmTokens, QuotesCommentsAndLimits) {
    struct Case {
        std::string line;
        std::vector<std::string> texts;
        std::vector<int> quoted;
    };
    // A semicolon starts a comment only outside quotes, and a quote splits tokens even without a
    // blank: a"b c"d gives three. An escaped quote does not end the string, and its backslash
    // stays in the text, because escapes are resolved later by the pattern parser. An unclosed
    // quote runs to the end of the line.
    const Case cases[] = {
        {"S: 41 42 ; comment", {"S:", "41", "42"}, {0, 0, 0}},
        {"S: \"a;b\" ;c", {"S:", "a;b"}, {0, 1}},
        {"T:\t\"\"  x", {"T:", "", "x"}, {0, 1, 0}},
        {"S: \"a\\\"b\" c", {"S:", "a\\\"b", "c"}, {0, 1, 0}},
        {"S: \"open to the end", {"S:", "open to the end"}, {0, 1}},
        {";all comment", {}, {}},
        {"a\"b c\"d", {"a", "b c", "d"}, {0, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<char> storage;
        auto t = tokens_of(c.line, storage);
        ASSERT_EQ(t.size(), c.texts.size());
        for (size_t i = 0; i < t.size(); ++i) {
            EXPECT_EQ(t[i].text, c.texts[i]);
            EXPECT_EQ(t[i].quoted, c.quoted[i]);
        }
    }
    // This line holds 601 tokens. The tokenizer stops at its limit and returns that count instead
    // of an error.
    std::string many = "S:";
    for (int i = 0; i < 600; ++i) many += " 1";
    std::vector<char> storage;
    EXPECT_EQ(tokens_of(many, storage).size(), size_t(kGfmMaxTokens));
}

TEST(GfmPatterns, ExamplesAsWritten) {
    // A # repeats the next item and an x moves on one offset without a pair. So 41 lands on 0, 1
    // and 2, offset 3 is left open, and BC takes 4 and 5.
    EXPECT_EQ(start_pairs("#3 41 x \"BC\""),
              (Pairs{{0x41, 0}, {0x41, 1}, {0x41, 2}, {'B', 4}, {'C', 5}}));
    // Offsets after @ are hexadecimal, so @10 is 16.
    EXPECT_EQ(start_pairs("@10 FF D8"), (Pairs{{0xFF, 0x10}, {0xD8, 0x11}}));
    // An escape that has no special meaning stands for the character itself, here q.
    EXPECT_EQ(start_pairs("\"\\e\\n\\q\""), (Pairs{{27, 0}, {'\n', 1}, {'q', 2}}));
    // @ may also go back. Offset 0 then appears twice, and both pairs are kept in the order
    // written.
    EXPECT_EQ(start_pairs("#2 \"ab\" @0 7"),
              (Pairs{{'a', 0}, {'b', 1}, {'a', 2}, {'b', 3}, {7, 0}}));

    std::vector<char> storage;
    auto t = tokens_of("00 #2 x 0A", storage);
    uint8_t bytes[kGfmMaxEnd], mask[kGfmMaxEnd];
    int32_t n = 0;
    char err[kGfmErrorSize];
    // An end pattern has a mask in place of offsets. That is what separates the literal 00 in
    // front, with mask 0xFF, from the two x positions, which also hold 0 but have mask 0.
    ASSERT_EQ(gfm_parse_end_pattern(t.data(), int(t.size()), bytes, mask, &n, "E:", err), 0);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + n), (std::vector<uint8_t>{0, 0, 0, 0x0A}));
    EXPECT_EQ(std::vector<uint8_t>(mask, mask + n), (std::vector<uint8_t>{0xFF, 0, 0, 0xFF}));

    EXPECT_EQ(render({0x47, 0x49, 0x46, 0x38, 0x37, 0x61}, std::vector<uint8_t>(6, 0xFF)),
              "\"GIF87a\"");
    // Six leading open positions are shortened to an offset, while the two in the example further
    // down are written as x x. With flag 2 the same six come out as #6 x, and with flag 4 a run of
    // equal bytes is spelled out.
    std::vector<uint8_t> b(7, 0), m(7, 0);
    b[6] = 0x12;
    m[6] = 0xFF;
    EXPECT_EQ(render(b, m), "@6 12");
    EXPECT_EQ(render({1, 1, 1, 2}, {0xFF, 0xFF, 0xFF, 0xFF}), "#3 01 02");
    EXPECT_EQ(render({1, 1, 1, 2}, {0xFF, 0xFF, 0xFF, 0xFF}, 4), "01 01 01 02");
    EXPECT_EQ(render({0, 0, 9}, {0, 0, 0xFF}), "x x 09");
    EXPECT_EQ(render({0, 0, 0, 0, 0, 0, 9}, {0, 0, 0, 0, 0, 0, 0xFF}, 2), "#6 x 09");
}

// An empty text repeated a huge number of times adds nothing, at once
// (it used to spin through every repetition).
TEST(GfmPatterns, AnEmptyTextRepeatedAddsNothingAtOnce) {
    // The steady clock is not moved by changes to the system time, so the limit below measures
    // real waiting.
    const auto started = std::chrono::steady_clock::now();
    // The count is 4008636142 repetitions. None of them moves the position, so 41 still lands on
    // offset 0.
    EXPECT_EQ(start_pairs("#eeeeeeee \"\" 41"), (Pairs{{0x41, 0}}));
    std::vector<char> storage;
    auto t = tokens_of("#eeeeeeee \"\" 0A", storage);
    uint8_t bytes[kGfmMaxEnd], mask[kGfmMaxEnd];
    int32_t n = 0;
    char err[kGfmErrorSize];
    ASSERT_EQ(gfm_parse_end_pattern(t.data(), int(t.size()), bytes, mask, &n, "E:", err), 0);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + n), (std::vector<uint8_t>{0x0A}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(GfmPatterns, Refusals) {
    struct Case {
        const char *values, *error;
    };
    // Counts are hexadecimal and the limit is on the expanded bytes. #1FF 41 gives 511 and #1FE 41
    // 42 gives 510 + 1 = 511, which both fit, while #1FF 41 42 makes 512 and is refused. A
    // repeated text counts by its length: #FF "ab" is 510, #100 "ab" is 512. Offsets end at 65535,
    // so in @FFFF 41 42 the first byte still fits and the second does not.
    const Case cases[] = {
        {"#", "Missing or non-numerical argument to #"},
        {"#123456789 41", "Missing or non-numerical argument to #"},
        {"@zz", "Missing or non-numerical argument to @"},
        {"123", "Bad hexadecimal byte 123"},
        {"G1", "Bad hexadecimal byte G1"},
        {"#200 41", "Too many start pattern bytes"},
        {"#1FF 41", ""},
        {"#1FE 41 42", ""},
        {"#1FF 41 42", "Too many start pattern bytes"},
        {"#100 \"ab\"", "Too many start pattern bytes"},
        {"#FF \"ab\"", ""},
        {"@FFFF 41 42", "Start pattern offset beyond 65535"},
        {"@10000 41", "Start pattern offset beyond 65535"},
        {"#FFFFFFFF x 41", "Start pattern offset beyond 65535"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.values);
        std::string error;
        Pairs p = start_pairs(c.values, &error);
        EXPECT_EQ(error, c.error);
        if (!*c.error) {
            EXPECT_FALSE(p.empty());
        }
    }
}

TEST(GfmPatterns, RenderThenReparseKeepsThePairs) {
    // The fixed seed repeats the same 300 patterns on each run. They have at most 120 positions,
    // well under the limit for start patterns.
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        const int n = 1 + int(rng() % 120);
        std::vector<uint8_t> bytes(static_cast<size_t>(n)), mask(static_cast<size_t>(n));
        // The three styles aim at different forms of output. Style 0 takes any byte, style 1
        // printable characters from 32 to 126, among them quotes, backslashes and semicolons, and
        // style 2 just the values 0 to 2, which makes runs of equal bytes likely.
        const int style = round % 3;
        for (int i = 0; i < n; ++i) {
            bytes[size_t(i)] = style == 0   ? uint8_t(rng())
                               : style == 1 ? uint8_t(' ' + rng() % 95)
                                            : uint8_t(rng() % 3);
            mask[size_t(i)] = rng() % 4 == 0 ? 0 : 0xFF;
        }
        mask[size_t(n - 1)] = 0xFF;  // a start image ends on a pattern byte
        Pairs want;
        for (int i = 0; i < n; ++i)
            if (mask[size_t(i)]) want.push_back({bytes[size_t(i)], i});
        // The flags change how the text is written but must not change its meaning, so one list of
        // wanted pairs serves all three.
        for (int flags : {0, 2, 4}) {
            const std::string text = render(bytes, mask, flags);
            SCOPED_TRACE(text);
            std::string error;
            EXPECT_EQ(start_pairs(text, &error), want);
            EXPECT_EQ(error, "");
        }
    }
}

// These tests count on an empty table at the start: several expect the first definition in slot 0
// or an exact count after one load.
class GfmFiles : public sktest::GfmTest {};

TEST_F(GfmFiles, OneDefinitionLoadsWithEveryField) {
    // The Title line ends in CR LF and the others in LF, so this also covers mixed line ends.
    const std::string body =
        "; a comment line\n"
        "Title: \"Portable Document\"\r\n"
        "D: \"PDF\"\n"
        "P: \"Documents\"\n"
        "N: \"Document.pdf\"\n"
        "S: \"%PDF-1.\"\n"
        "E: \"%%EOF\" 0A\n"
        "MaxFileSize: 20M\n"
        "MinCaptureSize: 1K\n"
        "MinFileSize: 100\n"
        "EndOnZeros: 200\n"
        "StartPatternRepeats:\n"
        "C: \"prvw\" 50444620\n"
        "I: \"Images/JPEG\" \"Documents\"\n";
    ASSERT_EQ(load("pdf.gfm", body), 0);
    ASSERT_EQ(m->count, 1);
    const GfmDefinition &d = m->table[0];
    EXPECT_STREQ(d.title, "Portable Document");
    EXPECT_STREQ(d.folder, "PDF");
    EXPECT_STREQ(d.parent_folder, "Documents");
    // The name template is split at its dot into base and extension.
    EXPECT_STREQ(d.name_base, "Document");
    EXPECT_STREQ(d.extension, "pdf");
    EXPECT_EQ(d.n_start, 7);
    // Five characters of %%EOF plus the byte 0A make 6 bytes, from 2 tokens.
    EXPECT_EQ(d.end_count, 6);
    EXPECT_EQ(d.n_etokens, 2);
    EXPECT_EQ(d.line_max_file_size, 20 << 20);
    EXPECT_EQ(d.line_min_capture_size, 1024);
    EXPECT_EQ(d.line_min_file_size, 100);
    EXPECT_EQ(d.line_end_on_zeros, 200);
    EXPECT_EQ(d.line_flags, 0x1F);
    // A quoted code is packed with its first character in the highest byte: p, r, v, w are 70, 72,
    // 76, 77. The type code was given as a hexadecimal number and is taken as it stands.
    EXPECT_EQ(d.line_creator, 0x70727677u);
    EXPECT_EQ(d.line_type, 0x50444620u);
    ASSERT_NE(d.ignore_types, nullptr);
    EXPECT_EQ(d.ignore_types->count, 2);
    EXPECT_EQ(d.priority, 0);
    EXPECT_EQ(d.source_kind, GFM_SRC_OTHER);
    EXPECT_EQ(d.installed, 1);
    FmSrc *src = fm_src_by_index(d.source_index);
    ASSERT_NE(src, nullptr);
    EXPECT_STREQ(src->name, "pdf");
    EXPECT_STREQ(src->group, "Generic");
    EXPECT_STREQ(src->location, "Bundle");
    EXPECT_TRUE(src->flags & FM_SRC_PERMANENT);
    // The second argument picks the form of the path: 0 has the File Modules prefix, 1 leaves it
    // out, and 3 stops at the folder.
    EXPECT_STREQ(gfm_fm_path(&d, 0), "File Modules/Documents/PDF/Document.pdf");
    EXPECT_STREQ(gfm_fm_path(&d, 1), "Documents/PDF/Document.pdf");
    EXPECT_STREQ(gfm_fm_path(&d, 3), "Documents/PDF");
    FmTypeEntry *e = fm_type_entry_find("Documents/PDF/Document.pdf");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(fm_type_entry_has_key(e, fm_type_key(fm_code("gfm "), 0)));
    EXPECT_TRUE(reported("creport:level:", "(1 good definition)"));

    // The permanent source is not loaded twice.
    ASSERT_EQ(load("pdf.gfm", body), 0);
    EXPECT_EQ(m->count, 1);
    EXPECT_TRUE(log_text().find("permanent source pdf already loaded, skipping.") !=
                std::string::npos);
}

TEST_F(GfmFiles, LineErrors) {
    struct Case {
        const char *line, *error;
        bool with_folder = true;
    };
    // Has to be complete before the table below and outlive it, as the case keeps a pointer to its
    // characters. It holds 33 types, one over the limit.
    std::string too_many = "I:";
    for (int i = 0; i < 33; ++i) too_many += " \"Images\"";
    // Some cases show the order of the checks. E: zz is reported as a duplicate and not as a bad
    // token, because the template already has an E: line, while a second S: line does get its
    // bytes parsed.
    const Case cases[] = {
        {"Bogus: 1", "Unknown line code Bogus:"},
        {"\"Title:\" x", "Syntax error"},
        {"X 1", "Syntax error"},
        {"Folder: \"a/b\"", "Illegal '/' character in Folder: field", false},
        {"Folder: \"PDF\"", "Duplicate Folder: line code"},
        {"D: a b", "Syntax error on D: line", false},
        {"P: a b", "Syntax error"},
        {"N: \"a/b.x\"", "Illegal '/' character in N: field"},
        {"MaxFileSize:", "No size on MaxFileSize: line"},
        {"EndOnZeros:", "No numerical argument on EndOnZeros: line"},
        {"MinFileSize: lots", "Missing or bad first argument to MinFileSize:"},
        {"MaxFileSize: 1M \"x\"", "Quoted string not allowed on MaxFileSize: line"},
        {"C: \"abc\" 1", "Bad creator code length"},
        {"C: 1 \"abcde\"", "Bad type code length"},
        {"C: 1", "Syntax error"},
        {"I:", "No FM types on ignore line"},
        {"I: Images", "Bad Ignore: field, must be a quoted FM path"},
        {too_many.c_str(), "Too many FM types on ignore line (max = 32)"},
        {"E: \"ab\"", "Duplicate E: line code"},
        {"L: @1", "Can't have both E: and L: line codes"},
        {"E: zz", "Duplicate E: line code"},
        {"S: 1 2 3 G", "Bad hexadecimal byte G"},
        {"E: 1 2 zz", "Duplicate E: line code"},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Earlier cases stay in the table, so each one needs a folder of its own to avoid a
        // duplicate path. The file names differ too, since a permanent source with a known name
        // would be skipped.
        const std::string folder = "F" + std::to_string(i);
        std::string body = "Title: \"T\"\nP: \"Documents\"\nN: \"a.b\"\nS: 41 42\nE: \"x\"\n";
        body += c.with_folder ? "Folder: \"" + folder + "\"\n" : "; no folder\n";
        body += std::string(c.line) + "\n";
        control.clear();
        const std::string name = "case" + std::to_string(i++) + ".gfm";
        // A bad line is reported but does not fail the load.
        ASSERT_EQ(load(name, body), 0);
        EXPECT_TRUE(reported("error:", "Error on line 7 of " + (dir.path() / name).string() + ": " +
                                           c.error + "\n\n\n"));
    }
    // A fresh definition: the end-pattern line's own errors.
    const Case end_cases[] = {
        {"E: zz", "Bad token on E: line"},
        {"EndPattern: #1000 41", "Too many end pattern bytes"},
        {"E: \"\"", "No bytes on E: line"},
        {"L: 12", "Bad token on L: line"},
    };
    for (const Case &c : end_cases) {
        SCOPED_TRACE(c.line);
        control.clear();
        const std::string name = "end" + std::to_string(i++) + ".gfm";
        ASSERT_EQ(load(name, "Title: \"E\"\n" + std::string(c.line) + "\n"), 0);
        EXPECT_TRUE(reported("error:", std::string(": ") + c.error + "\n"));
    }
}

TEST_F(GfmFiles, RefusedDefinitionsAndTheNextOneLoads) {
    // Five definitions, two of them complete. The others lack a folder, a start pattern, or
    // everything but the title, and the last one is cut off by the end of the file.
    std::string body = def_text("No folder", "", "41 42 43 44") +
                       def_text("Good", "Good", "45 46 47 48") +
                       "Title: \"No start\"\nFolder: \"F\"\nP: \"P\"\n" +
                       def_text("Also good", "Also", "49 4A 4B 4C") + "Title: \"Unfinished\"\n";
    ASSERT_EQ(load("mixed.gfm", body), 0);
    EXPECT_TRUE(reported("error:", "Bad or missing Directory: line"));
    EXPECT_TRUE(reported("error:", "Bad or missing StartPattern: line"));
    EXPECT_TRUE(reported("error:", "Bad or missing Directory: line"));
    EXPECT_TRUE(reported("creport:level:", "(2 good definitions)"));
    EXPECT_GE(find("Good"), 0);
    EXPECT_GE(find("Also good"), 0);
    EXPECT_EQ(find("No folder"), -1);
    // Refused slots went back: only the two good ones are held.
    EXPECT_EQ(m->count, 2);
}

TEST_F(GfmFiles, EleventhFailingLineSkipsTheRest) {
    std::string body = def_text("Before", "Before", "41 42 43 44");
    for (int i = 0; i < 11; ++i) body += "Bogus: 1\n";
    body += def_text("After", "After", "45 46 47 48");
    ASSERT_EQ(load("eleven.gfm", body), 0);
    // The eleventh bad line is still reported. Reading ends there, so the definition after it is
    // lost while the one before it is kept.
    EXPECT_EQ(reports("error:").size(), 11u);
    EXPECT_GE(find("Before"), 0);
    EXPECT_EQ(find("After"), -1);
}

TEST_F(GfmFiles, DuplicatePathsAndAReplacedSourceReusesItsSlots) {
    const std::string a =
        def_text("Alpha", "Alpha", "41 42 43 44") + def_text("Beta", "Beta", "45 46 47 48");
    ASSERT_EQ(load("first.gfm", a, GFM_KIND_USER), 0);
    // The title differs, but parent folder, folder and name are the same as Alpha's, and those
    // decide what is a duplicate.
    ASSERT_EQ(load("second.gfm", def_text("Alpha again", "Alpha", "51 52 53 54"), GFM_KIND_USER),
              0);
    EXPECT_TRUE(reported("error:", "Duplicate ParentFolder/Folder/NameTemplate fields: line"));
    EXPECT_EQ(find("Alpha again"), -1);
    // The slots are noted before the reload, as they are what the new definitions are compared
    // with.
    const int alpha = find("Alpha"), beta = find("Beta");
    ASSERT_GE(alpha, 0);
    ASSERT_GE(beta, 0);
    EXPECT_EQ(m->table[alpha].priority, 1);
    EXPECT_EQ(m->table[alpha].source_kind, GFM_SRC_USER_GFM);
    const int32_t count = m->count;

    // A new first.gfm replaces the source: its definitions take their old slots.
    ASSERT_EQ(load("first.gfm",
                   def_text("Beta 2", "Beta", "61 62 63 64") +
                       def_text("Alpha 2", "Alpha", "71 72 73 74"),
                   GFM_KIND_USER),
              0);
    EXPECT_NE(log_text().find("load_file: replacing "), std::string::npos);
    EXPECT_EQ(find("Alpha 2"), alpha);
    EXPECT_EQ(find("Beta 2"), beta);
    EXPECT_EQ(m->count, count);
}

TEST_F(GfmFiles, TheTableHoldsFiveHundredTwelve) {
    std::string body;
    for (int i = 0; i < 513; ++i) {
        char start[64];
        // The number is split into low and high byte, so that the start patterns differ: 300 gives
        // 2C 01 50 51. The folder names differ as well, which rules out duplicate paths.
        std::snprintf(start, sizeof start, "%02X %02X 50 51", i & 0xFF, i >> 8);
        body += def_text("D" + std::to_string(i), "F" + std::to_string(i), start);
    }
    ASSERT_EQ(load("many.gfm", body), 0);
    // The 513th definition is dropped with a log line, and the load still returns 0 with the first
    // 512 in place.
    EXPECT_EQ(m->count, 512);
    EXPECT_NE(log_text().find("Too many GFM definitions (max = 512)"), std::string::npos);
    EXPECT_STREQ(m->table[511].title, "D511");
    EXPECT_EQ(find("D512"), -1);
    EXPECT_TRUE(reported("creport:level:", "(512 good definitions)"));
}

TEST_F(GfmFiles, HeadersAndUnreadableFiles) {
    const std::string body = def_text("X", "X", "41 42 43 44");
    std::string path = (dir.path() / "plain.gfm").string();
    std::string text = encipher_text(body, "not a gfm header");
    sktest::write_text(path, text);
    EXPECT_EQ(gfm_load_file_kind(m.get(), path.c_str(), GFM_KIND_BUNDLE), -12);
    EXPECT_NE(log_text().find("Unrecognized GFM file"), std::string::npos);

    path = (dir.path() / "learned.agfm").string();
    // The very text refused above is accepted under an .agfm name as a user file, in spite of its
    // header.
    sktest::write_text(path, text);
    EXPECT_EQ(gfm_load_file_kind(m.get(), path.c_str(), GFM_KIND_USER), 0);
    const int x = find("X");
    ASSERT_GE(x, 0);
    EXPECT_EQ(m->table[x].priority, 2);
    EXPECT_EQ(m->table[x].source_kind, GFM_SRC_AGFM);
    EXPECT_STREQ(fm_src_by_index(m->table[x].source_index)->group, "Typelore");

    path = (dir.path() / "otherkey.gfm").string();
    sktest::write_text(path, encipher_text(body, "gfm file", "00000000000000000000000000ff"));
    // The code is the same -12 as for an unknown header, so only the message tells that the key
    // was the cause. A file that cannot be read gives -4 instead.
    EXPECT_EQ(gfm_load_file_kind(m.get(), path.c_str(), GFM_KIND_BUNDLE), -12);
    EXPECT_TRUE(reported("error:", "Can't decode " + path +
                                       ": bad format\nThe file was enciphered with another key"));

    EXPECT_EQ(gfm_load_file_kind(m.get(), (dir.path() / "missing.gfm").c_str(), GFM_KIND_BUNDLE),
              -4);
    EXPECT_NE(log_text().find("Can't load "), std::string::npos);
}

TEST_F(GfmFiles, FolderLoadingAndDisabledSources) {
    sktest::write_text((dir.path() / "b.GFM").string(),
                       encipher_text(def_text("B", "B", "41 42 43 44")));
    sktest::write_text((dir.path() / "a.agfm").string(),
                       encipher_text(def_text("A", "A", "45 46 47 48")));
    sktest::write_text((dir.path() / "c.txt").string(),
                       encipher_text(def_text("C", "C", "49 4A 4B 4C")));
    sktest::write_text((dir.path() / ".gfm").string(), "x");
    // Of the four files two are loaded. The ending is compared without regard to case, c.txt has
    // another ending, and .gfm has no name before its ending.
    EXPECT_EQ(gfm_load_dir(m.get(), dir.path().c_str(), GFM_KIND_USER), 0);
    // A was written after B, so slot 0 shows that the order comes from the names.
    EXPECT_EQ(find("A"), 0);  // sorted by name
    EXPECT_EQ(find("B"), 1);
    EXPECT_EQ(find("C"), -1);
    EXPECT_EQ(gfm_load_dir(m.get(), (dir.path() / "none").c_str(), GFM_KIND_USER), -1);

    // The user switched the file off: its source comes back disabled.
    prefs_set_int64("FM_Src", "b", 0);
    control.clear();
    EXPECT_EQ(gfm_load_file_kind(m.get(), (dir.path() / "b.GFM").c_str(), GFM_KIND_USER), 0);
    EXPECT_TRUE(reported("creport:level:", "disabled by user preferences"));
    // Loading a disabled source also takes away the definition that the folder load had put in the
    // table.
    EXPECT_EQ(find("B"), -1);
}

TEST_F(GfmFiles, EditModeFillsTheInfoRecordsWithoutTouchingTheTable) {
    std::string path = (dir.path() / "learned.agfm").string();
    sktest::write_text(path, encipher_text("Title: \"Learned\"\nD: \"Found\"\nP: \"Misc\"\n"
                                           "N: \"Thing.thg\"\nS: \"GIF87a\" @20 12\n"
                                           "E: 00 #2 x 0A\nMaxFileSize: 1M\n"
                                           "I: \"Images/JPEG\"\nSampleFile: \"/tmp/a\"\n"));
    MemBuf *info = gfm_load_for_edit(m.get(), path.c_str());
    ASSERT_NE(info, nullptr);
    // The buffer holds two records back to back, 472 bytes and then 6192. The assertion comes
    // before the casts because the second record is read at offset 472. Both pointers reach into
    // info and end with membuf_free.
    ASSERT_EQ(info->count, 472 + 6192);
    EXPECT_EQ(m->count, 0);
    const AutoGfmInfo *a = reinterpret_cast<const AutoGfmInfo *>(info->data);
    const AutoGfmTechInfo *t = reinterpret_cast<const AutoGfmTechInfo *>(info->data + 472);
    EXPECT_STREQ(a->title, "Learned");
    EXPECT_STREQ(a->folder, "Found");
    EXPECT_STREQ(a->name_template, "Thing");
    EXPECT_STREQ(a->extension, "thg");
    EXPECT_EQ(a->use_end_pattern, 1);
    EXPECT_EQ(a->max_file_size, 1 << 20);
    // The patterns are rendered again from the parsed bytes and not copied from the line: the end
    // pattern was written with #2 x and comes back as x x.
    EXPECT_STREQ(t->start_pattern, "\"GIF87a\" @20 12");
    EXPECT_STREQ(t->end_pattern, "00 x x 0A");
    EXPECT_STREQ(t->ignore_string, "\"Images/JPEG\"");
    EXPECT_EQ(t->acceptable, 1);
    EXPECT_EQ(t->max_file_size, 1 << 20);
    FmSrc *src = fm_src_find_or_add("learned", 0);
    ASSERT_NE(src, nullptr);
    EXPECT_STREQ(src->location, "User Defined");
    membuf_free(info);

    sktest::write_text(path, encipher_text("Title: \"Bad\"\n"));
    // A definition with just a title gives no records at all, not half-filled ones.
    EXPECT_EQ(gfm_load_for_edit(m.get(), path.c_str()), nullptr);
}

}  // namespace
