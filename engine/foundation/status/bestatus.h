// The backend's writer side of the shared status block (engine/include/be_status.h).
// Every component writes through bestatus(); until a shared block is mapped
// (and when mapping fails) it is a static zeroed block of the same size, so
// writers never test for a missing block.
#pragma once

#include "engine/include/be_status.h"

#include <cstddef>

// The block every writer uses.
BeStatus *bestatus();
// Makes block (NULL: the static block) the one bestatus() answers.
void bestatus_install(BeStatus *block);

// Creates the shared-memory object name (a stale one is removed first; the
// new one is exclusive, mode 0600, owned by the real user), sized to size
// rounded up to 4096, and maps it. The address, or NULL after printing the
// failure to standard error.
void *shm_map(const char *name, size_t size);
// Unmaps a block mapped by shm_map (size as given to it).
void shm_unmap(void *addr, size_t size);

// Registers a display variable or finds it again by name. *out receives the
// address of its value (or of its string in the string table). 0 or -1.
int find_add_display_var(const char *name, int type_code, const char *group, const char *format,
                         void **out);
// Appends a ".strings" line for every display variable to path. 0 or -1.
int bestatus_generate_strings(const char *path);
// Zeroes the whole block and the string table's fill level.
void bestatus_clear();

// Text writers: under one mutex, with update_cnt odd while the text is copied.
void bestatus_set_progress_fmt(const char *text);
void bestatus_set_progress1_fmt(const char *text);
void bestatus_set_summary_fmt(const char *text);
void bestatus_set_minor_phase(const char *text);
void bestatus_set_msg(const char *text);

// Selector: 1 minor_phase, 2 msg, 3 summary_fmt, -1 progress_fmt,
// -2 progress1_fmt; any other selector writes nothing.
void bestatus_printf(int selector, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void bestatus_printf_msg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void bestatus_printf_minor_phase(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void bestatus_printf_progress_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void bestatus_printf_summary_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Content reconstruction signals progress by moving the counter to the next
// even value past +3, never leaving it odd.
void bestatus_bump_update_cnt();

// Flags: single 32-bit stores and loads.
void bestatus_set_abort_flag();
// 0 and the flag set when allowed (can_early_end / can_suspend), else -1.
int bestatus_request_early_end();
int bestatus_request_suspend();
int bestatus_can_early_end();
int bestatus_can_suspend();
void bestatus_set_can_early_end(int value);
void bestatus_set_can_suspend(int value);
