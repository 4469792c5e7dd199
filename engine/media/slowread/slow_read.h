// Drive-failure detection: a failing drive first shows itself by reads that
// take seconds. The file layer times every device read and calls one
// slow-read callback; the one installed here waits until a device has been
// slow at several distinct offsets and then reports every slow read of it
// to the application (media_report_slow_read).
//
// Settings, group "Drive Failure Detection": slow_detection_enabled (1),
// slow_duration_ms (3000; the file layer's threshold, for Files opened
// afterwards), slow_read_suppress_count (3 distinct offsets before the first
// report; 0 reports every slow read; read once at init).
#pragma once

#include <cstdint>

struct File;

// At engine start: reads the settings, installs the callback when enabled,
// sets the threshold, and follows "PrefsChanged" for the enable flag and the
// threshold. A threshold of 0 or less, or a negative suppress count, is no
// usable value: the default is used instead (logged).
void slow_read_detection_init();
// Re-reads the enable flag and the threshold and installs or removes the
// callback.
void slow_read_settings_changed();
// The file layer's callback (any thread): filters and reports.
void slow_read_callback(File *f, int64_t offset, int32_t elapsed_ms);
// At engine end: stops following "PrefsChanged", removes the callback and
// forgets every device seen.
void slow_read_detection_stop();
