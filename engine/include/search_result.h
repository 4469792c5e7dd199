// One match of a search as the result file of a set holds it: the node's
// record and the name of its parent folder. A result file is a gzip stream
// of these records one after the other, without header.
#pragma once

#include "engine/include/node_info.h"

#include <cstddef>
#include <cstdint>

struct SearchResult {
    NodeInfo node;
    char parent_name[256];  // zero-terminated, at most 255 bytes
};
static_assert(sizeof(SearchResult) == 640);
static_assert(offsetof(SearchResult, node) == 0);
static_assert(offsetof(SearchResult, parent_name) == 384);
