#include "engine/foundation/u8string/u8string.h"
#include "tests/engine/foundation/u8string/thrown.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using quorbit::u8string;
using u8test::thrown;

namespace {

const char *const hello = "h\xC3\xA9llo";  // h, U+00E9, l, l, o
const char *const acute = "\xCC\x81";      // U+0301

u8string from_cps(std::u32string cps) {
    return u8string(cps);
}

}  // namespace

TEST(U8StringEdit, EditingTable) {
    struct Case {
        const char *name;
        const char *start;
        std::function<void(u8string &)> edit;
        std::string bytes;  // the result, when no exception is expected
        size_t length;
        std::string error;
    };
    const Case cases[] = {
        {"erase 1..end", hello, [](u8string &s) { s.erase(1); }, "h", 1, "ok"},
        {"erase 1,2", hello, [](u8string &s) { s.erase(1, 2); }, "hlo", 3, "ok"},
        {"erase past end count", hello, [](u8string &s) { s.erase(3, 100); }, "h\xC3\xA9l", 3,
         "ok"},
        {"erase at 10", hello, [](u8string &s) { s.erase(10); }, "", 0, "not_enough_room"},
        {"insert at 6", hello, [](u8string &s) { s.insert(6, u8string("x")); }, "", 0,
         "out_of_range:u8string insert"},
        {"insert at 5 appends", hello, [](u8string &s) { s.insert(5, u8string("x")); },
         "h\xC3\xA9llox", 6, "ok"},
        {"insert at 1", hello, [](u8string &s) { s.insert(1, u8string("\xC3\xBC")); },
         "h\xC3\xBC\xC3\xA9llo", 6, "ok"},
        {"insert mark joins", "ae", [](u8string &s) { s.insert(2, from_cps({0x301})); },
         "a\xC3\xA9", 2, "ok"},
        {"append mark joins", "e", [](u8string &s) { s.append(from_cps({0x301})); }, "\xC3\xA9", 1,
         "ok"},
        {"append ascii", "ab", [](u8string &s) { s.append(u8string("cd")); }, "abcd", 4, "ok"},
        {"append self", hello, [](u8string &s) { s.append(s); }, "h\xC3\xA9lloh\xC3\xA9llo", 10,
         "ok"},
        {"replace last by mark", "ab", [](u8string &s) { s.replace(1, 1, from_cps({0x301})); },
         std::string("a") + acute, 2, "ok"},
        {"replace at end appends", "\xC3\xA9\xC3\xA9",
         [](u8string &s) { s.replace(2, 1, u8string("z")); }, "\xC3\xA9\xC3\xA9z", 3, "ok"},
        {"replace middle", hello, [](u8string &s) { s.replace(1, 3, u8string("\xE2\x82\xAC")); },
         "h\xE2\x82\xACo", 3, "ok"},
        {"replace past end", hello, [](u8string &s) { s.replace(6, 1, u8string("x")); }, "", 0,
         "out_of_range:u8string replace"},
        {"replace count -1", hello,
         [](u8string &s) { s.replace(2, u8string::npos, u8string("!")); }, "h\xC3\xA9!", 3, "ok"},
        {"push_back e9", "ab", [](u8string &s) { s.push_back(0xE9); }, "ab\xC3\xA9", 3, "ok"},
        {"push_back mark", "e", [](u8string &s) { s.push_back(0x301); }, "\xC3\xA9", 1, "ok"},
        {"push_back bad", "e", [](u8string &s) { s.push_back(0x110000); }, "", 0,
         "invalid_code_point:1114112"},
        {"pop_back one", "x", [](u8string &s) { s.pop_back(); }, "", 0, "ok"},
        {"pop_back a-e9", "a\xC3\xA9", [](u8string &s) { s.pop_back(); }, "a", 1, "ok"},
        {"pop_back 4-byte", "a\xF0\x9F\x98\x80", [](u8string &s) { s.pop_back(); }, "a", 1, "ok"},
        {"pop_back ascii tail", hello, [](u8string &s) { s.pop_back(); }, "h\xC3\xA9ll", 4, "ok"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        u8string s(c.start);
        EXPECT_EQ(thrown([&] { c.edit(s); }), c.error);
        if (c.error != "ok") continue;
        EXPECT_EQ(s.str(), c.bytes);
        EXPECT_EQ(s.length(), c.length);
        // The ASCII flag never claims ASCII for a text that is not.
        if (s.is_ascii()) {
            EXPECT_TRUE(u8string::ascii_prefix(s.str()));
        }
    }
}

TEST(U8StringEdit, AsciiFlagAndCount) {
    u8string s("ab");
    s.push_back(0x41);
    EXPECT_TRUE(s.is_ascii());
    EXPECT_EQ(s.length(), 3u);
    s.push_back(0xE9);
    EXPECT_FALSE(s.is_ascii());
    EXPECT_EQ(s.length(), 4u);

    u8string one("\xC3\xA9");
    one.pop_back();
    EXPECT_TRUE(one.empty());
    EXPECT_TRUE(one.is_ascii());

    // An edit on the code-point path drops the flag even when the result is ASCII.
    u8string mixed(hello);
    mixed.replace(1, 1, u8string("e"));
    EXPECT_EQ(mixed.str(), "hello");
    EXPECT_FALSE(mixed.is_ascii());
    EXPECT_EQ(mixed.find(u8string("llo")), 2u);
}

TEST(U8StringEdit, Substrings) {
    const u8string s(hello);
    struct Case {
        size_t pos, count;
        std::string bytes;
        size_t length;
    };
    const Case cases[] = {
        {1, 100, "\xC3\xA9llo", 4},   {5, 1, "", 0}, {9, 1, "", 0}, {0, 2, "h\xC3\xA9", 2},
        {3, u8string::npos, "lo", 2},
    };
    for (const Case &c : cases) {
        const u8string sub = s.substr(c.pos, c.count);
        EXPECT_EQ(sub.str(), c.bytes) << c.pos;
        EXPECT_EQ(sub.length(), c.length) << c.pos;
        EXPECT_EQ(sub.is_ascii(), u8string::ascii_prefix(c.bytes)) << c.pos;
    }
    EXPECT_EQ(u8string("abcdef").substr(2, 3).str(), "cde");
    EXPECT_TRUE(u8string("abcdef").substr(2, 3).is_ascii());
}

TEST(U8StringEdit, IteratorEdits) {
    u8string s("ae");
    auto at = s.insert(s.end(), 0x301);  // joins the e
    EXPECT_EQ(s.str(), "a\xC3\xA9");
    EXPECT_EQ(at.index(), 1);
    EXPECT_EQ(*at, 0xE9u);

    u8string front("bc");
    const u8string mark = from_cps({0x301});
    at = front.insert(front.begin(), mark.begin(), mark.end());
    EXPECT_EQ(at.index(), 0);
    EXPECT_EQ(front.length(), 3u);

    u8string word(hello);
    auto first = word.begin();
    ++first;
    auto last = first;
    ++last;
    ++last;
    at = word.erase(first, last);
    EXPECT_EQ(word.str(), "hlo");
    EXPECT_EQ(*at, uint32_t('l'));
    EXPECT_EQ(at.index(), 1);

    u8string ascii("abc");
    at = ascii.insert(++ascii.begin(), 'X');
    EXPECT_EQ(ascii.str(), "aXbc");
    EXPECT_TRUE(ascii.is_ascii());
    EXPECT_EQ(*at, uint32_t('X'));

    const u8string source("\xC3\xBC\xC3\xB6\xC3\xA4");
    u8string target("[--]");
    auto t1 = ++target.begin();
    auto t2 = t1;
    ++t2;
    ++t2;
    auto s1 = ++source.begin();
    target.replace(t1, t2, s1, source.end());
    EXPECT_EQ(target.str(), "[\xC3\xB6\xC3\xA4]");
    EXPECT_FALSE(target.is_ascii());

    u8string other("xyz");
    EXPECT_EQ(thrown([&] { other.insert(other.begin(), source.begin(), other.end()); }),
              "logic_error:Comparing utf-8 iterators defined with different ranges");
    // An iterator of another string (or of this one before an edit) is refused.
    EXPECT_EQ(thrown([&] { other.erase(source.begin(), source.end()); }),
              "logic_error:Comparing utf-8 iterators defined with different ranges");
    auto stale = other.begin();
    other.append(u8string(std::string(64, 'q')));
    EXPECT_EQ(thrown([&] { other.replace(stale, other.end(), u8string("x")); }),
              "logic_error:Comparing utf-8 iterators defined with different ranges");
}

TEST(U8StringEdit, SearchTable) {
    enum Op { Find, RFind, FirstOf, LastOf };
    struct Case {
        const char *hay;
        Op op;
        const char *needle;
        size_t pos;
        size_t expected;
    };
    const size_t npos = u8string::npos;
    const char *const mixed = "a\xC3\xB1o-a\xC3\xB1o";  // a ñ o - a ñ o
    const Case cases[] = {
        {mixed, Find, "\xC3\xB1o", 0, 1},
        {mixed, Find, "\xC3\xB1o", 2, 5},
        {mixed, Find, "o", 3, 6},
        {mixed, Find, "zz", 0, npos},
        {mixed, Find, "", 3, 3},
        {mixed, Find, "", 7, npos},
        {mixed, Find, "", 20, npos},
        {mixed, RFind, "\xC3\xB1o", npos, 5},
        {mixed, RFind, "\xC3\xB1o", 4, 1},
        {mixed, RFind, "a", 0, 0},
        {mixed, RFind, "", 3, npos},
        {mixed, FirstOf, "o-", 0, 2},
        {mixed, FirstOf, "\xC3\xB1", 2, 5},
        {mixed, FirstOf, "", 0, npos},
        {mixed, FirstOf, "a", 7, npos},
        {mixed, LastOf, "\xC3\xB1", npos, 5},
        {mixed, LastOf, "\xC3\xB1", 4, 1},
        {mixed, LastOf, "xy", npos, npos},
        {"", RFind, "\xC3\xB1", npos, npos},
        // Both ASCII: byte-string semantics.
        {"abcabc", Find, "bc", 2, 4},
        {"abcabc", Find, "", 2, 2},
        {"abcabc", Find, "a", 9, npos},
        {"abcabc", RFind, "bc", 3, 1},
        {"abcabc", FirstOf, "cb", 2, 2},
        {"abcabc", LastOf, "ab", npos, 4},
        // Needles given as bytes are checked and normalised first.
        {"caf\xC3\xA9", Find, "\xC3\x28", 0, npos},
        {"caf\xC3\xA9", Find, "e\xCC\x81", 0, 3},
        {"caf\xC3\xA9", RFind, "\xC3\x28", npos, npos},
        {"caf\xC3\xA9", FirstOf, "\xFF", 0, npos},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.hay) + " / " + c.needle + " op " + std::to_string(c.op) +
                     " pos " + std::to_string(c.pos));
        const u8string hay(c.hay);
        const std::string bytes(c.needle);
        // Invalid needles exist only as bytes.
        const bool valid = u8string::is_valid_utf8(bytes);
        const u8string needle = valid ? u8string(bytes) : u8string();
        switch (c.op) {
            case Find:
                if (valid) {
                    EXPECT_EQ(hay.find(needle, c.pos), c.expected);
                }
                EXPECT_EQ(hay.find(bytes, c.pos), c.expected);
                EXPECT_EQ(hay.find(c.needle, c.pos), c.expected);
                break;
            case RFind:
                if (valid) {
                    EXPECT_EQ(hay.rfind(needle, c.pos), c.expected);
                }
                EXPECT_EQ(hay.rfind(bytes, c.pos), c.expected);
                break;
            case FirstOf:
                if (valid) {
                    EXPECT_EQ(hay.find_first_of(needle, c.pos), c.expected);
                }
                EXPECT_EQ(hay.find_first_of(bytes, c.pos), c.expected);
                break;
            case LastOf:
                if (valid) {
                    EXPECT_EQ(hay.find_last_of(needle, c.pos), c.expected);
                }
                EXPECT_EQ(hay.find_last_of(c.needle, c.pos), c.expected);
                break;
        }
    }
}

