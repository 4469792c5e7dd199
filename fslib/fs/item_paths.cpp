// The real-path rules, parents, and the tests whether an item lies inside a
// folder or is a volume. Both separators are ASCII, which never occurs
// inside a UTF-8 sequence, so the text is cut as bytes and never
// re-normalised.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "fslib/fs/item.h"

namespace VX::FS {

using quorbit::u8string;

namespace {

bool isDriveLetter(uint32_t cp) {
  // Clearing bit 0x20 turns a lower-case ASCII letter into its capital: 0x61 becomes 0x41.
  const uint32_t upper = cp & ~uint32_t(0x20);
  return upper >= 'A' && upper <= 'Z';
}

char separatorOf(PathStyle style) { return style == PathStyle::Windows ? '\\' : '/'; }

// Bytes that are not UTF-8 cannot become a path, so the fallback stands in.
u8string fromSystem(const char* text, const u8string& fallback) {
  auto p = pathFromBytes(text);
  return p ? *p : fallback;
}

}  // namespace

std::optional<u8string> pathFromBytes(std::string_view bytes) {
  std::string s(bytes);
  if (!u8string::is_valid_utf8(s)) return std::nullopt;
  return u8string(s.begin(), s.end());
}

void appendRawComponent(u8string& path, const u8string& component) {
  if (component.empty()) return;
  std::string bytes = path.bytes();
  // A slash goes in only when neither side has one: "/a" and "b" give "/a/b", "/" and "b" give
  // "/b". An empty path takes the component as it is and stays relative.
  if (!bytes.empty() && bytes.back() != '/' && component.bytes().front() != '/') bytes += '/';
  bytes += component.bytes();
  path = u8string(bytes.begin(), bytes.end());
}

bool isRootPath(const u8string& path, PathStyle style) {
  if (style != PathStyle::Windows) return path.bytes() == "/";
  const size_t n = path.length();
  // "C:\" has 3 characters and the prefixed form "\\?\C:\" has 7; without the last separator
  // neither is a root.
  if (n == 3) return path.at(2) == '\\' && path.at(1) == ':' && isDriveLetter(path.at(0));
  const std::string& b = path.bytes();
  if (n == 7 && b.compare(0, 4, "\\\\?\\") == 0)
    return path.at(6) == '\\' && path.at(5) == ':' && isDriveLetter(path.at(4));
  return false;
}

// "/a/b/" becomes "/a", "/a" becomes "/", and a bare "a" becomes empty. A root stays as it is, so
// loops that climb must test for it.
void removeLastPathComponent(u8string& path, PathStyle style) {
  if (style == PathStyle::Default) style = PathStyle::POSIX;
  if (path.empty() || isRootPath(path, style)) return;
  const char sep = separatorOf(style);
  std::string b = path.bytes();
  if (b.back() == sep) b.pop_back();
  const size_t last = b.rfind(sep);
  if (last == std::string::npos) {
    b.clear();
  } else if (last == 0 && style == PathStyle::POSIX) {
    b.erase(1);
  } else {
    b.erase(last);
  }
  u8string result(b.begin(), b.end());
  // Cutting "C:\a" leaves "C:", which means the current folder of that drive, so the separator is
  // put back to give "C:\".
  if (style == PathStyle::Windows && ((result.length() == 2 && result.at(1) == ':') || isPrefixedDrivePath(result))) {
    b += '\\';
    result = u8string(b.begin(), b.end());
  }
  path = std::move(result);
}

// Resolves the longest part that exists and appends the rest. If /link leads to /data and "new" is
// missing, "/link/new/x" climbs to "/link" and comes back as "/data/new/x". Failures other than
// ENOENT return the path unchanged.
u8string resolveRealPath(const u8string& path) {
  if (char* real = realpath(path.c_str(), nullptr)) {
    u8string result = fromSystem(real, path);
    free(real);
    return result;
  }
  if (errno != ENOENT || isRootPath(path, PathStyle::Default)) return path;
  u8string parent = path;
  removeLastPathComponent(parent, PathStyle::Default);
  if (!parent.empty()) {
    u8string result = resolveRealPath(parent);
    appendRawComponent(result, lastPathComponent(path, PathStyle::Default));
    return result;
  }
  // Only a single relative name gets here, as its parent is empty; it is placed below the working
  // folder.
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) return path;
  u8string result = fromSystem(cwd, u8string());
  free(cwd);
  if (result.empty()) return path;
  appendRawComponent(result, path);
  return result;
}

// The parent of "/" is "/" itself. A bare name has an empty parent, for which Item throws
// std::invalid_argument.
Item parentItem(const u8string& path) {
  u8string parent = path;
  removeLastPathComponent(parent, PathStyle::Default);
  return Item(parent, false);
}

bool isInsideFolder(const Item& item, const Item& folder) {
  if (!folder || !readValue<is_directory>(folder)) return false;
  // Both sides are made real first, so that links cannot upset the text comparison below.
  Item r(item->path(), true);
  Item f(folder->path(), true);
  const VolumeIdentifier fid = readValue<volume_identifier>(f);
  boost::any rv = r->getProperty(property_id::volume_identifier, nullptr);
  // An item that does not exist yet has no volume of its own, so its parent's is used. If that is
  // empty too, the paths alone decide.
  if (rv.empty() && !r->path().empty()) {
    u8string parent = r->path();
    removeLastPathComponent(parent, PathStyle::Default);
    if (!parent.empty()) rv = Item(parent, false)->getProperty(property_id::volume_identifier, nullptr);
  }
  if (!rv.empty()) {
    const VolumeIdentifier rid = volume_identifier::shared().value(rv);
    if (!rid->valid() || !fid->valid() || !rid->equals(*fid)) return false;
  }
  std::string prefix = f->path().bytes();
  // The closing slash keeps "/a/bc" from counting as inside "/a/b", and "/a/b" from being inside
  // itself.
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  const std::string& child = r->path().bytes();
  return child.size() >= prefix.size() && child.compare(0, prefix.size(), prefix) == 0;
}

bool isVolumeOrMountTrigger(const Item& item) {
  if (readValue<is_volume>(item)) return true;
  // A back end that caches must read this one afresh.
  item->clearCache(property_id::is_mount_trigger);
  return readValue<is_mount_trigger>(item);
}

}  // namespace VX::FS
