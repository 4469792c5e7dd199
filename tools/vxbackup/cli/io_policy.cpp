/*
 * Accepts the current I/O priority unless it is of the idle class or cannot be read, and then
 * tries to set best effort before it reports an error. The two system calls come in as functions,
 * so the decision itself does not depend on the kernel.
 */
#include "tools/vxbackup/cli/io_policy.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "fslib/log/sink.h"

namespace VX::backup {

namespace {

constexpr int kWhoProcess = 1;  // IOPRIO_WHO_PROCESS
constexpr int kClassShift = 13;
constexpr int kClassIdle = 3;
constexpr int kClassBestEffort = 2;
constexpr int kBestEffortDefaultLevel = 4;

}  // namespace

IoPriorityCalls systemIoPriorityCalls() {
    return {
        [] { return static_cast<int>(syscall(SYS_ioprio_get, kWhoProcess, 0)); },
        [](int value) { return static_cast<int>(syscall(SYS_ioprio_set, kWhoProcess, 0, value)); }};
}

bool checkIOPolicy(const IoPriorityCalls &calls) {
    const int priority = calls.get();
    // The class sits above the low 13 bits: idle is 3 << 13 = 24576 and up, while 0, no class set,
    // passes.
    if (priority >= 0 && (priority >> kClassShift) != kClassIdle) return true;
    // The value set is (2 << 13) | 4 = 16388.
    if (calls.set((kClassBestEffort << kClassShift) | kBestEffortDefaultLevel) == 0) return true;
    VX::sink::entry(VX::sink::stdoutSink).stream()
        << "ERROR,45,I/O throttle detected. This is not a supported config.\n";
    return false;
}

}  // namespace VX::backup
