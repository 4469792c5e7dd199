// Timing and peak memory for the benchmarks.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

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

}  // namespace skbench
