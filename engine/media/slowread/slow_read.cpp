#include "engine/media/slowread/slow_read.h"

#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/notify/notify.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/textconv/strdict.h"
#include "engine/foundation/textconv/xsem.h"
#include "engine/media/report/media_report.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

constexpr int32_t kDefaultDurationMs = 3000;
constexpr int32_t kDefaultSuppressCount = 3;
// A drive that spins up may take this long over its first read.
constexpr int32_t kSpinUpMs = 5000;

// The offsets one device was slow at, up to its room (the suppress count
// when it was made).
struct SlowReadEntry {
    uint32_t count;
    uint32_t room;
    uint64_t offsets[];
};

std::atomic<int32_t> suppress_count{kDefaultSuppressCount};
std::once_flag state_once;
XSem *sem = nullptr;
StrDict *devices = nullptr;  // path -> SlowReadEntry, under sem

void free_entry(void *value, HashEntry *) {
    free(value);
}

void make_state() {
    sem = xsem_new();
    devices = strdict_new(16, free_entry);
}

FmInfoNode *group() {
    return fm_node_get(loc_str("Drive Failure Detection"), FM_KIND_GROUP);
}

int32_t read_int(FmProp which, int32_t dflt) {
    return int32_t(fm_property_define_int(group(), fm_desc(which), dflt, 0));
}

void prefs_changed(const char *, void *, void *) {
    slow_read_settings_changed();
}

// 1 when this slow read is to be reported.
bool note_slow_offset(const char *path, uint64_t offset, uint32_t room) {
    std::call_once(state_once, make_state);
    if (!sem || !devices) return false;
    xsem_wait(sem);
    auto *e = static_cast<SlowReadEntry *>(strdict_get(devices, path));
    if (!e) {
        e = static_cast<SlowReadEntry *>(malloc(sizeof(SlowReadEntry) + room * sizeof(uint64_t)));
        if (e) {
            e->count = 0;
            e->room = room;
            if (!strdict_set(devices, path, e)) {
                free(e);
                e = nullptr;
            }
        }
    }
    bool report = false;
    if (!e) {
        report = false;
    } else if (e->count >= e->room) {
        report = true;
    } else {
        bool seen = false;
        for (uint32_t i = 0; i < e->count && !seen; ++i) seen = e->offsets[i] == offset;
        if (!seen) {
            e->offsets[e->count++] = offset;
            report = e->count == e->room;
        }
    }
    xsem_signal(sem);
    return report;
}

}  // namespace

void slow_read_detection_init() {
    notify_observe("PrefsChanged", prefs_changed, nullptr);
    int32_t count = read_int(FmProp::slow_read_suppress_count, kDefaultSuppressCount);
    if (count < 0) {
        log_printf("slow_read_suppress_count %d is not a count, using %d", count,
                   kDefaultSuppressCount);
        count = kDefaultSuppressCount;
    }
    suppress_count.store(count);
    slow_read_settings_changed();
}

void slow_read_settings_changed() {
    const bool enabled = read_int(FmProp::slow_detection_enabled, 1) != 0;
    int32_t ms = read_int(FmProp::slow_duration_ms, kDefaultDurationMs);
    if (ms <= 0) {
        // A zero threshold would time nothing (or fire without pause).
        log_printf("slow_duration_ms %d is not a usable time, using %d", ms, kDefaultDurationMs);
        ms = kDefaultDurationMs;
    }
    file_set_slow_read_callback(enabled ? slow_read_callback : nullptr);
    file_set_slow_read_ms(ms);
}

void slow_read_callback(File *f, int64_t offset, int32_t elapsed_ms) {
    if (!f || elapsed_ms <= 0) return;
    if (offset == 0 && elapsed_ms < kSpinUpMs) return;
    const char *path = file_get_path(f);
    if (!path) return;
    const int32_t count = suppress_count.load();
    if (count > 0 && !note_slow_offset(path, uint64_t(offset), uint32_t(count))) return;
    media_report_slow_read(path, offset, uint32_t(elapsed_ms));
}

void slow_read_detection_stop() {
    notify_unobserve("PrefsChanged", prefs_changed, nullptr);
    file_set_slow_read_callback(nullptr);
    std::call_once(state_once, make_state);
    if (!sem) return;
    xsem_wait(sem);
    strdict_free(devices);
    devices = strdict_new(16, free_entry);
    xsem_signal(sem);
}
