// Reports of the media layer to the application. The media layer sits below
// the control layer that talks to the application, so the control layer
// installs its bridge here at start-up; until then reports go nowhere. Tests
// install fakes.
#pragma once

#include <cstdint>

struct MediaReportHooks {
    // A status sentence for the application (already localised).
    void (*status)(const char *text);
    // A device read that took long: called on the thread that noticed it
    // (a watchdog thread), so it must not need the engine thread.
    void (*slow_media_read)(const char *device, int64_t offset, uint32_t duration_ms);
};

// Copies the hooks (NULL, or a NULL slot, removes them). Set before the
// threads that report start; a report that races a change sees either set.
void media_report_set_hooks(const MediaReportHooks *hooks);

// Formats into 512 bytes (longer texts are cut to 511) and sends the status.
void media_report_status(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void media_report_slow_read(const char *device, int64_t offset, uint32_t duration_ms);
