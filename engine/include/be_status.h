// BeStatus: the 0x9000-byte shared-memory block "Skarvel4" through which the
// backend publishes the running command's state. The backend writes it; the
// application maps the same layout, copies it on a timer and writes only the
// three request flags. Little-endian, fixed layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#define BESTATUS_SHM_NAME "Skarvel4"

// The block's shared-memory name, the same on both sides: per user, so that
// no other user can take the name and blind this user's application, and per
// backend by the link name it serves (which one running backend holds at a
// time), so that a second backend of the user never replaces a running one's
// block. Link names have at most 100 characters: out needs kBeStatusNameSize.
inline void bestatus_shm_name(unsigned uid, const char *link_name, char *out, size_t size) {
    std::snprintf(out, size, "%s.%u.%s", BESTATUS_SHM_NAME, uid, link_name ? link_name : "");
}

enum : uint32_t {
    kBeStatusSize = 0x9000,
    kBeStatusMaxDisplayVars = 512,
    kBeStatusDisplayGroups = 16,
    kBeStatusDisplayFormats = 16,
    kBeStatusStringTableSize = 1024,
    kBeStatusReadTries = 8,
    kBeStatusNameSize = 160,
};

// Value type of a display variable; a negative code is a string of -code bytes.
enum DisplayVarType : int16_t {
    kDvS1 = 0, kDvS2 = 1, kDvS4 = 2, kDvS8 = 3,
    kDvU1 = 4, kDvU2 = 5, kDvU4 = 6, kDvU8 = 7,
    kDvFloat = 8, kDvDouble = 9,
};

struct DisplayVar {
    char name[48];        // at most 47 bytes; empty = free slot
    uint8_t group_index;  // into display_group
    uint8_t fmt_index;    // into display_format
    int16_t type_code;
    uint8_t pad[4];
    union {
        int8_t s1; int16_t s2; int32_t s4; int64_t s8;
        uint8_t u1; uint16_t u2; uint32_t u4; uint64_t u8;
        float f; double d;
        int32_t str_index;  // offset in display_string_table
    } u;
};
static_assert(sizeof(DisplayVar) == 64);
static_assert(offsetof(DisplayVar, group_index) == 48);
static_assert(offsetof(DisplayVar, fmt_index) == 49);
static_assert(offsetof(DisplayVar, type_code) == 50);
static_assert(offsetof(DisplayVar, u) == 56);

struct BeStatus {
    int32_t update_cnt;  // odd while a text field is being written
    int32_t pid;
    int64_t started;     // seconds since 1970
    int32_t state;       // busy code, 0 when idle
    int32_t minor;
    int32_t count;       // "%c"
    uint32_t fm_id;      // "%t"
    int64_t block;       // "%b"
    int64_t end_block;   // "%B"
    int32_t progress_type;
    uint8_t pad[4];
    int64_t progress;      // "%p", "%z"
    int64_t max_progress;  // "%P", "%Z"
    int64_t v[4];          // "%v0".."%v3", "%V0".."%V3"
    char progress_fmt[64];
    char progress1_fmt[64];
    char summary_fmt[64];
    char dev[128];
    char major_phase[512];
    char minor_phase[512];
    char msg[64];
    char error[512];
    char display_group[kBeStatusDisplayGroups][32];
    char display_format[kBeStatusDisplayFormats][16];
    int32_t max_display_vars;
    uint8_t pad1[4];
    DisplayVar display_var[kBeStatusMaxDisplayVars];
    char display_string_table[kBeStatusStringTableSize];
    int32_t abort_flag;
    int32_t early_end_flag;
    int32_t suspend_flag;
    int32_t animation_active;
    int32_t n_file_type;  // slot counted last; -1 none
    char file_name[64];
    int32_t can_early_end;
    int32_t can_suspend;
    int32_t progress_step;  // 0-based; "%e" shows it plus 1
    int32_t n_progress_steps;
    int32_t misc_n_progress_steps;
    int32_t misc_progress_step;
    int32_t hideTimeRemaining;
    int32_t spare[39];
    uint8_t pad_end[4];
};

static_assert(sizeof(BeStatus) == kBeStatusSize);
static_assert(offsetof(BeStatus, pid) == 0x0004);
static_assert(offsetof(BeStatus, started) == 0x0008);
static_assert(offsetof(BeStatus, state) == 0x0010);
static_assert(offsetof(BeStatus, fm_id) == 0x001c);
static_assert(offsetof(BeStatus, block) == 0x0020);
static_assert(offsetof(BeStatus, end_block) == 0x0028);
static_assert(offsetof(BeStatus, progress) == 0x0038);
static_assert(offsetof(BeStatus, max_progress) == 0x0040);
static_assert(offsetof(BeStatus, v) == 0x0048);
static_assert(offsetof(BeStatus, progress_fmt) == 0x0068);
static_assert(offsetof(BeStatus, progress1_fmt) == 0x00a8);
static_assert(offsetof(BeStatus, summary_fmt) == 0x00e8);
static_assert(offsetof(BeStatus, dev) == 0x0128);
static_assert(offsetof(BeStatus, major_phase) == 0x01a8);
static_assert(offsetof(BeStatus, minor_phase) == 0x03a8);
static_assert(offsetof(BeStatus, msg) == 0x05a8);
static_assert(offsetof(BeStatus, error) == 0x05e8);
static_assert(offsetof(BeStatus, display_group) == 0x07e8);
static_assert(offsetof(BeStatus, display_format) == 0x09e8);
static_assert(offsetof(BeStatus, max_display_vars) == 0x0ae8);
static_assert(offsetof(BeStatus, display_var) == 0x0af0);
static_assert(offsetof(BeStatus, display_string_table) == 0x8af0);
static_assert(offsetof(BeStatus, abort_flag) == 0x8ef0);
static_assert(offsetof(BeStatus, early_end_flag) == 0x8ef4);
static_assert(offsetof(BeStatus, suspend_flag) == 0x8ef8);
static_assert(offsetof(BeStatus, animation_active) == 0x8efc);
static_assert(offsetof(BeStatus, n_file_type) == 0x8f00);
static_assert(offsetof(BeStatus, file_name) == 0x8f04);
static_assert(offsetof(BeStatus, can_early_end) == 0x8f44);
static_assert(offsetof(BeStatus, can_suspend) == 0x8f48);
static_assert(offsetof(BeStatus, progress_step) == 0x8f4c);
static_assert(offsetof(BeStatus, n_progress_steps) == 0x8f50);
static_assert(offsetof(BeStatus, misc_n_progress_steps) == 0x8f54);
static_assert(offsetof(BeStatus, misc_progress_step) == 0x8f58);
static_assert(offsetof(BeStatus, hideTimeRemaining) == 0x8f5c);
static_assert(offsetof(BeStatus, spare) == 0x8f60);

// Reader side (the application): up to 8 tries; a try is skipped while the
// counter is odd and a copy is accepted when the counter did not move during
// it. True when a consistent copy was taken.
inline bool bestatus_read_consistent(const BeStatus *shared, BeStatus *copy) {
    for (uint32_t i = 0; i < kBeStatusReadTries; i++) {
        int32_t before = __atomic_load_n(&shared->update_cnt, __ATOMIC_ACQUIRE);
        if (before & 1) continue;
        std::memcpy(static_cast<void *>(copy), shared, sizeof(BeStatus));
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (__atomic_load_n(&shared->update_cnt, __ATOMIC_RELAXED) == before) {
            copy->update_cnt = before;
            return true;
        }
    }
    return false;
}