TEST(U8StringEdit, SearchForCodePoints) {
    // c, a, f, e, U+0301: the replacement leaves the accent decomposed.
    u8string cafe("cafe!");
    cafe.replace(4, 1, from_cps({0x301}));
    ASSERT_EQ(cafe.str(), std::string("cafe") + acute);
    ASSERT_EQ(cafe.length(), 5u);
    EXPECT_EQ(cafe.find(uint32_t(0xE9)), 3u);  // canonically equivalent spelling
    EXPECT_EQ(cafe.rfind(uint32_t(0xE9)), 3u);
    EXPECT_EQ(cafe.find_first_of(uint32_t(0xE9)), 3u);
    EXPECT_EQ(cafe.find(u8string("\xC3\xA9")), u8string::npos);  // exact code points only
    EXPECT_EQ(cafe.find(uint32_t('e')), 3u);
    EXPECT_EQ(cafe.find(uint32_t(0x301)), 4u);
    EXPECT_EQ(cafe.find(uint32_t('c'), 1), u8string::npos);

    const u8string s("\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(s.find(uint32_t(0xE9)), 0u);
    EXPECT_EQ(s.find(uint32_t(0xE9), 1), 2u);
    EXPECT_EQ(s.rfind(uint32_t(0xE9)), 2u);
    EXPECT_EQ(s.rfind(uint32_t(0xE9), 1), 0u);
    EXPECT_EQ(s.find_last_of(uint32_t('t')), 1u);
    EXPECT_EQ(s.find(uint32_t('e')), u8string::npos);

    const u8string abc("ABC");
    EXPECT_EQ(abc.find(uint32_t(0x141)), u8string::npos);
    EXPECT_EQ(abc.find(uint32_t('C')), 2u);
    EXPECT_EQ(abc.rfind(uint32_t('A')), 0u);
    EXPECT_EQ(u8string().rfind(uint32_t(0xE9)), u8string::npos);
}
