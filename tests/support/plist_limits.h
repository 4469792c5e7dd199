// For the tests of the checked reader: a tree it let through nests no
// deeper and holds no more nodes than its limits. Walked without recursion.
#pragma once

#include "engine/foundation/settings/bplist_check.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

inline bool plist_within_limits(plist_t root) {
    struct Item {
        plist_t node;
        uint32_t depth;
    };
    std::vector<Item> todo{{root, 1}};
    uint64_t nodes = 0;
    while (!todo.empty()) {
        const Item it = todo.back();
        todo.pop_back();
        if (++nodes > kBplistMaxNodes) return false;
        const plist_type type = plist_get_node_type(it.node);
        if (type != PLIST_ARRAY && type != PLIST_DICT) continue;
        if (it.depth > kBplistMaxDepth) return false;
        if (type == PLIST_ARRAY) {
            const uint32_t n = plist_array_get_size(it.node);
            for (uint32_t i = 0; i < n; i++)
                todo.push_back({plist_array_get_item(it.node, i), it.depth + 1});
            continue;
        }
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(it.node, &iter);
        for (;;) {
            char *key = nullptr;
            plist_t child = nullptr;
            plist_dict_next_item(it.node, iter, &key, &child);
            std::free(key);
            if (!child) break;
            todo.push_back({child, it.depth + 1});
        }
        std::free(iter);
    }
    return true;
}
