// The mail formats' tests and walks over bytes in memory: the header test
// the text module shares, the EMLX length line and end search, the EML
// extent and Subject name, and the Entourage database and message checks.
#include "engine/filemodules/builtin/mail_parse.h"

#include "engine/control/filmodule/fil_module.h"
#include "tests/support/mail_doc_samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using sktest::Bytes;
using sktest::text_bytes;

uint32_t score_of(const std::string &s) {
    return mail_header_score(reinterpret_cast<const uint8_t *>(s.data()), int64_t(s.size()));
}

TEST(MailHeaderScore, NamesWithTheirSpaceInAnyCase) {
    const struct {
        const char *text;
        uint32_t score;
    } cases[] = {
        {"DATE: Mon", 0x300030},
        {"Date:Mon", 0x300000},
        {"date: x", 0x300030},
        {"Subject: Hi", 0x300030},
        {"subject:Hi", 0x300000},
        {"X-Uniform-Type-Identifier: y", 0x300030},
        {"To: a", 0x300030},
        {"From: a", 0x300000},
        {"", 0x300000},
        {"Rec", 0x300000},
        {"MESSAGE-ID: <1>", 0x300030},
    };
    for (const auto &c : cases) EXPECT_EQ(score_of(c.text), c.score) << c.text;
    EXPECT_EQ(mail_header_score(nullptr, 10), 0x300000u);
}

uint32_t emlx_score(const std::string &s, int32_t *length = nullptr) {
    int32_t len = 0, hdr = 0;
    const uint32_t r = emlx_head_score(reinterpret_cast<const uint8_t *>(s.data()),
                                       int64_t(s.size()), 52428800, &len, &hdr);
    if (length) *length = len;
    return r;
}

TEST(EmlxHead, LengthLineTable) {
    const struct {
        const char *text;
        uint32_t score;
        int32_t length;
    } cases[] = {
        {"  1234\nReceived: x", 0x300030, 1234},
        {"1234\r\nReceived: x", 0x300000, 0},             // CR is not allowed
        {"1234           56\nReceived: x", 0x300000, 0},  // no line feed within 16
        {"19\nReceived: x", 0x300000, 0},                 // shorter than 20
        {"20\nReceived: x", 0x300030, 20},
        {"99\nreceived: x", 0x300000, 0},  // the names' case as written
        {"99\nX-NAV-TimeoutProtection x", 0x300030, 99},
        {"99\nSubject: x", 0x300000, 0},
        {"999999999999999\nDate: x", 0x300000, 0},  // above the size limit
    };
    for (const auto &c : cases) {
        int32_t length = 0;
        EXPECT_EQ(emlx_score(c.text, &length), c.score) << c.text;
        if (c.score & 0xFFFF) {
            EXPECT_EQ(length, c.length) << c.text;
        }
    }
}

// An EMLX image: the length line, a message of length bytes, the XML
// declaration, padding so that the end tag begins at chunk offset at.
Bytes emlx_with_tag_at(int64_t at, int chunk) {
    const std::string msg = "Received: x\n" + std::string(88, 'm');
    Bytes b = text_bytes(std::to_string(msg.size()) + "\n" + msg + "<?xml version", false);
    const size_t base = b.size();
    b.resize(base + 4096 * size_t(chunk) + size_t(at), ' ');
    const Bytes tag = text_bytes("</plist>\n", false);
    b.insert(b.end(), tag.begin(), tag.end());
    b.resize(b.size() + 20000, ' ');
    return b;
}

TEST(EmlxWalk, EndTagSearchedInFourChunksBelowOffset4087) {
    const struct {
        int64_t at;
        int chunk;
        int rc;
    } cases[] = {{0, 0, 0}, {4086, 0, 0}, {4087, 0, 2}, {100, 3, 0}, {4087, 2, 2}, {10, 4, 2}};
    for (const auto &c : cases) {
        const Bytes b = emlx_with_tag_at(c.at, c.chunk);
        const FmReader r = fmr_memory(b.data(), b.size(), 512);
        MailWalk w;
        EXPECT_EQ(emlx_walk(&r, 0, 52428800, &w), c.rc) << c.at << " " << c.chunk;
        if (c.rc == 0) {
            EXPECT_EQ(w.end, 104 + 13 + 4096 * c.chunk + c.at + 9);
            EXPECT_EQ(w.flags, uint32_t(SPAN_END_FOUND));
        }
    }
    // No XML declaration at the message's end.
    Bytes b = emlx_with_tag_at(0, 0);
    b[104] = 'X';
    const FmReader r = fmr_memory(b.data(), b.size(), 512);
    MailWalk w;
    EXPECT_EQ(emlx_walk(&r, 0, 52428800, &w), 2);
}

