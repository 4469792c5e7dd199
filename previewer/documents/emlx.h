// A saved message file ("emlx") is the message's byte count on its first
// line, the message itself, then a property list of flags.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skfp {

// The first line's length is bounded; a count needs at most 20 digits.
constexpr size_t kEmlxHeadMax = 64;

// head: the file's first bytes (at most kEmlxHeadMax are looked at);
// file_size: the whole file's. 0 with the message's offset and length when the
// first line is a decimal count (blanks around it allowed) ending in a line end
// and the count fits in the rest of the file; -1 otherwise.
int emlx_split(const uint8_t *head, size_t head_size, uint64_t file_size, uint64_t *offset,
               uint64_t *length);

}  // namespace skfp
