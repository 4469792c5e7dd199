/*
 * Blocks the caller in short event-serving passes until a condition changes or a steady-clock
 * time-out passes, and packs the kernel release into one number. The flag and integer variants
 * wrap the general wait_while(); the connection variant has its own loop.
 */
#include "gui/core/backend/waits.h"

#include "VXCommon/foundation/vx_misc.h"
#include "platform/link/connection.h"

#include <sys/utsname.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace SKApplication {

namespace {

using Clock = std::chrono::steady_clock;

bool expired(Clock::time_point start, double timeout) {
    // Written as a negation so that NaN, like 0, never expires.
    if (!(timeout > 0)) return false;
    return std::chrono::duration<double>(Clock::now() - start).count() >= timeout;
}

}  // namespace

bool wait_while(const std::function<bool()> &cond, double timeout) {
    const auto start = Clock::now();
    while (cond()) {
        VXMisc::waitForEventWithTimeout(0.1);
        // Tests the condition once more, since the last pass may have ended it. The time-out is
        // checked only between passes, so a wait can overrun it.
        if (expired(start, timeout)) return !cond();
    }
    return true;
}

bool wait_while(const bool *flag, double timeout) {
    return wait_while([flag] { return *flag; }, timeout);
}

bool wait_while_int(const int32_t *value, double timeout) {
    return wait_while([value] { return *value != 0; }, timeout);
}

bool wait_for(const bool *flag, double timeout) {
    wait_while([flag] { return !*flag; }, timeout);
    return *flag;
}

bool wait_while(const bool *flag, double timeout, sklink::Connection &connection) {
    const auto start = Clock::now();
    while (*flag) {
        // A closed connection can't deliver the awaited answer, so the wait ends early.
        if (!connection.is_open()) return !*flag;
        connection.run_until([flag] { return !*flag; }, std::chrono::milliseconds(100));
        if (expired(start, timeout)) return !*flag;
    }
    return true;
}

void pause(double seconds) {
    const auto start = Clock::now();
    do {
        VXMisc::waitForEventWithTimeout(std::min(seconds, 0.1));
    } while (!expired(start, seconds));
}

}  // namespace SKApplication

// Stops at the first part not followed by a dot: "5.15.148-1" gives 5, 15, 148, packed as
// 0x050F9400.
uint32_t os_version_of(const char *release) {
    unsigned part[3] = {0, 0, 0};
    const char *p = release;
    for (int i = 0; i < 3 && p && *p >= '0' && *p <= '9'; i++) {
        char *end = nullptr;
        unsigned long v = strtoul(p, &end, 10);
        // Capped so that a large part can't spill into its neighbour's byte.
        part[i] = v > 255 ? 255 : unsigned(v);
        p = (end && *end == '.') ? end + 1 : nullptr;
    }
    return part[0] << 24 | part[1] << 16 | part[2] << 8;
}

uint32_t os_version() {
    static const uint32_t version = [] {
        struct utsname u;
        return uname(&u) == 0 ? os_version_of(u.release) : 0u;
    }();
    return version;
}
