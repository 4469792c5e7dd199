#include "fslib/regex/regex.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <stdexcept>
#include <string>

namespace {

using quorbit::regex;
using quorbit::u8string;

constexpr int kPaths = quorbit::regex_path_options;  // 0x80000001

TEST(Regex, BadPatternsByKind) {
  struct Case {
    const char* pattern;
    int options;
    int kind;
    int code;
  };
  const Case cases[] = {
      {"a{3,1}", kPaths, 9, -202},
      {"a{3,1}", kPaths | quorbit::regex_extended, 9, -202},
      {"a\\{3,1\\}", kPaths | quorbit::regex_basic, 9, -202},
      {"[a", kPaths, 1, -103},
      {"[]", kPaths, 1, -102},
      {"(a", kPaths, 4, -117},
      {"a)", kPaths, 4, -116},
      {"a\\", kPaths, 2, -104},
      {"\\1", kPaths, 3, -208},
      {"[a-\\w]", kPaths, 7, -110},
      {"*a", kPaths, 9, -113},
      {"a{100001}", kPaths, 9, -201},
      {"[b-a]", kPaths, -1, -203},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    try {
      regex re(u8string(c.pattern), c.options);
      ADD_FAILURE() << "compiled";
    } catch (const quorbit::regex_error& e) {
      EXPECT_STREQ(e.what(), "regex error");
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.code(), c.code);
    }
  }
}

TEST(Regex, Searches) {
  struct Case {
    const char* pattern;
    int options;
    const char* subject;
    int flags;
    bool matches;
  };
  const Case cases[] = {
      {"/users/", kPaths, "/Users/Shared", 0, true},
      {"^/Users$", kPaths, "/Users/Shared", 0, false},
      {"/users/", 0, "/Users/Shared", 0, false},
      {"^$", kPaths, "", 0, false},
      {".*", kPaths, "", 0, false},
      {"café", kPaths, "/Users/CAFÉ/x", 0, true},
      {"^/private/var/vm/.*", kPaths, "/private/var/vm/sleepimage", 0, true},
      // Single line: ^ and $ hold only at the ends of the whole text.
      {"^b", kPaths, "a\nb", 0, false},
      {"^b", quorbit::regex_icase, "a\nb", 0, true},
      {"^a", kPaths, "abc", quorbit::regex_match_not_bol, false},
      {"c$", kPaths, "abc", quorbit::regex_match_not_eol, false},
      {"^a", kPaths, "abc", 3, true},
      {"a\\{2\\}", kPaths | quorbit::regex_basic, "xaay", 0, true},
      {"(ab)+$", kPaths | quorbit::regex_extended, "xabab", 0, true},
      {"a\\|b", kPaths | quorbit::regex_grep, "b", 0, true},
      // 0x200: grep syntax in the free-spacing form, blanks ignored.
      {"a b", kPaths | quorbit::regex_egrep, "xaby", 0, true},
      {"a b", kPaths | quorbit::regex_grep, "xaby", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject);
    regex re(u8string(c.pattern), c.options);
    EXPECT_EQ(quorbit::regex_search(u8string(c.subject), re, c.flags), c.matches);
  }
}

TEST(Regex, SearchOverARangeOfOneString) {
  regex re(u8string("^Shared"), kPaths);
  u8string path("/Users/Shared");
  auto from = path.begin();
  for (int i = 0; i < 7; ++i) ++from;
  EXPECT_TRUE(quorbit::regex_search_range(re, 0, from, path.end()));
  EXPECT_FALSE(quorbit::regex_search_range(re, 0, path.begin(), path.end()));
  EXPECT_FALSE(quorbit::regex_search_range(re, 0, path.end(), path.end()));
  u8string other("Shared");
  EXPECT_THROW(quorbit::regex_search_range(re, 0, path.begin(), other.end()), std::logic_error);
}

TEST(Regex, Encodings) {
  quorbit::compiled_regex compiled = nullptr;
  const char pattern[] = "x";
  for (int refused : {1, 4, -1}) {
    SCOPED_TRACE(refused);
    try {
      quorbit::regex_compile(&compiled, pattern, pattern + 1, kPaths, refused);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "regex encoding is not supported");
    }
    EXPECT_EQ(compiled, nullptr);
  }
  // "Ab" in UTF-16LE, searched in UTF-16LE text ignoring case.
  const char pat16[] = {'A', 0, 'b', 0};
  const char text16[] = {'x', 0, 'a', 0, 'B', 0};
  quorbit::regex_compile(&compiled, pat16, pat16 + sizeof pat16, kPaths, 2);
  ASSERT_NE(compiled, nullptr);
  EXPECT_TRUE(quorbit::regex_exec(compiled, text16, sizeof text16, 0));
  EXPECT_FALSE(quorbit::regex_exec(compiled, text16, 2, 0));
  quorbit::regex_free(compiled);
}

TEST(Regex, MovedRegexKeepsItsCompiledPattern) {
  regex first(u8string("/tmp/"), kPaths);
  regex second(std::move(first));
  EXPECT_EQ(first.compiled(), nullptr);
  EXPECT_FALSE(quorbit::regex_search(u8string("/tmp/x"), first));
  EXPECT_TRUE(quorbit::regex_search(u8string("/TMP/x"), second));
  EXPECT_EQ(second.pattern().str(), "/tmp/");
  EXPECT_EQ(second.options(), kPaths);
}

TEST(Regex, TheCLibraryPosixRegexStaysItsOwn) {
  regex re(u8string("a.c"), kPaths);
  ASSERT_TRUE(quorbit::regex_search(u8string("abc"), re));
  regex_t posix;
  ASSERT_EQ(regcomp(&posix, "^a[[:digit:]]+c$", REG_EXTENDED | REG_NOSUB), 0);
  EXPECT_EQ(regexec(&posix, "a123c", 0, nullptr, 0), 0);
  EXPECT_EQ(regexec(&posix, "abc", 0, nullptr, 0), REG_NOMATCH);
  regfree(&posix);
}

}  // namespace