struct EmlCase {
    const char *what;
    std::string text;
    int rc;
    std::string name;
    int64_t end;  // -1: the text's length
};

TEST(EmlWalk, SubjectNameAndExtent) {
    const std::string crlf = sktest::mail_message("Hello  ", "body\n", "\r\n");
    const std::string lf = sktest::mail_message("Hello\t ", "body\n");
    const std::string none = sktest::mail_message("", "body\n");
    const std::string lower = "Date: Mon\nsubject: Hello\n\nbody\n";
    const std::string empty = "Date: Mon\nSubject: \n\nbody\n";
    const std::string hostile = "Date: Mon\nSubject: ../../etc/x\n\nbody\n";
    const std::string e9 = "Date: Mon\nSubject: Caf\n\nbody \xE9 more";
    const std::string later = "Date: Mon\n\nSubject: Late\n";
    const std::string longsub = "Date: Mon\nSubject: " + std::string(300, 'a') + "\n\nx";
    const EmlCase cases[] = {
        {"crlf", crlf, 0, "Hello.eml", -1},
        {"lf", lf, 0, "Hello.eml", -1},
        {"no subject", none, 2, "", 0},
        {"lower-case subject", lower, 2, "", 0},
        {"empty subject", empty, 0, "", -1},
        {"a path", hostile, 0, "../../etc/x.eml", -1},
        {"0xE9 ends it", e9, 0, "Caf.eml", int64_t(e9.find('\xE9'))},
        {"subject after the header", later, 2, "", 0},
        {"249 characters", longsub, 0, std::string(249, 'a') + ".eml", -1},
        {"not a header", "Hello world\n\nSubject: x\n", 2, "", 0},
    };
    for (const EmlCase &c : cases) {
        Bytes b = text_bytes(c.text, false);
        b.resize(b.size() + 700, 0);
        const FmReader r = fmr_memory(b.data(), b.size(), 512);
        MailWalk w;
        EXPECT_EQ(eml_walk(&r, 0, int64_t(b.size()), &w), c.rc) << c.what;
        if (c.rc != 0) continue;
        EXPECT_EQ(std::string(w.name), c.name) << c.what;
        EXPECT_EQ(w.end, c.end < 0 ? int64_t(c.text.size()) : c.end) << c.what;
    }
}

TEST(EmlWalk, EndsAtTheLimitAndReadsNothingPastIt) {
    std::string text = "Date: Mon\nSubject: Big\n\n";
    text += std::string(5000, 'b');
    const Bytes b = text_bytes(text, false);
    const FmReader r = fmr_memory(b.data(), b.size(), 512);
    MailWalk w;
    ASSERT_EQ(eml_walk(&r, 0, 2048, &w), 0);
    EXPECT_EQ(w.end, 2048);
    ASSERT_EQ(eml_walk(&r, 0, int64_t(b.size()), &w), 0);
    EXPECT_EQ(w.end, int64_t(b.size()));
}

TEST(Entourage, DatabaseKindsAndRecordTable) {
    using sktest::entourage_db;
    const struct {
        const char *what;
        Bytes file;
        int rc;
        int32_t subtype;
    } cases[] = {
        {"Rules", entourage_db(4, 8192, {"Head", "MSrc"}), 0, kEndbRules},
        {"Signatures", entourage_db(3, 8192, {"Head"}), 0, kEndbSignatures},
        {"value 7 is a Database", entourage_db(7, 8192, {"Head"}), 0, kEndbDatabase},
        {"three unknown then a known tag", entourage_db(7, 8192, {"zzz1", "zzz2", "zzz3", "MSrc"}),
         0, kEndbDatabase},
        {"four unknown tags", entourage_db(7, 8192, {"zzz1", "zzz2", "zzz3", "zzz4", "MSrc"}), -1,
         0},
        {"no offsets", entourage_db(7, 8192, {}), 2, 0},
        {"size below 256", entourage_db(7, 200, {}), 2, 0},
        {"kind 1", sktest::entourage_db1(0x01004000, {"dbHd", "TOC "}), 0, kEndbDatabase},
    };
    for (const auto &c : cases) {
        const FmReader r = fmr_memory(c.file.data(), c.file.size(), 512);
        MailWalk w;
        EXPECT_EQ(endb_walk(&r, 0, 0, 6442450944, &w), c.rc) << c.what;
        if (c.rc != 0) continue;
        EXPECT_EQ(w.subtype, c.subtype) << c.what;
        EXPECT_EQ(w.end, int64_t(c.file.size())) << c.what;
        EXPECT_LT(w.fence, w.end) << c.what;  // messages inside stay findable
    }
    // An offset past the size.
    Bytes bad = entourage_db(7, 8192, {"Head"});
    sktest::put_be(bad, 276, 9000, 4);
    const FmReader r = fmr_memory(bad.data(), bad.size(), 512);
    MailWalk w;
    EXPECT_EQ(endb_walk(&r, 0, 0, 6442450944, &w), -1);
}

