// UTF-16 of either byte order (HFS+, NTFS, exFAT and FAT long names) to UTF-8.
// A leading byte-order mark decides the order and is skipped; without one
// the caller's flag decides. Surrogate pairs are joined; a lone surrogate is
// written as the 3-byte form of its own value.
#pragma once

#include <cstddef>
#include <cstdint>

struct MemBuf;

// NUL-terminated UTF-8 in dst: 0, or -1 when it does not fit (dst then holds
// what fit, NUL-terminated; nothing for size 0).
int utf16_to_utf8(const void *bytes, int32_t units, char *dst, size_t size, int big_endian);
// utf16_to_utf8 for a name of a known length: a NUL in it becomes "_", as
// other characters a name may not hold are replaced, so the name is not cut.
int utf16_name_to_utf8(const void *bytes, int32_t units, char *dst, size_t size, int big_endian);
// The same appended to the emptied byte MemBuf, without a NUL: 0, or -1 when
// it cannot grow.
int utf16_to_membuf(const void *bytes, int32_t units, MemBuf *mb, int big_endian);
// Makes mb a byte buffer and appends EF BB BF: 0 or -1.
int membuf_add_utf8_bom(MemBuf *mb);
