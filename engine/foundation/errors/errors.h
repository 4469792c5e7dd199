// Anomalous-condition lists: every failure in the engine is recorded as a
// numeric code on one of two process-wide lists (0: engine, 1: backend),
// besides the negative result the failing function returns. Each thread also
// keeps its latest failure in a LastError record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct MemBuf;

enum { kEngineErrorList = 0, kBackendErrorList = 1 };

constexpr int kErrorListCodes = 16;
constexpr size_t kErrorListTextSize = 256;

struct ErrorList {
    uint32_t codes[kErrorListCodes];    // in the order first added
    int32_t repeats[kErrorListCodes];   // times codes[i] was added in a row
    int32_t count;                      // 0..16
    char text[kErrorListTextSize];      // built by errors_static_text
};

struct LastError {
    int32_t result;
    uint32_t code;
    int32_t sys_errno;  // errno captured with the failure, 0 when none
    char *text;         // message, or null; owned by the thread's record
};

// List 0, with the log line "add_error: %d". Results are always 0.
int add_error(int code);
// List 0, errno * 1000 + code, with the log line "add_error_errno: %d %d".
int add_error_errno(int code);
// List 1, no log line.
int add_backend_error(int code);
int add_backend_error_errno(int code);

// Record (result, code[, errno][, message]) as the thread's last error and,
// when code is not 0, add code to list 0 as add_error does. The ret forms
// return result; the null forms return a null pointer for pointer results.
int add_error_ret(int result, int code);
int add_error_ret_msg(int result, int code, const char *msg);
int add_error_ret_errno(int result, int code);
int add_error_ret_errno_msg(int result, int code, const char *msg);
decltype(nullptr) add_error_null(int result, int code);
decltype(nullptr) add_error_null_msg(int result, int code, const char *msg);
decltype(nullptr) add_error_null_errno(int result, int code);
decltype(nullptr) add_error_null_errno_msg(int result, int code, const char *msg);

void clear_last_error();
int last_error_result();
// A copy of the thread's record; its text stays owned by the thread and is
// valid until the thread's next failure or clear.
void get_last_error(LastError *out);

// ---- Texts ----
// Besides its codes, list 0 keeps up to 16 texts that say in words what went
// wrong, for the user to read (each cut to 511 bytes). A text is localised
// before it is kept. code (0: none) is added as add_error adds it; only the
// first text given for a code is kept, so a failure that repeats per file
// names the first file. The errno form adds ": " and the system's text of
// err, and remembers err as the first failed call's when none was yet.
constexpr int kErrorTexts = 16;
constexpr size_t kErrorTextSize = 512;
int add_error_text(int code, const char *text);
int add_error_text_errno(int code, int err, const char *text);
// As add_error_text over a format (localised first).
int add_error_textf(int code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int add_error_textf_errno(int code, int err, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Whether a text was kept since the list was last emptied.
int engine_error_text_count();
// The texts, one per line in the order given ("" when none).
std::string engine_error_texts();
// The first errno given with a text or by add_error_errno since the list was
// last emptied, else 0.
int engine_first_errno();

// Empties a list and the calling thread's last error.
void clear_errors(int list);
void clear_engine_errors();
void clear_backend_errors();
int engine_error_count();
int backend_error_count();

// The list's text, e.g. "[224 3*538]", in a new byte MemBuf (the caller
// frees it), or null when the list is empty.
MemBuf *errors_membuf(int list);
MemBuf *engine_errors_membuf();
MemBuf *backend_errors_membuf();
// As errors_membuf, or a MemBuf holding "[no anomalous conditions]".
MemBuf *engine_errors_text();
MemBuf *backend_errors_text();

// The list's text in the list's own buffer (valid until the next call for
// that list), or null when the list is empty. A text longer than the buffer
// is cut after the last whole entry and ends in " ...]".
const char *errors_static_text(int list);
const char *engine_errors_string_or_null();
const char *backend_errors_string_or_null();
// As errors_static_text, or "[no anamolous conditions]" when empty.
const char *engine_errors_string();
const char *backend_errors_string();
