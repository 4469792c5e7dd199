#include "fslib/path/path.h"

namespace VX::FS {

namespace {

using quorbit::u8string;

const u8string& posixSeparator() {
  static const u8string s(U"/", 1);
  return s;
}
const u8string& windowsSeparator() {
  static const u8string s(U"\\", 1);
  return s;
}
const u8string& longPathPrefix() {
  static const u8string s(U"\\\\?\\", 4);
  return s;
}
const u8string& devicePrefix() {
  static const u8string s(U"\\\\.\\", 4);
  return s;
}
const u8string& networkPrefix() {
  static const u8string s(U"\\\\", 2);
  return s;
}

bool beginsWith(const u8string& s, const u8string& head) {
  const size_t n = head.length();
  return s.length() >= n && s.compare(0, n, head, 0) == 0;
}

bool endsWith(const u8string& s, const u8string& tail) {
  const size_t n = tail.length(), len = s.length();
  return len >= n && s.compare(len - n, n, tail, 0) == 0;
}

bool isDriveLetter(uint32_t cp) {
  const uint32_t upper = cp & ~uint32_t(0x20);
  return upper >= 'A' && upper <= 'Z';
}

// Components between separators, empty ones dropped.
void splitInto(std::vector<u8string>& out, const u8string::iterator& first, const u8string::iterator& last,
               uint32_t separator) {
  auto start = first;
  for (auto it = first; it != last;) {
    if (*it == separator) {
      if (it != start) out.emplace_back(start, it);
      ++it;
      start = it;
    } else {
      ++it;
    }
  }
  if (start != last) out.emplace_back(start, last);
}

}  // namespace

const u8string& pathSeparator(PathStyle& style) {
  if (style == PathStyle::Default) style = PathStyle::POSIX;
  return style == PathStyle::Windows ? windowsSeparator() : posixSeparator();
}

void appendPathComponent(u8string& path, const u8string& component, PathStyle style) {
  if (component.empty()) return;
  const u8string& separator = pathSeparator(style);
  if (!path.empty() && !endsWith(path, separator) && !beginsWith(component, separator)) path.append(separator);
  path.append(component);
}

u8string joinPaths(const u8string& a, const u8string& b) {
  u8string joined;
  appendPathComponent(joined, a, PathStyle::Default);
  appendPathComponent(joined, b, PathStyle::Default);
  return joined;
}

std::vector<u8string> splitPath(const u8string& path, PathStyle style) {
  std::vector<u8string> parts;
  if (path.empty()) return parts;
  const u8string& separator = pathSeparator(style);
  const uint32_t sep = separator.at(0);

  if (style == PathStyle::Windows) {
    u8string prefix = windowsPathPrefix(path);
    if (!prefix.empty()) {
      auto rest = path.begin();
      for (size_t i = 0, n = prefix.length(); i < n; ++i) ++rest;
      splitInto(parts, rest, path.end(), sep);
      if (!parts.empty()) {
        prefix.append(parts.front());
        parts.front().swap(prefix);
      }
    } else {
      splitInto(parts, path.begin(), path.end(), sep);
    }
  } else {
    splitInto(parts, path.begin(), path.end(), sep);
    if (style == PathStyle::POSIX && beginsWith(path, separator)) parts.insert(parts.begin(), separator);
  }

  if (style == PathStyle::Windows && !parts.empty()) {
    u8string& first = parts.front();
    if ((first.length() >= 2 && first.at(1) == ':' && isDriveLetter(first.at(0))) || isPrefixedDrivePath(path))
      first.append(windowsSeparator());
  }
  return parts;
}

u8string lastPathComponent(const u8string& path, PathStyle style) {
  std::vector<u8string> parts = splitPath(path, style);
  return parts.empty() ? u8string() : parts.back();
}

u8string windowsPathPrefix(const u8string& path) {
  if (beginsWith(path, longPathPrefix())) return longPathPrefix();
  if (beginsWith(path, devicePrefix())) return devicePrefix();
  if (beginsWith(path, networkPrefix())) return networkPrefix();
  return u8string();
}

bool isPrefixedDrivePath(const u8string& path) {
  if (!beginsWith(path, longPathPrefix()) && !beginsWith(path, devicePrefix())) return false;
  return path.length() >= 6 && path.at(5) == ':' && isDriveLetter(path.at(4));
}

}  // namespace VX::FS
