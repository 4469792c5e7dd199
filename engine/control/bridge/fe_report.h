// Reports from engine code on any thread to the application, the recovery
// device watch and the engine's workspace folders.
#pragma once

#include <pthread.h>

#include <cstdint>

class ScProtocolForEngine;
struct Media;
struct TempFiles;

constexpr int kFeTextSize = 512;  // texts are cut to 511 bytes

// direct: the connection object, called on the main thread; queued: the
// receiver that carries calls from other threads to the main thread.
void fe_set_control(ScProtocolForEngine *direct, ScProtocolForEngine *queued, pthread_t main_thread);
// The receiver for the calling thread (null before fe_set_control).
ScProtocolForEngine *fe_target();

void fe_status(int unused, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void fe_status_quiet(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// One-text form for the report hooks of the layers below.
void fe_status_text(const char *text);
void fe_creport(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void fe_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void fe_anomalous_conditions(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void fe_notify(const char *name);
// The path of a file the recovery wrote, with its node's keyref.
void fe_recovered_file(int64_t keyref, const char *path);
// The medium's reader's slow-read and read-error notes, each cleared once
// sent: a scan goes on past both.
void fe_report_reader(Media *m);
// A null button text goes as none; the answer is the application's.
int fe_alert(const char *title, const char *msg, const char *defbutn, const char *altbutn,
             const char *otherbutn);
void ui_alertf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Note the order: the fifth text is the alternate button, the fourth the
// other one. A null text goes as "".
int ui_alert_title(const char *title, const char *msg, const char *defbutn, const char *otherbutn,
                   const char *altbutn);
// Sent straight to the connection object from the reading thread; a
// receiver that throws is logged and the reader goes on.
void fe_slow_media_read(const char *device, int64_t offset, uint32_t duration_ms);

// ---- Recovery watch ----
// The source of the running recovery: kept as its whole disk. Null or ""
// forgets it. Guarded: the main thread checks it while the engine recovers.
void fe_set_recovery_device(const char *path);
void fe_recovery_device(char *out, int size);
// While a recovery runs (busy code 3) and path lies on the recovery device:
// marks the device removed, sets the abort flag and answers 1; else 0.
int fe_device_removed_check(const char *path);
int recovery_device_removed(const char *path);
int fe_device_removed();
void fe_clear_device_removed();

// ---- Folders ----
void fe_set_temp_root(TempFiles *root);
TempFiles *fe_get_temp_root();
// "%s", "%s/Recovered Files" and "%s/Recovered Files/RFTemp": the first
// failure's status, else 0.
int fe_make_work_dirs(const char *path);
void fe_set_abort(int value);
void fe_remove_recovered_files(TempFiles *node);
void fe_remove_temp_files();
