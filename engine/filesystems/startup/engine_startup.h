// The one place that connects the engine's layers at start-up: every hook
// table that lower layers call through is filled here. SKBackend and every
// harness that runs the engine call it once, before anything else runs.
#pragma once

#include <cstdint>

// device_report: where the device list sends its reports (the connection
// object's report operation); null drops them.
void engine_install_hooks(void (*device_report)(int32_t level, const char *text) = nullptr);
