// A look over a binary property list before the library parses it: the
// parser trusts the file's offsets and recurses once per nesting level, so a
// few hundred crafted bytes could crash it or make it build billions of nodes.
#pragma once

#include <cstddef>
#include <cstdint>

// Limits no settings file, bill of materials or bundle's list comes near. The
// node limit also keeps the library's binary writer, whose time grows with
// the square of the nodes (half a million take it half a minute), under a
// tenth of a second.
constexpr uint32_t kBplistMaxDepth = 64;
constexpr uint64_t kBplistMaxNodes = 1u << 16;

// 0 when every offset and reference of the "bplist00" data lies inside it,
// every dictionary key is a string without a NUL character (the library's key
// getters abort on one) and the tree it expands to stays within the limits
// above; -1 otherwise (also for data that is not a binary property list).
int bplist_check(const uint8_t *data, size_t size);
