// The partition-map reader's table as a list, for comparing with what the
// partitioning tools say.
#pragma once

#include "engine/foundation/file/file.h"
#include "engine/media/partmap/partmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace sktest {

struct Entry {
    int32_t kind, number;
    int64_t start, size;
    bool operator==(const Entry &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Entry &e) {
    return os << "{kind " << e.kind << ", #" << e.number << ", " << e.start << ", " << e.size
              << "}";
}

inline PartitionTable read_map(const std::string &path, int32_t preset_type = 0) {
    PartitionTable t;
    memset(&t, 0x5A, sizeof t);
    t.type = preset_type;
    File *f = file_open(path.c_str(), "r", FILE_TYPE_BLOCK);
    EXPECT_NE(f, nullptr) << path;
    if (f) {
        EXPECT_EQ(partition_map_read(f, &t), 0);
    }
    file_free(&f);
    return t;
}

inline std::vector<Entry> entries(const PartitionTable &t) {
    std::vector<Entry> v;
    for (int i = 0; i < t.count && i < kPartitionTableEntries; ++i)
        v.push_back(
            {t.entries[i].kind, t.entries[i].number, t.entries[i].start, t.entries[i].size});
    return v;
}

}  // namespace sktest
