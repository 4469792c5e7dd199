#include "engine/media/gpt/vx_text.h"

#include <gtest/gtest.h>

namespace {

TEST(VxText, StringFromBytesInEachEncoding) {
    struct Case {
        const char *what;
        std::string bytes;
        int32_t encoding;
        int64_t length;  // -2: the bytes' own size
        std::string expect;
    };
    const Case cases[] = {
        {"UTF-16LE", std::string("H\0i\0", 4), VX::kTextUTF16LE, -2, "Hi"},
        {"UTF-16LE up to its NUL", std::string("H\0i\0\0\0x\0", 8), VX::kTextUTF16LE, -1, "Hi"},
        {"UTF-16LE, odd byte dropped", std::string("H\0i\0!", 5), VX::kTextUTF16LE, -2, "Hi"},
        {"UTF-16LE surrogate pair", std::string("\x3D\xD8\x00\xDE", 4), VX::kTextUTF16LE, -2,
         "\xF0\x9F\x98\x80"},
        // Lone surrogates cannot be converted: the empty text, never bytes
        // that are no UTF-8.
        {"UTF-16LE lone high surrogate",
         std::string("a\0\x00\xD8"
                     "b\0",
                     6),
         VX::kTextUTF16LE, -2, ""},
        {"UTF-16LE high surrogate last", std::string("a\0\x00\xD8", 4), VX::kTextUTF16LE, -2, ""},
        {"UTF-16LE lone low surrogate",
         std::string("\x00\xDC"
                     "a\0",
                     4),
         VX::kTextUTF16LE, -2, ""},
        {"UTF-16LE reversed pair", std::string("\x00\xDE\x3D\xD8", 4), VX::kTextUTF16LE, -2, ""},
        {"UTF-16BE lone high surrogate", std::string("\xD8\x00\0a", 4), VX::kTextUTF16BE, -2, ""},
        {"UTF-16BE", std::string("\0\xE9\0t\0\xE9", 6), VX::kTextUTF16BE, -2, "\xC3\xA9t\xC3\xA9"},
        {"Mac Roman", "\x8E\x74\x8E", VX::kTextMacRoman, -2, "\xC3\xA9t\xC3\xA9"},
        {"Mac Roman up to its NUL", std::string("ab\0c", 4), VX::kTextMacRoman, -1, "ab"},
        {"Latin-1", "\xE9t\xE9", VX::kTextLatin1, -2, "\xC3\xA9t\xC3\xA9"},
        {"an unknown encoding", "abc", 4, -2, ""},
        {"no bytes", "", VX::kTextLatin1, -2, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t length = c.length == -2 ? int64_t(c.bytes.size()) : c.length;
        EXPECT_EQ(VX::stringFromBytes(c.bytes.data(), c.encoding, length), c.expect);
    }
    EXPECT_EQ(VX::stringFromBytes(nullptr, VX::kTextLatin1, 3), "");
}

TEST(VxText, StringPrintf) {
    EXPECT_EQ(VX::stringPrintf("%s at LBA %llu", "header", 12345ull), "header at LBA 12345");
    EXPECT_EQ(VX::stringPrintf("%s", ""), "");
    const std::string big(5000, 'z');
    EXPECT_EQ(VX::stringPrintf("<%s>", big.c_str()), "<" + big + ">");
}

}  // namespace
