// Finder information of a file, kept in its AppleDouble companion
// ("._" + name, in the same folder) since the target volumes have no place
// for it. Other entries of an existing companion (a resource fork) are kept.
// A companion is damaged when an entry leaves the file, overlaps the entry
// table or another entry.
#pragma once

#include <cstddef>
#include <cstdint>

enum { FINDER_INFO_SIZE = 32 };

// The companion's path for path into dst; -1 when it does not fit.
int appledouble_path(const char *path, char *dst, size_t size);

// The first eight bytes of the 32-byte Finder information become the type
// and creator codes (big-endian), the rest stays as it was. 0, or -1 for
// anything but a regular file, a damaged companion, or a failed write.
int path_set_finder_info(const char *path, uint32_t type, uint32_t creator);
// The file's 32 bytes of Finder information (zeros when it has none).
// 0, or -1 for anything but a regular file or a damaged companion.
int path_get_finder_info(const char *path, uint8_t info[FINDER_INFO_SIZE]);
