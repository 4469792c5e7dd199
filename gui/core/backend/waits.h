// Waits that keep the main thread serving events (the backend's answers
// among them), and the running system's version as one number.
#pragma once

#include <cstdint>
#include <functional>

namespace sklink {
class Connection;
}

namespace SKApplication {

// Dispatches events in passes of at most 0.1 s while cond() holds; a
// time-out of 0 (or NaN) never expires. True when cond() stopped holding.
// Re-entrant: an event handled meanwhile may start a wait of its own.
bool wait_while(const std::function<bool()> &cond, double timeout);
bool wait_while(const bool *flag, double timeout);
bool wait_while_int(const int32_t *value, double timeout);
// Until the flag is set; answers the flag.
bool wait_for(const bool *flag, double timeout);
// Like wait_while, but serves only that connection: no timers, no user input.
bool wait_while(const bool *flag, double timeout, sklink::Connection &connection);
// Keeps dispatching events for that long (at least one pass).
void pause(double seconds);

}  // namespace SKApplication

// major << 24 | minor << 16 | patch << 8 of the kernel release, computed once.
uint32_t os_version();
// The same packing of a release text such as "6.1.0-13-amd64".
uint32_t os_version_of(const char *release);