TEST(Entourage, OffsetTableReadUntilZeroIsBoundedBySize) {
    // A table of non-zero words running to the end of the medium.
    Bytes b = sktest::entourage_db(7, 4096, {});
    for (size_t at = 272; at < b.size(); at += 4) sktest::put_be(b, at, 600, 4);
    const FmReader r = fmr_memory(b.data(), b.size(), 512);
    MailWalk w;
    EXPECT_LT(endb_walk(&r, 0, 0, 6442450944, &w), 0);
}

TEST(Entourage, MessageRecords) {
    using sktest::entourage_msg;
    const struct {
        const char *what;
        Bytes file;
        bool start;
        int rc;
    } cases[] = {
        {"R - M = 100", entourage_msg(600, 500), true, 0},
        {"R - M = 32767", entourage_msg(33267, 500), true, 0},
        {"R - M = 40,000", entourage_msg(40500, 500), false, 2},
        {"a zero in the last 16 bytes", entourage_msg(600, 500, true), true, 2},
    };
    for (const auto &c : cases) {
        int32_t subtype = -1;
        const uint32_t s = endb_head_score(c.file.data(), int64_t(c.file.size()), &subtype);
        EXPECT_EQ(s != 0, c.start) << c.what;
        if (c.start) {
            EXPECT_EQ(subtype, kEndbMessage) << c.what;
        }
        const FmReader r = fmr_memory(c.file.data(), c.file.size(), 512);
        MailWalk w;
        EXPECT_EQ(endb_walk(&r, 0, kEndbMessage, 6442450944, &w), c.rc) << c.what;
        if (c.rc == 0) {
            EXPECT_EQ(w.end, 500);
        }
    }
}

}  // namespace

// The block pass asks the EML module only when each of the first bytes is
// in its table: every head the header test takes must be admitted. Heads:
// header lines in both cases with one of their first eight bytes set to
// every value.
TEST(MailHeaderScore, StartBytesAdmitEveryHeadTheTestTakes) {
    uint8_t table[8][256];
    for (int p = 0; p < 8; ++p) {
        std::memset(table[p], 1, 256);
        mail_start_bytes(p, table[p]);
    }
    const char *const lines[] = {"Return-Path: <a@b>", "Received: from x", "User-Agent: y",
                                 "Date: Mon", "To: a", "Subject: Hi", "Message-ID: <1>",
                                 "Envelope-to: a", "In-Reply-To: <2>", "MIME-Version: 1.0",
                                 "X-Mozilla-Status: 0001", "X-NAV-TimeoutProtection: z",
                                 "X-Uniform-Type-Identifier: y"};
    int taken = 0;
    for (const char *line : lines)
        for (const bool upper : {false, true}) {
            std::string s = line;
            for (char &ch : s)
                if (upper && ch >= 'a' && ch <= 'z') ch = char(ch - 32);
            for (size_t at = 0; at < 8 && at < s.size(); ++at) {
                std::string t = s;
                for (int v = 0; v < 256; ++v) {
                    t[at] = char(v);
                    if (!(score_of(t) & 0xFFFF)) continue;
                    if (at == 0) ++taken;
                    for (int p = 0; p < 8; ++p)
                        EXPECT_TRUE(table[p][uint8_t(t[size_t(p)])]) << t << " at " << p;
                }
            }
        }
    EXPECT_EQ(taken, 13 * 2 * 2);  // each line with its first letter in either case
    // Most blocks differ from every name within its first four bytes.
    int rows = 0;
    for (int p = 0; p < 8; ++p) rows += int(std::count(table[p], table[p] + 256, 1)) < 256;
    EXPECT_EQ(rows, 4);
}
