// Large image files of bytes that differ from chunk to chunk, for benchmarks.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sktest {

// Writes a new file (never an existing one) of size bytes, whole chunks of
// chunk bytes, and syncs it. False when any step fails.
inline bool make_pattern_image(const std::string &path, uint64_t size, size_t chunk_size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<uint64_t> chunk(chunk_size / 8);
    uint64_t x = 88172645463325252ull;
    for (auto &v : chunk) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        v = x;
    }
    bool ok = true;
    for (uint64_t i = 0; ok && i < size / chunk_size; ++i) {
        chunk[0] = i;  // every chunk differs
        ok = write(fd, chunk.data(), chunk_size) == ssize_t(chunk_size);
    }
    ok = fsync(fd) == 0 && ok;
    return close(fd) == 0 && ok;
}

}  // namespace sktest
