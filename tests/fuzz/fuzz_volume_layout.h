// A medium laid out from a fuzz input: the first 512 bytes are the boot
// sector at offset 0, the rest lies at the offset the boot sector points
// to (the root directory, the master file table); everything else reads as
// zeros up to a large end, so far offsets are read too.
#pragma once

#include "engine/filesystems/volread/vol_read.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace skfuzz {

struct LaidOut {
    const uint8_t *boot;  // 512 bytes
    const uint8_t *rest;
    int64_t rest_size;
    int64_t rest_at;
    int64_t end;
};

inline int laid_out_read(void *ctx, void *buf, int32_t length, int64_t offset) {
    const LaidOut *l = static_cast<const LaidOut *>(ctx);
    if (offset < 0 || length < 0 || offset > l->end - length) return -1;
    auto *out = static_cast<uint8_t *>(buf);
    memset(out, 0, size_t(length));
    auto copy = [&](const uint8_t *src, int64_t at, int64_t size) {
        const int64_t from = offset > at ? offset : at;
        const int64_t to = offset + length < at + size ? offset + length : at + size;
        if (from < to) memcpy(out + (from - offset), src + (from - at), size_t(to - from));
    };
    copy(l->boot, 0, 512);
    if (l->rest_at >= 0) copy(l->rest, l->rest_at, l->rest_size);
    return 0;
}

}  // namespace skfuzz
