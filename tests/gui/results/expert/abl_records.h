// AblInfo answers for the tests, made as the backend lays them out.
#pragma once

#include "engine/include/abl_info.h"

#include <QByteArray>

#include <cstring>

namespace sktest {

inline QByteArray abl_record(int32_t cls, int32_t block_size, int64_t offset,
                             const char *sources = "") {
    AblInfo r{};
    r.cls = cls;
    r.block_size = block_size;
    r.confidence = 50;
    r.offset = offset;
    strncpy(r.size_sources, sources, sizeof r.size_sources - 1);
    return QByteArray(reinterpret_cast<const char *>(&r), sizeof r);
}

}  // namespace sktest
