// Timing, peak memory and file hashes for the benchmarks.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace skbench {

inline double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The process's peak resident memory so far.
inline long peak_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return atol(line.c_str() + 6);
    return -1;
}

// FNV-1a over the file's 8-byte words (keys are whole words), or 0 when it
// cannot be read.
inline uint64_t file_hash(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    uint64_t h = 1469598103934665603ull;
    std::vector<uint64_t> buf(1 << 17);
    while (in) {
        in.read(reinterpret_cast<char *>(buf.data()), std::streamsize(buf.size() * 8));
        const size_t words = size_t(in.gcount()) / 8;
        for (size_t i = 0; i < words; i++) h = (h ^ buf[i]) * 1099511628211ull;
    }
    return h;
}

}  // namespace skbench
