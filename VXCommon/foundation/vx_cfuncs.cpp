/*
 * Gathers helpers with mostly C-style interfaces: message lines on stderr, mount table lookups,
 * localised strings, a count of loaded kernel modules, following a growing file, logging and
 * Base64. Path lookups return either the caller's buffer or the path passed in, so the result
 * lives no longer than those. The localised copy and both Base64 results are heap memory that the
 * caller releases with free(). The log sink is shared state behind a mutex, and the file follower
 * reports exceptions from its handler through the same log.
 */
#include "VXCommon/foundation/vx_cfuncs.h"

#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Writes one line such as "ERROR,5,No disk"; the message comes last, so commas in it do not shift
// the other fields. It is cut at 4095 bytes.
void printLine(const char *kind, int code, const char *format, va_list ap) {
    char message[4096];
    vsnprintf(message, sizeof message, format, ap);
    fprintf(stderr, "%s,%d,%s\n", kind, code, message);
    fflush(stderr);
}

// Table entries are compared as exact strings, so links such as those under /dev/disk are resolved
// first; a device that does not exist counts as not mounted. When writable is asked for, a
// read-only mount does not end the search, because the same device may be mounted writable
// elsewhere.
bool deviceMounted(const char *device, bool writable) {
    if (!device) return false;
    char resolved[PATH_MAX];
    if (!realpath(device, resolved)) return false;
    MemBuf *table = membuf_new();
    bool found = false;
    if (fs_mount_table(table) == 0) {
        const auto *r = reinterpret_cast<const MountRecord *>(table->data);
        for (int32_t i = 0; i < table->count && !found; i++)
            found = strcmp(r[i].device, resolved) == 0 &&
                    (!writable || !(r[i].flags & FS_FLAG_RDONLY));
    }
    membuf_free(table);
    return found;
}

// Copies value only if it fits with its terminator, and otherwise returns path: callers get a
// whole name or their own input, never a cut one.
const char *copyOrSelf(const char *path, const char *value, char *buffer, size_t size) {
    if (!value || !*value || strlen(value) >= size) return path;
    snprintf(buffer, size, "%s", value);
    return buffer;
}

