#include "engine/foundation/u8string/u8string.h"
#include "tests/engine/foundation/u8string/thrown.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

using quorbit::u8string;
using u8test::thrown;

TEST(U8String, TextConstructionValidatesAndNormalises) {
    struct Case {
        std::string in;
        std::string bytes;  // expected stored bytes, when it succeeds
        size_t length;
        bool ascii;
        std::string error;
    };
    const Case cases[] = {
        {"", "", 0, true, "ok"},
        {"abc", "abc", 3, true, "ok"},
        {"h\xC3\xA9llo", "h\xC3\xA9llo", 5, false, "ok"},
        {"e\xCC\x81", "\xC3\xA9", 1, false, "ok"},    // e + U+0301 -> U+00E9
        {"xA\xCC\x8A", "x\xC3\x85", 2, false, "ok"},  // A + ring above -> U+00C5
        // Conjoining jamo have no combining class but compose all the same.
        {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80", 1, false, "ok"},
        {"\xC3\x28", "", 0, false, "invalid_utf8:195"},
        {"a\xC3", "", 0, false, "invalid_utf8:195"},           // truncated at the end
        {"\xC0\xAF", "", 0, false, "invalid_utf8:192"},        // overlong '/'
        {"ok\xED\xA0\x80", "", 0, false, "invalid_utf8:237"},  // encoded surrogate
        {"\xFF", "", 0, false, "invalid_utf8:255"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(thrown([&] { u8string s(c.in); }), c.error);
        if (c.error != "ok") continue;
        const u8string s(c.in);
        EXPECT_EQ(s.str(), c.bytes);
        EXPECT_EQ(s.length(), c.length);
        EXPECT_EQ(s.is_ascii(), c.ascii);
        u8string assigned;
        assigned = c.in;
        EXPECT_EQ(assigned.str(), c.bytes);
    }
    EXPECT_EQ(thrown([] { u8string s(static_cast<const char *>(nullptr)); }),
              "invalid_argument:u8string NULL");
    EXPECT_EQ(u8string("abcdef", 3).str(), "abc");
    EXPECT_EQ(u8string(std::string("a\0b", 3)).length(), 3u);  // an explicit length keeps NULs
}

TEST(U8String, RawRangesAreTakenAsTheyAre) {
    const std::string bad = "\xC3\x28";
    const u8string raw(bad.begin(), bad.end());
    EXPECT_EQ(raw.str(), bad);
    EXPECT_FALSE(raw.is_ascii());
    EXPECT_EQ(thrown([&] { raw.length(); }), "invalid_utf8:195");
    EXPECT_EQ(thrown([&] { raw.to_u32string(); }), "invalid_utf8:195");

    // A truncated sequence at the very end must not be read past.
    const std::string cut = "ab\xE2\x82";
    const u8string tail(cut.begin(), cut.end());
    EXPECT_EQ(thrown([&] { tail.to_u16string(); }), "invalid_utf8:226");

    const u8string word("h\xC3\xA9llo");
    auto first = word.begin();
    ++first;
    auto last = first;
    ++last;
    ++last;
    const u8string middle(first, last);
    EXPECT_EQ(middle.str(), "\xC3\xA9l");
    const u8string other("xyz");
    EXPECT_EQ(thrown([&] { u8string s(word.begin(), other.end()); }),
              "logic_error:Comparing utf-8 iterators defined with different ranges");

    const u8string adopted(std::string("plain"), -1, false);
    EXPECT_TRUE(adopted.is_ascii());
    EXPECT_EQ(adopted.length(), 5u);
}

TEST(U8String, WideConstruction) {
    struct Case {
        std::u16string in;
        std::string bytes;
        std::string error;
    };
    const Case cases[] = {
        {u"abc", "abc", "ok"},
        {std::u16string{u'e', 0x0301}, "\xC3\xA9", "ok"},
        {std::u16string{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", "ok"},
        {std::u16string{0xD800, 0x0041}, "", "invalid_utf16:65"},
        {std::u16string{0xDC00}, "", "invalid_utf16:56320"},
        {std::u16string{u'a', 0xD800}, "", "invalid_utf16:55296"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes + "/" + c.error);
        EXPECT_EQ(thrown([&] { u8string s(c.in); }), c.error);
        EXPECT_EQ(thrown([&] { u8string s(c.in.c_str()); }), c.error);
        if (c.error != "ok") continue;
        const u8string s(c.in);
        EXPECT_EQ(s.str(), c.bytes);
        EXPECT_FALSE(s.is_ascii());  // wide input always takes the code-point paths
        EXPECT_EQ(u8string(c.bytes).to_u16string(), u8string(c.in).to_u16string());
    }
    u8string assigned("old");
    assigned = std::u16string(u"new\u00e9");
    EXPECT_EQ(assigned.str(), "new\xC3\xA9");
    EXPECT_EQ(assigned.to_u16string(), std::u16string(u"new\u00e9"));

    struct Case32 {
        std::u32string in;
        std::string bytes;
        std::string error;
    };
    const Case32 cases32[] = {
        {U"/", "/", "ok"},
        {std::u32string{U'e', 0x0301}, "\xC3\xA9", "ok"},
        {std::u32string{0x10FFFF}, "\xF4\x8F\xBF\xBF", "ok"},
        {std::u32string{0x110000}, "", "invalid_code_point:1114112"},
        {std::u32string{U'a', 0xD800}, "", "invalid_code_point:55296"},
    };
    for (const Case32 &c : cases32) {
        SCOPED_TRACE(c.bytes + "/" + c.error);
        EXPECT_EQ(thrown([&] { u8string s(c.in); }), c.error);
        if (c.error != "ok") continue;
        EXPECT_EQ(u8string(c.in).str(), c.bytes);
        EXPECT_EQ(u8string(c.in.c_str()).to_u32string(), u8string(c.bytes).to_u32string());
    }
    EXPECT_EQ(thrown([] { u8string s(static_cast<const char16_t *>(nullptr)); }),
              "invalid_argument:u8string NULL");
    EXPECT_EQ(thrown([] { u8string s(static_cast<const char32_t *>(nullptr)); }),
              "invalid_argument:u8string NULL");
    const char32_t two[] = {U'.', U'_', U'x'};
    EXPECT_EQ(u8string(two, 2).str(), "._");
}

TEST(U8String, ElementAccessAndIterators) {
    const u8string s("h\xC3\xA9llo");
    const uint32_t expected[] = {'h', 0xE9, 'l', 'l', 'o'};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(s.at(i), expected[i]) << i;
    EXPECT_EQ(s.at(5), 0xFFFFFFFFu);
    EXPECT_EQ(s.at(static_cast<size_t>(-1)), 0xFFFFFFFFu);
    EXPECT_EQ(u8string("abc").at(3), 0xFFFFFFFFu);

    std::vector<uint32_t> forward, backward;
    for (auto it = s.begin(); it != s.end(); ++it) forward.push_back(*it);
    for (auto it = s.end(); it != s.begin();) backward.insert(backward.begin(), *--it);
    EXPECT_EQ(forward, std::vector<uint32_t>(expected, expected + 5));
    EXPECT_EQ(backward, forward);
    auto it = s.begin();
    ++it;
    ++it;
    EXPECT_EQ(it.index(), 2);
    EXPECT_EQ(it.base() - s.c_str(), 3);

    EXPECT_EQ(thrown([&] {
                  auto e = s.end();
                  ++e;
              }),
              "not_enough_room");
    EXPECT_EQ(thrown([&] {
                  auto b = s.begin();
                  --b;
              }),
              "not_enough_room");
    EXPECT_EQ(thrown([&] { u8string::iterator(s.c_str() + 9, s.c_str(), s.c_str() + 6, 0); }),
              "out_of_range:Invalid utf-8 iterator position");
    const u8string other("h\xC3\xA9llo");
    EXPECT_EQ(thrown([&] { (void)(s.begin() == other.begin()); }),
              "logic_error:Comparing utf-8 iterators defined with different ranges");
}

TEST(U8String, Comparison) {
    struct Case {
        const char *a, *b;
        int ignore_case;
        int sign;
    };
    const Case cases[] = {
        {"abc", "abd", 0, -1},
        {"abc", "abc", 0, 0},
        {"ab", "abc", 1, -1},
        {"abc", "ab", 1, 1},
        {"ABC", "abc", 1, 0},
        {"ABC", "abc", 0, -1},
        {"Stra\xC3\x9F"
         "e",
         "STRASSE", 1, 1},  // sharp s folds to two code points
        {"\xC3\x84rger", "\xC3\xA4RGER", 1, 0},
        {"\xC3\x84rger", "\xC3\xA4RGER", 0, -1},
        {"\xC3\xA9", "e\xCC\x81", 0, 0},  // both held precomposed
        {"\xC3\xA9", "e", 0, 1},
        {"", "", 1, 0},
        {"", "\xC3\xA9", 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int r = u8string(c.a).compare(u8string(c.b), c.ignore_case);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
    // Parts of strings, in code points; both the ASCII and the code-point path.
    const u8string path("/Users/\xC3\xA9t\xC3\xA9/Documents");
    EXPECT_EQ(path.compare(0, 7, u8string("/Users/")), 0);
    EXPECT_EQ(path.compare(7, 4, u8string("\xC3\xA9t\xC3\xA9/")), 0);
    EXPECT_EQ(path.compare(11, u8string::npos, u8string("DOCUMENTS"), 1), 0);
    EXPECT_EQ(path.compare(11, 100, u8string("xxDocuments"), 2, 9), 0);
    EXPECT_EQ(u8string("abcd").compare(1, 2, u8string("bc")), 0);
    EXPECT_EQ(thrown([&] { path.compare(40, 1, u8string("x")); }), "not_enough_room");
    EXPECT_EQ(thrown([&] { u8string("ab").compare(3, 1, u8string("x")); }).rfind("out_of_range", 0),
              0u);

    EXPECT_TRUE(u8string("e\xCC\x81t\xC3\xA9") == u8string("\xC3\xA9t\xC3\xA9"));
    EXPECT_TRUE(u8string("abc") < u8string("abd"));
    EXPECT_TRUE(u8string("abc") != u8string("ABC"));
}

// One text, however it was spelled or built, is one string: equal, ordered
// alike and hashed alike (names go into hashed sets and sorted tables).
TEST(U8String, CanonicalSpellingsAreOneString) {
    struct Case {
        const char *what;
        u8string a, b;
    };
    const char16_t hangul16[] = {0xD55C, 0xAE00, 0};  // precomposed syllables
    const Case cases[] = {
        {"Hangul from jamo and from UTF-16",
         u8string("\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB\xE1\x84\x80\xE1\x85\xB3\xE1\x86\xAF"),
         u8string(std::u16string(hangul16))},
        {"angstrom sign and A with ring", u8string("\xE2\x84\xAB"), u8string("\xC3\x85")},
        {"ohm sign and omega", u8string("\xE2\x84\xA6"), u8string("\xCE\xA9")},
        {"marks in either order", u8string("a\xCC\xA3\xCC\x81"), u8string("a\xCC\x81\xCC\xA3")},
        {"Cyrillic with a mark", u8string("\xD0\x98\xCC\x86"), u8string("\xD0\x99")},
        {"kana with a voicing mark", u8string("\xE3\x82\xAB\xE3\x82\x99"), u8string("\xE3\x82\xAC")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a.compare(c.b), 0);
        EXPECT_TRUE(c.a == c.b);
        EXPECT_EQ(std::hash<u8string>()(c.a), std::hash<u8string>()(c.b));
        EXPECT_EQ(c.a.length(), c.b.length());
    }
    // Built piece by piece: a jamo vowel appended to a leading consonant joins it.
    u8string built("\xE1\x84\x92");
    built.append(u8string("\xE1\x85\xA1"));
    EXPECT_TRUE(built == u8string("\xED\x95\x98"));
}

TEST(U8String, CodePointHelpers) {
    struct Case {
        uint32_t a, b;
        int ignore_case;
        int result;
    };
    const Case cases[] = {
        {'a', 'b', 0, -1},
        {'b', 'a', 0, 1},
        {'A', 'a', 1, 0},
        {'A', 'a', 0, -1},
        {0xC9, 0xE9, 1, 0},
        {0xC9, 0xE9, 0, -1},
        {0xE9, 'e', 0, 1},
        {0xDF, 's', 1, 1},
        {0x212B, 0xC5, 0, 0},  // ANGSTROM SIGN is canonically A with ring
        {0xD800, 'a', 0, -1},
        {'a', 0x110000, 0, -1},
        {0x110000, 0x110000, 0, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(u8string::compare_code_points(c.a, c.b, c.ignore_case), c.result)
            << std::hex << c.a << " " << c.b << " " << c.ignore_case;

    EXPECT_EQ(u8string::to_lower(0xC9), 0xE9u);
    EXPECT_EQ(u8string::to_upper(0xE9), 0xC9u);
    EXPECT_EQ(u8string::to_upper('1'), uint32_t('1'));
    EXPECT_EQ(u8string::to_lower(0x3A3), 0x3C3u);

    bool ascii = false;
    EXPECT_TRUE(u8string::code_point_info('z', &ascii));
    EXPECT_TRUE(ascii);
    EXPECT_TRUE(u8string::code_point_info(0x10FFFF, &ascii));
    EXPECT_FALSE(ascii);
    EXPECT_FALSE(u8string::code_point_info(0xDFFF));
    EXPECT_FALSE(u8string::code_point_info(0x110000));

    int32_t out[u8string::decomp_max];
    ASSERT_EQ(u8string::decompose_code_point(0x1E69, out, u8string::opt_nfd),
              3);  // s, dot below, dot above
    EXPECT_EQ(out[0], 's');
    EXPECT_EQ(out[1], 0x323);
    EXPECT_EQ(out[2], 0x307);
    ASSERT_EQ(u8string::decompose_code_point(0xDF, out, u8string::opt_nfc_casefold), 2);
    EXPECT_EQ(out[0], 's');
    EXPECT_EQ(u8string("\xC3\xA9t\xC3\xA9").decomposed(), "e\xCC\x81te\xCC\x81");
}

TEST(U8String, ByteStringChecks) {
    struct Case {
        std::string text;
        bool valid, ascii;
    };
    const Case cases[] = {
        {"", true, true},           {"plain", true, true},        {"caf\xC3\xA9", true, false},
        {"\xC3\x28", false, false}, {"ab\xE2\x82", false, false}, {"\xED\xA0\x80", false, false},
    };
    for (const Case &c : cases) {
        bool ascii = !c.ascii;
        EXPECT_EQ(u8string::is_valid_utf8(c.text, ascii), c.valid) << c.text;
        EXPECT_EQ(ascii, c.ascii) << c.text;
        EXPECT_EQ(u8string::is_valid_utf8(c.text), c.valid) << c.text;
        bool flag = !c.ascii;
        EXPECT_EQ(u8string::is_valid_utf8(c.text.c_str(), &flag), c.valid) << c.text;
        EXPECT_EQ(flag, c.ascii) << c.text;
    }
    EXPECT_FALSE(u8string::is_valid_utf8(static_cast<const char *>(nullptr)));

    EXPECT_TRUE(u8string::has_bom("\xEF\xBB\xBFtext"));
    EXPECT_TRUE(u8string::has_bom("\xEF\xBB\xBF"));
    EXPECT_FALSE(u8string::has_bom("\xEF\xBB"));
    EXPECT_EQ(quorbit::u8string_bom.str(), "\xEF\xBB\xBF");
    EXPECT_EQ(quorbit::u8string_bom.length(), 1u);

    size_t stop = 99;
    EXPECT_TRUE(u8string::ascii_prefix("abc", &stop));
    EXPECT_EQ(stop, 3u);
    EXPECT_FALSE(u8string::ascii_prefix("ab\xC3\xA9z", &stop));
    EXPECT_EQ(stop, 2u);

    std::string out;
    u8string::normalized(out, "A\xCC\x8A", 0, u8string::opt_nfc);
    EXPECT_EQ(out, "\xC3\x85");
    u8string::normalized(out, "\xC3\x85", 0, u8string::opt_nfc_casefold);
    EXPECT_EQ(out, "\xC3\xA5");
    EXPECT_EQ(thrown([&] { u8string::normalized(out, "\xC3\x28", 2, u8string::opt_nfc); }),
              "invalid_utf8:195");
}

TEST(U8String, ValueSemantics) {
    u8string a("h\xC3\xA9");
    u8string b("xyz");
    a.swap(b);
    EXPECT_EQ(a.str(), "xyz");
    EXPECT_TRUE(a.is_ascii());
    EXPECT_EQ(b.length(), 2u);
    EXPECT_FALSE(b.is_ascii());

    u8string copy(b);
    EXPECT_EQ(copy.str(), b.str());
    EXPECT_EQ(copy.is_ascii(), b.is_ascii());
    u8string moved(std::move(copy));
    EXPECT_EQ(moved.length(), 2u);

    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_TRUE(moved.is_ascii());
    EXPECT_EQ(moved.length(), 0u);
    b.reset_length();
    EXPECT_EQ(b.length(), 2u);

    EXPECT_EQ(std::hash<u8string>()(u8string("name")), std::hash<std::string>()("name"));
    EXPECT_EQ(std::hash<u8string>()(u8string(std::string("ab\0cd", 5))),
              std::hash<std::string>()("ab"));
    std::unordered_set<u8string> set{u8string("e\xCC\x81"), u8string("\xC3\xA9")};
    EXPECT_EQ(set.size(), 1u);
}

TEST(U8String, LengthFilledFromSeveralThreads) {
    const u8string shared(std::string(2000, 'a') + "\xC3\xA9" + std::string(2000, 'b'));
    u8string s(shared);
    s.reset_length();
    const u8string &view = s;
    std::vector<size_t> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = view.length(); });
    for (auto &t : threads) t.join();
    for (size_t n : seen) EXPECT_EQ(n, 4001u);
}
