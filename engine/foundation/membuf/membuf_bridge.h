// MemBufs to and from the plain values that cross the link between
// processes: bytes, strings, string lists and string-keyed maps. Records go
// out with bytes_from_membuf_free and come in with membuf_from_bytes
// (element size = the record size, 8 for lists of 64-bit keyrefs).
#pragma once

#include "engine/foundation/membuf/membuf.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

using StringMap = std::map<std::string, std::string>;

// ---- Into MemBufs ----

// Count 0, then the bytes; the element size becomes element_size and, when
// it is > 0, count = length / element_size (else the byte count). Nothing
// for a NULL buffer. 0, or -1 when the buffer cannot hold the bytes.
int membuf_set_bytes(MemBuf *mb, std::span<const uint8_t> bytes, int32_t element_size);
// Pooled / unpooled buffer after membuf_set_bytes; NULL when it fails.
MemBuf *membuf_from_bytes(std::span<const uint8_t> bytes, int32_t element_size);
MemBuf *membuf_alloc_from_bytes(std::span<const uint8_t> bytes, int32_t element_size);
// Pooled buffer holding the text with a counted NUL.
MemBuf *membuf_from_string(const std::string &text);
// The same for a path (file names are bytes on this system).
MemBuf *membuf_from_string_path(const std::string &path);
// Pooled pointer list of fresh copies of the strings, in order, released
// with membuf_free_ptrs.
MemBuf *membuf_from_list(const std::vector<std::string> &list);
MemBuf *membuf_from_list_paths(const std::vector<std::string> &paths);

// ---- Out of MemBufs ----

// A copy of count x element size bytes; empty for NULL or count 0.
std::vector<uint8_t> bytes_from_membuf(const MemBuf *mb);
// The same; then the buffer is freed / destroyed (also when empty).
std::vector<uint8_t> bytes_from_membuf_free(MemBuf *mb);
std::vector<uint8_t> bytes_from_membuf_destroy(MemBuf **mbp);
// The text at the start of the data (up to a NUL, at most the used bytes);
// empty for NULL or count <= 0.
std::string string_from_membuf(const MemBuf *mb);
std::string string_from_membuf_free(MemBuf *mb);
std::string string_from_membuf_destroy(MemBuf **mbp);

// The code's four 7-bit characters when all are printable, else
// "0x%02x%02x%02x%02x" of the same four values.
std::string string_from_fourcc(uint32_t code);

// ---- Blocks of NUL-terminated strings ----
// Empty results when length < 1 or the last byte is not NUL; a string that
// is not valid UTF-8 becomes the empty string.

std::vector<std::string> list_from_strings(const char *block, size_t length);
// The strings in pairs as key and value; a last key without value is dropped.
StringMap map_from_strings(const char *block, size_t length);
// String i goes under keys[i % keys.size()]; a new map starts each time the
// keys start over. Empty as well when there are no keys.
std::vector<StringMap> list_of_maps_from_strings(const char *block, size_t length,
                                                 const std::vector<std::string> &keys);