// Inverse of the encoder's alphabet; -1 marks a foreign character. Padding and white space are
// skipped by the caller beforehand.
int decodeValue(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

void VXPrintError(int code, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    printLine("ERROR", code, format, ap);
    va_end(ap);
}

void VXPrintWarning(int code, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    printLine("WARN", code, format, ap);
    va_end(ap);
}

// Does not return: the code printed in the line is also the exit status.
void VXFatalError(int status, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    printLine("ERROR", status, format, ap);
    va_end(ap);
    exit(status);
}

bool VXDeviceIsMounted(const char *device) { return deviceMounted(device, false); }

bool VXDeviceIsMountedWritable(const char *device) { return deviceMounted(device, true); }

// Falls back to path itself on failure, so a result equal to buffer tells that a mount point was
// found.
const char *VXMountPointForPath(const char *path, char *buffer, size_t size) {
    if (!path) return path;
    char point[kDevPathSize];
    if (fs_mount_point(path, point, sizeof point) != 0) return path;
    return copyOrSelf(path, point, buffer, size);
}

uint32_t VXVolumeFormatCapabilities(const char *) { return 0; }

const char *VXDevicePathForPath(const char *path, char *buffer, size_t size) {
    if (!path || strncmp(path, "/dev/", 5) == 0) return path;
    MountRecord rec;
    if (statfs_up(path, &rec) != 0) return path;
    MemBuf *table = membuf_new();
    const char *answer = path;
    // The record of the mount that holds the path, by its file-system id.
    if (fs_mount_table(table) == 0) {
        const auto *r = reinterpret_cast<const MountRecord *>(table->data);
        // Runs from the end, so of several records with the same device numbers the last one
        // listed wins.
        for (int32_t i = table->count - 1; i >= 0; i--) {
            if (r[i].dev_major == rec.dev_major && r[i].dev_minor == rec.dev_minor) {
                // A mount whose source is not under /dev/, such as tmpfs, has no device to report;
                // the path is returned.
                if (strncmp(r[i].device, "/dev/", 5) == 0)
                    answer = copyOrSelf(path, r[i].device, buffer, size);
                break;
            }
        }
    }
    membuf_free(table);
    return answer;
}

const char *VXRawDevicePathForPath(const char *path, char *buffer, size_t size) {
    return VXDevicePathForPath(path, buffer, size);
}

char *VXRawDevicePath(char *buffer, size_t) { return buffer; }

int VXLoadLocalizedStrings(const char *resources_dir) {
    if (!resources_dir) return -1;
    QString chosen = "en";
    for (QString lang : QLocale().uiLanguages()) {
        lang.replace('-', '_');
        // "de-AT" is tried as "de_AT", then as "de". The first folder holding a strings file wins,
        // in the user's order of preference, and "en" remains if none does.
        const QStringList tries{lang, lang.section('_', 0, 0)};
        bool found = false;
        for (const QString &t : tries) {
            if (QFileInfo(QString("%1/%2.lproj/Localizable.strings")
                              .arg(QString::fromUtf8(resources_dir), t))
                    .isFile()) {
                chosen = t;
                found = true;
                break;
            }
        }
        if (found) break;
    }
    be_set_localized_dir(resources_dir, chosen.toUtf8().constData());
    return loc_load_table("Localizable.strings");
}

char *VXCopyLocalizedString(const char *key) {
    if (!key) return nullptr;
    return strdup(loc_str(key));
}

QString VXLocalizedString(const char *key) { return QString::fromUtf8(key ? loc_str(key) : ""); }

// Fills the "%@" marks from left to right: "%@ of %@" with 3 and 7 gives "3 of 7". Surplus
// arguments are ignored and surplus marks stay in the text.
QString VXLocalizedStringWithArgs(const char *key, const QStringList &args) {
    QString s = VXLocalizedString(key);
    for (const QString &a : args) {
        const qsizetype at = s.indexOf("%@");
        if (at < 0) break;
        s.replace(at, 2, a);
    }
    return s;
}

QByteArray VXLocalizedFormat(const char *key) { return QByteArray(key ? loc_str_format(key) : ""); }

// With bit 0 of flags an id must equal the module name, and a module counts once. Without it an id
// may be any part of the name in either case, and each matching id adds one: "snd" and "hda" both
// count for snd_hda_intel.
int VXCountLoadedKexts(const char *const *ids, int n_ids, int *count, int flags) {
    // Zeroed first, so the count is 0 when the module list cannot be opened and -1 is returned.
    if (count) *count = 0;
    std::ifstream modules("/proc/modules");
    if (!modules) return -1;
    int n = 0;
    std::string line;
    while (std::getline(modules, line)) {
        // The name is the first space-separated field of each line.
        const std::string name = line.substr(0, line.find(' '));
        if (name.empty()) continue;
        for (int i = 0; i < n_ids && ids; i++) {
            if (!ids[i]) continue;
            if (flags & 1) {
                if (name == ids[i]) {
                    n++;
                    break;
                }
            } else if (QString::fromStdString(name).contains(QString::fromUtf8(ids[i]),
                                                             Qt::CaseInsensitive)) {
                n++;
            }
        }
    }
    if (count) *count = n;
    return 0;
}

// Hands the existing content and then each addition to handler on a worker thread, and returns the
// function that stops it, or an empty one on failure. That function must run before its last copy
// goes away, since destroying a joinable std::thread ends the process, and it must not be called
// from handler, because a thread cannot join itself.
std::function<void()> VXFollowFileAtPath(const char *path, VXFileChunkHandler handler) {
    if (!path || !handler) return {};
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Non-blocking, so the draining loop in the worker ends when no events are left instead of
    // hanging.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const int stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watch < 0 || stop < 0 || inotify_add_watch(watch, path, IN_MODIFY) < 0) {
        if (watch >= 0) close(watch);
        if (stop >= 0) close(stop);
        close(fd);
        return {};
    }
    // Reads from the current offset to the present end; the descriptor keeps its position, so the
    // next call continues there. Exceptions are caught because one leaving the thread would
    // terminate the process; reading then goes on with the next chunk.
    auto readStep = [fd, handler]() {
        char buf[65536];
        for (;;) {
            const ssize_t got = read(fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            try {
                handler(buf, size_t(got));
            } catch (const std::exception &e) {
                VXLog("Exception @ %u: %s Backtrace: %s", unsigned(__LINE__), e.what(), "");
            } catch (...) {
                VXLog("Exception @ %u: %s Backtrace: %s", unsigned(__LINE__), "unknown", "");
            }
        }
    };
    auto worker = std::make_shared<std::thread>([fd, watch, stop, readStep]() {
        // The watch is already set up, so a write during this first read leaves an event and is
        // picked up by the loop.
        readStep();
        pollfd fds[2] = {{watch, POLLIN, 0}, {stop, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Looked at before the file events, so a stop request ends the loop without another
            // read.
            if (fds[1].revents) break;
            char events[4096];
            // Only the arrival of events matters, not their content; left unread, they would wake
            // poll() again at once.
            while (read(watch, events, sizeof events) > 0) {
            }
            readStep();
        }
        close(watch);
        close(fd);
    });
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    return [worker, stop, stopped]() {
        // Later calls return here, so the join and the close of the eventfd happen once.
        if (stopped->exchange(true)) return;
        const uint64_t one = 1;
        if (write(stop, &one, sizeof one) < 0) {
        }
        if (worker->joinable()) worker->join();
        // Closed only after the join, because the worker polls this descriptor until it ends.
        close(stop);
    };
}

namespace {
std::mutex g_log_mutex;
std::function<void(const char *)> g_log_sink;
}  // namespace

// An empty function sends lines back to syslog.
void VXSetLogSink(std::function<void(const char *line)> sink) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log_sink = std::move(sink);
}

void VXLog(const char *format, ...) {
    char message[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    // Held while the sink runs, so the sink cannot be replaced in mid-call. The mutex is not
    // recursive: a sink must not call VXLog() or VXSetLogSink().
    std::lock_guard<std::mutex> lock(g_log_mutex);
    if (g_log_sink)
        g_log_sink(message);
    else
        syslog(LOG_NOTICE, "%s", message);
}

char *VXBase64Encode(const void *bytes, size_t length) {
    if (!bytes || length == 0) return nullptr;
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto *in = static_cast<const uint8_t *>(bytes);
    // Four characters for each started group of three bytes, plus the terminator: 4 bytes need 2 *
    // 4 + 1 = 9.
    char *out = static_cast<char *>(malloc((length + 2) / 3 * 4 + 1));
    if (!out) return nullptr;
    size_t o = 0;
    for (size_t i = 0; i < length; i += 3) {
        // Bytes past the end count as zero bits and their characters become '='. The single byte
        // 0x4D gives "TQ==".
        const uint32_t v = uint32_t(in[i]) << 16 | (i + 1 < length ? uint32_t(in[i + 1]) << 8 : 0) |
                           (i + 2 < length ? in[i + 2] : 0);
        out[o++] = alphabet[(v >> 18) & 63];
        out[o++] = alphabet[(v >> 12) & 63];
        out[o++] = i + 1 < length ? alphabet[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < length ? alphabet[v & 63] : '=';
    }
    out[o] = 0;
    return out;
}

// Collects six bits per character in acc and writes three bytes after every fourth. A foreign
// character discards everything, and missing padding is accepted.
uint8_t *VXBase64Decode(const char *text, size_t *out_length) {
    if (out_length) *out_length = 0;
    if (!text || !*text) return nullptr;
    const size_t n = strlen(text);
    auto *out = static_cast<uint8_t *>(malloc(n / 4 * 3 + 3));
    if (!out) return nullptr;
    size_t o = 0;
    uint32_t acc = 0;
    int have = 0;
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '=' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')
            continue;
        const int v = decodeValue(c);
        if (v < 0) {
            free(out);
            return nullptr;
        }
        acc = acc << 6 | uint32_t(v);
        if (++have == 4) {
            out[o++] = uint8_t(acc >> 16);
            out[o++] = uint8_t(acc >> 8);
            out[o++] = uint8_t(acc);
            acc = 0;
            have = 0;
        }
    }
    // One leftover character carries six bits, too few for a byte, so the text is refused.
    if (have == 1) {
        free(out);
        return nullptr;
    }
    // Two characters hold 12 bits, of which the low 4 are filler: "TQ" is 19 * 64 + 16 = 1232, and
    // 1232 >> 4 is 77, or 0x4D. Three hold 18 bits with 2 of filler.
    if (have == 2) out[o++] = uint8_t(acc >> 4);
    if (have == 3) {
        out[o++] = uint8_t(acc >> 10);
        out[o++] = uint8_t(acc >> 2);
    }
    // Text of only spaces or padding also gives null, so a non-null result has at least one byte.
    if (o == 0) {
        free(out);
        return nullptr;
    }
    if (out_length) *out_length = o;
    return out;
}

// A null pointer or an empty function does nothing, and whatever the block throws is dropped here,
// so the caller cannot tell that it failed.
void VXRunBlockInAutoreleasePool(const std::function<void()> *block) {
    if (!block || !*block) return;
    try {
        (*block)();
    } catch (...) {
    }
}
