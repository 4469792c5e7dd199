// Debug settings, the binary event trace, checkpoint files and the sizes of
// the two large work buffers.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kTracePathSize = 1024;
constexpr size_t kDebugTextSize = 256;

// Zero at start; nothing in normal runs changes it, so tracing is off and
// every flag and value is 0. Value 0 is also the trace switch.
struct DebugSettings {
    int32_t values[4];
    int32_t records_per_file;  // close the trace file after this many records
    char trace_path[kTracePathSize];
    uint32_t flags;
    char text[kDebugTextSize];
    int32_t extra;
};

// The process's debug settings, for diagnostics and tests to switch on.
DebugSettings *debug_settings();

// Appends a record to the trace file when tracing is on. For each letter of
// types: 'n' takes an int (32 bits), 'E' an int followed by the caller's
// stack, 'q' an int64_t, 's' a NUL-terminated text, 'p' a text whose first
// byte is its length; any other letter is written and takes no argument.
void trace_record(unsigned event, const char *types, ...);
void trace_close();
// Writes "1.0" and its NUL (four bytes).
void trace_version(char *dest);

// Bit n of the flags (0 for n > 31); value i (0 for i outside 0..3).
int debug_flag(unsigned n);
int32_t debug_value(int i);
// "" when flag is set, else the debug text.
const char *debug_text(int flag);
// A length-prefixed copy of the debug text (length 0 when flag is set).
const unsigned char *debug_text_counted(int flag);
int32_t debug_extra();

enum { kCheckpointClose = 0, kCheckpointGenerate = 1, kCheckpointCheck = 2 };
// The name the scan commands open; a name without "/" lives in the workspace
// folder.
constexpr const char *kCheckpointFileName = "trc";

// Mode 0 closes; mode 1 (write) or 2 (compare) opens name when no checkpoint
// stream is open. 0 when the request holds, -1 when the file did not open.
int checkpoint_open(const char *name, int mode);
// Generate: writes an 8-byte record; check: compares with the next one.
void checkpoint_record(uint8_t code, uint32_t value);
// Mismatches counted since the checkpoint stream was opened.
int checkpoint_mismatches();

int32_t get_copy_size();
void set_copy_size(int32_t size);
int32_t get_sort_size();
void set_sort_size(int32_t size);
