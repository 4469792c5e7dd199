#pragma once
// The process's disk I/O priority: the idle class throttles every read and
// write, which would stretch a mirror without end.
#include <functional>

namespace VX::backup {

struct IoPriorityCalls {
    // ioprio_get / ioprio_set for this process.
    std::function<int()> get;
    std::function<int(int)> set;
};

IoPriorityCalls systemIoPriorityCalls();

// True when the I/O priority is acceptable or was made so. Otherwise the
// ERROR line with code 45 has been written.
bool checkIOPolicy(const IoPriorityCalls &calls);

}  // namespace VX::backup
