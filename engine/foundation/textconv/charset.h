// Single-byte and other legacy encodings of names found on media, to UTF-8.
// Encodings are named by the numbers the on-disk formats and settings use.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    TEXT_ENCODING_MAC_ROMAN = 0,
    TEXT_ENCODING_MAC_JAPANESE = 1,
    TEXT_ENCODING_ISO_LATIN1 = 0x0201,
    TEXT_ENCODING_DOS_LATIN1 = 0x0410,  // code page 850: FAT short names and labels
    TEXT_ENCODING_WINDOWS_LATIN1 = 0x0500,
    TEXT_ENCODING_UTF8 = 0x08000100,
};

// NUL-terminated UTF-8 of length bytes in the encoding (no byte-order mark
// processing): 0, or -1 with an empty dst when the bytes cannot be converted,
// the encoding is unknown or the result does not fit in size bytes.
int cfstr_bytes_to_utf8(const void *bytes, size_t length, uint32_t encoding, char *dst,
                        size_t size);
int macroman_to_utf8(const void *bytes, size_t length, char *dst, size_t size);
int latin1_to_utf8(const void *bytes, size_t length, char *dst, size_t size);
