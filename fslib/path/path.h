#pragma once
// Paths as quorbit::u8string: joining, splitting and the prefixes and drive
// letters of Windows-style paths. Everything counts and compares in code
// points, never in bytes.
#include <vector>

#include "engine/foundation/u8string/u8string.h"

namespace VX::FS {

// Default is taken as POSIX by every operation.
enum class PathStyle : int { Default = 0, POSIX = 1, Windows = 2 };

// Backslash for Windows, slash otherwise; turns Default into POSIX in style.
const quorbit::u8string& pathSeparator(PathStyle& style);

// Appends component with at most one separator added between (never
// removed): a + b, a/ + b, a + /b give a/b; a/ + /b gives a//b.
void appendPathComponent(quorbit::u8string& path, const quorbit::u8string& component,
                         PathStyle style = PathStyle::Default);
quorbit::u8string joinPaths(const quorbit::u8string& a, const quorbit::u8string& b);

// The non-empty components in order. POSIX: a leading separator becomes a
// first "/" element. Windows: a \\?\ , \\.\ or \\ prefix joins the first
// component and a drive component ends in a backslash ("C:\").
std::vector<quorbit::u8string> splitPath(const quorbit::u8string& path, PathStyle style = PathStyle::Default);
// The last element of splitPath, or empty.
quorbit::u8string lastPathComponent(const quorbit::u8string& path, PathStyle style = PathStyle::Default);

// \\?\ , else \\.\ , else \\ when path begins with it, else empty.
quorbit::u8string windowsPathPrefix(const quorbit::u8string& path);
// \\?\C: or \\.\C: (any ASCII letter) at the start of path.
bool isPrefixedDrivePath(const quorbit::u8string& path);

}  // namespace VX::FS
