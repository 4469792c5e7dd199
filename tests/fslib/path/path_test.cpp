#include "fslib/path/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quorbit::u8string;
using VX::FS::PathStyle;

std::vector<std::string> texts(const std::vector<u8string>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.push_back(p.str());
  return out;
}

TEST(PathUtilities, SplitPath) {
  struct Case {
    const char* path;
    PathStyle style;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"/usr/bin/", PathStyle::POSIX, {"/", "usr", "bin"}},
      {"usr//bin", PathStyle::POSIX, {"usr", "bin"}},
      {"/", PathStyle::POSIX, {"/"}},
      {"//a", PathStyle::POSIX, {"/", "a"}},
      {"", PathStyle::POSIX, {}},
      {"/usr/bin/", PathStyle::Default, {"/", "usr", "bin"}},
      {"/Users/Zoë/Café", PathStyle::POSIX, {"/", "Users", "Zoë", "Café"}},
      {R"(C:\dir\file)", PathStyle::Windows, {R"(C:\)", "dir", "file"}},
      {R"(\\?\C:\dir)", PathStyle::Windows, {R"(\\?\C:\)", "dir"}},
      {R"(\\.\d:)", PathStyle::Windows, {R"(\\.\d:\)"}},
      {R"(\\server\share)", PathStyle::Windows, {R"(\\server)", "share"}},
      {R"(\dir)", PathStyle::Windows, {"dir"}},
      {"C:dir", PathStyle::Windows, {R"(C:dir\)"}},
      {R"(\\?\)", PathStyle::Windows, {}},
      {R"(É:\x)", PathStyle::Windows, {"É:", "x"}},
      {"a/b", PathStyle::Windows, {"a/b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(texts(VX::FS::splitPath(u8string(c.path), c.style)), c.parts);
  }
}

TEST(PathUtilities, LastPathComponent) {
  struct Case {
    const char* path;
    PathStyle style;
    const char* last;
  };
  const Case cases[] = {
      {"/", PathStyle::POSIX, "/"},
      {"a/b/", PathStyle::POSIX, "b"},
      {"", PathStyle::POSIX, ""},
      {"/Volumes/Disk/Bücher", PathStyle::Default, "Bücher"},
      {R"(C:\)", PathStyle::Windows, R"(C:\)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(VX::FS::lastPathComponent(u8string(c.path), c.style).str(), c.last);
  }
}

TEST(PathUtilities, AppendAndJoin) {
  struct Case {
    const char* path;
    const char* component;
    PathStyle style;
    const char* joined;
  };
  const Case cases[] = {
      {"a", "b", PathStyle::POSIX, "a/b"},
      {"a/", "b", PathStyle::POSIX, "a/b"},
      {"a", "/b", PathStyle::POSIX, "a/b"},
      {"a/", "/b", PathStyle::POSIX, "a//b"},
      {"", "b", PathStyle::POSIX, "b"},
      {"a", "", PathStyle::POSIX, "a"},
      {"", "", PathStyle::POSIX, ""},
      {"a", "b", PathStyle::Default, "a/b"},
      {"é", "ü", PathStyle::POSIX, "é/ü"},
      {"C:", "dir", PathStyle::Windows, R"(C:\dir)"},
      {R"(C:\)", "dir", PathStyle::Windows, R"(C:\dir)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " + " + c.component);
    u8string path(c.path);
    VX::FS::appendPathComponent(path, u8string(c.component), c.style);
    EXPECT_EQ(path.str(), c.joined);
    if (c.style != PathStyle::Windows) {
      EXPECT_EQ(VX::FS::joinPaths(u8string(c.path), u8string(c.component)).str(), c.joined);
    }
  }
}

TEST(PathUtilities, SeparatorTurnsDefaultIntoPosix) {
  PathStyle style = PathStyle::Default;
  EXPECT_EQ(VX::FS::pathSeparator(style).str(), "/");
  EXPECT_EQ(style, PathStyle::POSIX);
  style = PathStyle::Windows;
  EXPECT_EQ(VX::FS::pathSeparator(style).str(), "\\");
  style = static_cast<PathStyle>(7);
  EXPECT_EQ(VX::FS::pathSeparator(style).str(), "/");
}

TEST(PathUtilities, WindowsPrefixesAndDrivePaths) {
  struct Case {
    const char* path;
    const char* prefix;
    bool prefixedDrive;
  };
  const Case cases[] = {
      {R"(\\?\C:\dir)", R"(\\?\)", true},
      {R"(\\.\z:)", R"(\\.\)", true},
      {R"(\\?\C)", R"(\\?\)", false},
      {R"(\\C:)", R"(\\)", false},
      {R"(\\?\É:)", R"(\\?\)", false},
      {R"(\\?\1:)", R"(\\?\)", false},
      {R"(\dir)", "", false},
      {"C:", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(VX::FS::windowsPathPrefix(u8string(c.path)).str(), c.prefix);
    EXPECT_EQ(VX::FS::isPrefixedDrivePath(u8string(c.path)), c.prefixedDrive);
  }
}

}  // namespace
