#include "engine/foundation/errors/errors.h"

#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/trace/trace.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

ErrorList lists[2];
std::mutex lists_mutex;  // never held together with the log mutex

// The engine list's texts, guarded by lists_mutex.
struct ErrorText {
    int code;
    char text[kErrorTextSize];
};
ErrorText texts[kErrorTexts];
int n_texts = 0;
int first_errno = 0;

// The thread's record is freed with the thread, so short-lived threads
// (command monitors, readers) do not leave records behind.
struct LastErrorSlot {
    LastError rec{};
    ~LastErrorSlot() { free(rec.text); }
};
thread_local LastErrorSlot last_error_slot;

bool valid_list(int list) { return list == kEngineErrorList || list == kBackendErrorList; }

void add_value(int list, uint32_t value) {
    std::lock_guard<std::mutex> lock(lists_mutex);
    ErrorList &l = lists[list];
    if (l.count > 0 && l.codes[l.count - 1] == value) {
        if (l.repeats[l.count - 1] < INT32_MAX) l.repeats[l.count - 1]++;
    } else if (l.count < kErrorListCodes) {
        l.codes[l.count] = value;
        l.repeats[l.count] = 1;
        l.count++;
    }
}

uint32_t fold_errno(int err, int code) { return uint32_t(err) * 1000u + uint32_t(code); }

void set_last_error(int result, int code, int err, const char *msg) {
    LastError &rec = last_error_slot.rec;
    rec.result = result;
    rec.code = uint32_t(code);
    rec.sys_errno = err;
    free(rec.text);
    rec.text = msg ? strdup(msg) : nullptr;
    if (code != 0) add_error(code);
}

// Longest text of a full list: 16 entries of " <repeat>*<code>" (23
// characters at most) and the brackets.
constexpr size_t kErrorListFullText = 384;

// Builds the list's text into out (size bytes). A text that does not fit is
// cut after the last whole entry and ends in " ...]". Returns the length
// written, 0 when the list is empty.
size_t errors_format_text(int list, char *out, size_t size) {
    if (!valid_list(list) || !out || size < 2) return 0;
    std::lock_guard<std::mutex> lock(lists_mutex);
    const ErrorList &l = lists[list];
    if (l.count == 0) return 0;
    char full[kErrorListFullText];
    size_t ends[kErrorListCodes];
    size_t len = 1;
    full[0] = '[';
    for (int i = 0; i < l.count; i++) {
        const char *sep = i ? " " : "";
        int n = l.repeats[i] < 2
                    ? snprintf(full + len, sizeof full - len, "%s%d", sep, int(l.codes[i]))
                    : snprintf(full + len, sizeof full - len, "%s%d*%d", sep, int(l.repeats[i]),
                               int(l.codes[i]));
        len += size_t(n);
        ends[i] = len;
    }
    full[len++] = ']';
    full[len] = 0;
    if (len < size) {
        std::memcpy(out, full, len + 1);
        return len;
    }
    // Cut after the last whole entry that leaves room for the mark.
    static const char mark[] = " ...]";
    size_t keep = 1;
    for (int i = 0; i < l.count; i++) {
        if (ends[i] + sizeof mark <= size) keep = ends[i];
    }
    if (keep + sizeof mark > size) {
        out[0] = 0;
        return 0;
    }
    std::memcpy(out, full, keep);
    std::memcpy(out + keep, mark, sizeof mark);
    return keep + sizeof mark - 1;
}

// A pooled byte MemBuf holding text, its NUL just past the count; null when
// memory runs out.
MemBuf *membuf_from_text(const char *text, size_t len) {
    MemBuf *mb = membuf_new();
    if (!mb) return nullptr;
    if (membuf_reserve(mb, int64_t(len) + 1) < 0 || (len && !membuf_append(mb, text, int32_t(len)))) {
        membuf_free(mb);
        return nullptr;
    }
    mb->data[len] = 0;
    return mb;
}

MemBuf *errors_text_or_empty(int list) {
    MemBuf *mb = errors_membuf(list);
    if (mb) return mb;
    const char *empty = loc_str("[no anomalous conditions]");
    return membuf_from_text(empty, strlen(empty));
}

}  // namespace

int add_error(int code) {
    log_printf("add_error: %d", code);
    add_value(kEngineErrorList, uint32_t(code));
    return 0;
}

int add_error_errno(int code) {
    int err = errno;
    log_printf("add_error_errno: %d %d", code, err);
    add_value(kEngineErrorList, fold_errno(err, code));
    {
        std::lock_guard<std::mutex> lock(lists_mutex);
        if (!first_errno) first_errno = err;
    }
    errno = err;
    return 0;
}

int add_backend_error(int code) {
    add_value(kBackendErrorList, uint32_t(code));
    return 0;
}

int add_backend_error_errno(int code) {
    add_value(kBackendErrorList, fold_errno(errno, code));
    return 0;
}

int add_error_ret(int result, int code) {
    set_last_error(result, code, 0, nullptr);
    return result;
}

int add_error_ret_msg(int result, int code, const char *msg) {
    set_last_error(result, code, 0, msg);
    return result;
}

int add_error_ret_errno(int result, int code) {
    int err = errno;
    set_last_error(result, code, err, nullptr);
    errno = err;
    return result;
}

int add_error_ret_errno_msg(int result, int code, const char *msg) {
    int err = errno;
    set_last_error(result, code, err, msg);
    errno = err;
    return result;
}

decltype(nullptr) add_error_null(int result, int code) {
    set_last_error(result, code, 0, nullptr);
    return nullptr;
}

decltype(nullptr) add_error_null_msg(int result, int code, const char *msg) {
    set_last_error(result, code, 0, msg);
    return nullptr;
}

