// The utility library's C functions: tool-output lines, mounts and devices,
// the strings table, loaded kernel modules, following a growing file, the
// system log and base64.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>

// "ERROR,<code>,<message>\n" / "WARN,..." on standard error; the message is
// cut at 4,096 bytes.
void VXPrintError(int code, const char *format, ...) __attribute__((format(printf, 2, 3)));
void VXPrintWarning(int code, const char *format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void VXFatalError(int status, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// A mounted file system comes from the device (links followed); the second
// form only counts one mounted read-write.
bool VXDeviceIsMounted(const char *device);
bool VXDeviceIsMountedWritable(const char *device);
// The mount point of the volume holding path, in buffer; path itself when
// that cannot be found.
const char *VXMountPointForPath(const char *path, char *buffer, size_t size);
// Linux has no capabilities word: always 0.
uint32_t VXVolumeFormatCapabilities(const char *path);
// The device the volume holding path is mounted from, in buffer; path
// itself for paths under "/dev" or when there is none.
const char *VXDevicePathForPath(const char *path, char *buffer, size_t size);
// The same: a Linux device's raw path is its block path.
const char *VXRawDevicePathForPath(const char *path, char *buffer, size_t size);
// Leaves the device path as it is (the raw form is the block form).
char *VXRawDevicePath(char *buffer, size_t size);

// Loads "<resources>/<lang>.lproj/Localizable.strings" for the first of the
// user's languages that has one (English otherwise). 0, or -1 without a
// table. The table is loaded once per process.
int VXLoadLocalizedStrings(const char *resources_dir);
// The loaded text for key, else key; the caller frees it.
char *VXCopyLocalizedString(const char *key);
QString VXLocalizedString(const char *key);
// The loaded text for key with each "%@" in turn replaced by the next of args.
QString VXLocalizedStringWithArgs(const char *key, const QStringList &args);
// The translation of a printf format, used only when it takes the same
// arguments; else the key.
QByteArray VXLocalizedFormat(const char *key);

// flags bit 0: the count of loaded modules named exactly one of ids; else
// the count of (module, id) pairs whose module name contains id, any case.
// 0, or -1 when the module list cannot be read (count 0).
int VXCountLoadedKexts(const char *const *ids, int n_ids, int *count, int flags);

// Hands every piece of the file, then of each addition, to handler in file
// order on a worker thread. The answer stops following (and waits for the
// worker); empty when the file cannot be opened.
using VXFileChunkHandler = std::function<void(const char *bytes, size_t length)>;
std::function<void()> VXFollowFileAtPath(const char *path, VXFileChunkHandler handler);

// A line in the system log.
void VXLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Where VXLog's lines go instead (tests); an empty function restores syslog.
void VXSetLogSink(std::function<void(const char *line)> sink);

// Standard base64 with "=" padding, no line breaks, NUL-terminated; the
// caller frees it. NULL for no data.
char *VXBase64Encode(const void *bytes, size_t length);
// White space and "=" are skipped anywhere; NULL for an empty text, a
// character outside the alphabet or a single leftover character. The
// caller frees the buffer.
uint8_t *VXBase64Decode(const char *text, size_t *out_length);

// Runs the block when given; an exception it throws is dropped.
void VXRunBlockInAutoreleasePool(const std::function<void()> *block);
