// The text tests and end scans over bytes in memory: each kind's first
// bytes, the character score, and where the marker, brace and bad-run rules
// end a file that zeros or other data follow.
#include "engine/filemodules/builtin/text_parse.h"

#include "engine/control/filmodule/fil_module.h"
#include "tests/support/bytes.h"

#include <gtest/gtest.h>

namespace {

using sktest::Bytes;

const TextConfig kAll = {{1, 1, 1, 1, 1, 1}, 512, 2};

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

std::string lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "Line " + std::to_string(i) + " of some plain words.\n";
    return s;
}

TextScan scan(const Bytes &file, int32_t kind, const Bytes &after = Bytes(4096, 0),
              int64_t limit = 1 << 20) {
    Bytes m = sktest::cat({file, after});
    const FmReader r = fmr_memory(m.data(), m.size(), 512);
    TextScan s{};
    EXPECT_EQ(text_scan(&r, 0, kind, limit, 2, &s), 0);
    return s;
}

TEST(TextTest, KindsByTheirFirstBytes) {
    struct Case {
        std::string head;
        int32_t kind;
        uint32_t score;
    };
    const Case cases[] = {
        {"<?xml version=\"1.0\"?>\n<a/>", kTextXml, 0x400040},
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC>", kTextPlist, 0x400040},
        {"%!PS-Adobe-3.0\n", kTextPostScript, 0x200020},
        {"{\\rtf1\\ansi x}", kTextRtf, 0x280028},
        {"<!DOCTYPE html >", kTextHtml, 0x300030},
        {"<!DOCTYPE html>\n<html lang=\"en\">", kTextHtml, 0x300030},
        {"<!doctype HTML>\n<html>", kTextHtml, 0x300030},
        {"<HTML>", kTextHtml, 0x300030},
        {lines(30), kTextPlain, 0x100010},
    };
    for (const Case &c : cases) {
        int32_t kind = -1;
        const Bytes b = text(c.head);
        EXPECT_EQ(text_test(b.data(), int32_t(b.size()), &kAll, false, false, &kind), c.score)
            << c.head;
        EXPECT_EQ(kind, c.kind) << c.head;
    }
    int32_t kind = -1;
    // A mail header is left to the mail modules.
    const Bytes mail = text("Return-Path: <a@b>\nSubject: x\n\n" + lines(20));
    EXPECT_EQ(text_test(mail.data(), int32_t(mail.size()), &kAll, false, false, &kind), 0u);
    // Disabled kinds, unless classifying; sector mode has no character score.
    TextConfig off = kAll;
    off.enabled[kTextPostScript] = off.enabled[kTextPlain] = 0;
    const Bytes ps = text("%!PS-Adobe-3.0\n" + lines(20));
    EXPECT_EQ(text_test(ps.data(), int32_t(ps.size()), &off, false, false, &kind) & 0xFFFF, 0u);
    EXPECT_EQ(text_test(ps.data(), int32_t(ps.size()), &off, true, false, &kind), 0x200020u);
    const Bytes plain = text(lines(30));
    EXPECT_EQ(text_test(plain.data(), int32_t(plain.size()), &kAll, true, true, &kind) & 0xFFFF,
              0u);
    // Binary data: bad bytes end the score.
    Bytes bin(512);
    for (size_t i = 0; i < bin.size(); ++i) bin[i] = uint8_t(i * 131 + 7);
    EXPECT_EQ(text_test(bin.data(), 512, &kAll, false, false, &kind) & 0xFFFF, 0u);
    EXPECT_EQ(text_char_class(0), -1);
    EXPECT_EQ(text_char_class(27), 0);
    EXPECT_EQ(text_char_class('\n'), 1);
    EXPECT_EQ(text_char_class(0xC3), -1);
}

TEST(TextScan, MarkerKindsEndAfterTheirMarkerAndWhitespace) {
    const std::string plist = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC>\n<plist><dict/>" +
                              lines(20) + "</PLIST>\n\n";
    TextScan s = scan(text(plist), kTextPlist);
    EXPECT_EQ(s.end, int64_t(plist.size()));
    EXPECT_EQ(s.flags, uint32_t(SPAN_END_FOUND));
    // The same followed by more text: the marker still ends it.
    s = scan(text(plist), kTextPlist, text(lines(10)));
    EXPECT_EQ(s.end, int64_t(plist.size()));
    // The marker's last byte at every position of a piece, CRLF after it.
    for (size_t pad = 0; pad < 64; pad += 7) {
        const std::string html = "<html>" + std::string(pad, 'x') + "</html>\r\n";
        s = scan(text(html), kTextHtml);
        EXPECT_EQ(s.end, int64_t(html.size())) << pad;
    }
    // The end comment quoted inside a procedure does not end the file.
    const std::string ps =
        "%!PS-Adobe-3.0\n" + lines(10) + "currentfile 1(%%EOF)/SubFileDecode filter\n%%EOF\n";
    EXPECT_EQ(scan(text(ps), kTextPostScript).end, int64_t(ps.size()));
    // Without its marker: ended by the bad run, still damaged.
    const std::string open = "<?xml version=\"1.0\"?>\n<plist>" + lines(10);
    s = scan(text(open), kTextPlist);
    EXPECT_EQ(s.end, int64_t(open.size()));
    EXPECT_EQ(s.flags, uint32_t(SPAN_DAMAGED));
    // Reaching the bound: cut there, damaged.
    s = scan(text(open), kTextPlist, text(lines(100)), 300);
    EXPECT_EQ(s.end, 300);
    EXPECT_EQ(s.flags, uint32_t(SPAN_DAMAGED));
}

TEST(TextScan, BracesAndBadRuns) {
    const std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}} a \\} b \\{ c {\\b bold}\\\\}";
    TextScan s = scan(text(rtf + "\n"), kTextRtf);
    EXPECT_EQ(s.end, int64_t(rtf.size()));
    // Plain text and XML end at the first run of two bad bytes.
    const std::string plain = lines(40);
    EXPECT_EQ(scan(text(plain), kTextPlain).end, int64_t(plain.size()));
    // A single bad byte, and a bad byte after ESC, do not end it.
    const std::string inner = lines(5) + "\x01" + "x" + "\x1b\x02" + "y" + lines(5);
    EXPECT_EQ(scan(text(inner), kTextXml).end, int64_t(inner.size()));
    // Split by binary data: cut at the gap.
    Bytes gap(4096);
    for (size_t i = 0; i < gap.size(); ++i) gap[i] = uint8_t(0x80 + i % 100);
    EXPECT_EQ(scan(text(plain), kTextPlain, sktest::cat({gap, text(plain)})).end,
              int64_t(plain.size()));
    // The medium ends in the text.
    EXPECT_EQ(scan(text(plain), kTextPlain, {}).end, int64_t(plain.size()));
}

}  // namespace