decltype(nullptr) add_error_null_errno(int result, int code) {
    int err = errno;
    set_last_error(result, code, err, nullptr);
    errno = err;
    return nullptr;
}

decltype(nullptr) add_error_null_errno_msg(int result, int code, const char *msg) {
    int err = errno;
    set_last_error(result, code, err, msg);
    errno = err;
    return nullptr;
}

namespace {

// Keeps text (already localised) unless its code, or the same text without
// a code, is kept already; cut to the last whole UTF-8 character.
void keep_text(int code, int err, const char *text) {
    char line[kErrorTextSize];
    if (err) {
        char sys[256];
        const char *s = strerror_r(err, sys, sizeof sys);
        snprintf(line, sizeof line, "%s: %s", text ? text : "", s);
    } else {
        snprintf(line, sizeof line, "%s", text ? text : "");
    }
    size_t len = strlen(line);
    if (len == sizeof line - 1) {
        // Cut: drop a last character that lost some of its bytes.
        size_t lead = len;
        while (lead > 0 && (uint8_t(line[lead - 1]) & 0xC0) == 0x80) lead--;
        if (lead > 0) {
            const uint8_t b = uint8_t(line[lead - 1]);
            const size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (len - (lead - 1) < need) len = lead - 1;
        }
        line[len] = 0;
    }
    if (!line[0]) return;
    log_printf("add_error: %d %s", code, line);
    std::lock_guard<std::mutex> lock(lists_mutex);
    if (err && !first_errno) first_errno = err;
    for (int i = 0; i < n_texts; i++)
        if (code ? texts[i].code == code : !strcmp(texts[i].text, line)) return;
    if (n_texts >= kErrorTexts) return;
    texts[n_texts].code = code;
    memcpy(texts[n_texts].text, line, len + 1);
    n_texts++;
}

}  // namespace

int add_error_text(int code, const char *text) {
    if (code) add_value(kEngineErrorList, uint32_t(code));
    keep_text(code, 0, loc_str(text ? text : ""));
    return 0;
}

int add_error_text_errno(int code, int err, const char *text) {
    const int saved = errno;
    if (code) add_value(kEngineErrorList, err ? fold_errno(err, code) : uint32_t(code));
    keep_text(code, err, loc_str(text ? text : ""));
    errno = saved;
    return 0;
}

int add_error_textf(int code, const char *fmt, ...) {
    char text[kErrorTextSize];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, loc_str_format(fmt), ap);
    va_end(ap);
    if (code) add_value(kEngineErrorList, uint32_t(code));
    keep_text(code, 0, text);
    return 0;
}

int add_error_textf_errno(int code, int err, const char *fmt, ...) {
    const int saved = errno;
    char text[kErrorTextSize];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, loc_str_format(fmt), ap);
    va_end(ap);
    if (code) add_value(kEngineErrorList, err ? fold_errno(err, code) : uint32_t(code));
    keep_text(code, err, text);
    errno = saved;
    return 0;
}

int engine_error_text_count() {
    std::lock_guard<std::mutex> lock(lists_mutex);
    return n_texts;
}

std::string engine_error_texts() {
    std::lock_guard<std::mutex> lock(lists_mutex);
    std::string out;
    for (int i = 0; i < n_texts; i++) out += std::string(texts[i].text) + "\n";
    return out;
}

int engine_first_errno() {
    std::lock_guard<std::mutex> lock(lists_mutex);
    return first_errno;
}

void clear_last_error() {
    LastError &rec = last_error_slot.rec;
    free(rec.text);
    rec = LastError{};
}

int last_error_result() { return last_error_slot.rec.result; }

void get_last_error(LastError *out) {
    if (out) *out = last_error_slot.rec;
}

void clear_errors(int list) {
    if (!valid_list(list)) return;
    std::lock_guard<std::mutex> lock(lists_mutex);
    clear_last_error();
    lists[list].count = 0;
    if (list == kEngineErrorList) n_texts = 0, first_errno = 0;
}

void clear_engine_errors() { clear_errors(kEngineErrorList); }
void clear_backend_errors() { clear_errors(kBackendErrorList); }

int engine_error_count() {
    std::lock_guard<std::mutex> lock(lists_mutex);
    return lists[kEngineErrorList].count;
}

int backend_error_count() {
    std::lock_guard<std::mutex> lock(lists_mutex);
    return lists[kBackendErrorList].count;
}

MemBuf *errors_membuf(int list) {
    char text[kErrorListFullText];
    size_t len = errors_format_text(list, text, sizeof text);
    return len ? membuf_from_text(text, len) : nullptr;
}

MemBuf *engine_errors_membuf() { return errors_membuf(kEngineErrorList); }
MemBuf *backend_errors_membuf() { return errors_membuf(kBackendErrorList); }
MemBuf *engine_errors_text() { return errors_text_or_empty(kEngineErrorList); }
MemBuf *backend_errors_text() { return errors_text_or_empty(kBackendErrorList); }

const char *errors_static_text(int list) {
    if (!valid_list(list)) return nullptr;
    char *text = lists[list].text;
    if (errors_format_text(list, text, kErrorListTextSize) == 0) return nullptr;
    trace_record(149, "s", text);
    return text;
}

const char *engine_errors_string_or_null() { return errors_static_text(kEngineErrorList); }
const char *backend_errors_string_or_null() { return errors_static_text(kBackendErrorList); }

const char *engine_errors_string() {
    const char *text = engine_errors_string_or_null();
    return text ? text : loc_str("[no anamolous conditions]");
}

const char *backend_errors_string() {
    const char *text = backend_errors_string_or_null();
    return text ? text : loc_str("[no anamolous conditions]");
}
