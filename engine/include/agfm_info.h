// Records of definition-driven file types that the application reads and
// writes: the user's view of a learned or loaded type, its patterns, the
// samples of a type being learned, and the list of start-pattern conflict
// groups. Little-endian, natural alignment.
#pragma once

#include <cstddef>
#include <cstdint>

struct AutoGfmInfo {
    char title[256];
    uint8_t reserved[64];
    char folder[64];
    char name_template[32];
    char extension[16];
    uint32_t creator;
    uint32_t type;
    int32_t use_end_pattern;
    int32_t end_on_zeros;
    int64_t max_file_size;
    int64_t min_capture_size;
    int64_t min_file_size;
};
static_assert(sizeof(AutoGfmInfo) == 472);
static_assert(offsetof(AutoGfmInfo, folder) == 320);
static_assert(offsetof(AutoGfmInfo, name_template) == 384);
static_assert(offsetof(AutoGfmInfo, extension) == 416);
static_assert(offsetof(AutoGfmInfo, creator) == 432);
static_assert(offsetof(AutoGfmInfo, use_end_pattern) == 440);
static_assert(offsetof(AutoGfmInfo, max_file_size) == 448);
static_assert(offsetof(AutoGfmInfo, min_file_size) == 464);

struct AutoGfmTechInfo {
    int32_t serial;
    char start_pattern[2048];
    char end_pattern[2048];
    int64_t max_file_size;
    char ignore_string[1024];
    int32_t use_end_pattern;  // -1 unusable, 0 not used, 1 used
    int32_t end_pattern_quality;
    float d_value;
    float s_value;
    int32_t status;
    int32_t acceptable;
    char reason[1024];
    int32_t matching;
    uint8_t enable_matching[3];
};
static_assert(sizeof(AutoGfmTechInfo) == 6192);
static_assert(offsetof(AutoGfmTechInfo, start_pattern) == 4);
static_assert(offsetof(AutoGfmTechInfo, end_pattern) == 2052);
static_assert(offsetof(AutoGfmTechInfo, max_file_size) == 4104);
static_assert(offsetof(AutoGfmTechInfo, ignore_string) == 4112);
static_assert(offsetof(AutoGfmTechInfo, use_end_pattern) == 5136);
static_assert(offsetof(AutoGfmTechInfo, acceptable) == 5156);
static_assert(offsetof(AutoGfmTechInfo, reason) == 5160);
static_assert(offsetof(AutoGfmTechInfo, matching) == 6184);
static_assert(offsetof(AutoGfmTechInfo, enable_matching) == 6188);

enum : int32_t {
    kAgfmSampleEntrySize = 1028,  // path char[1024], serial int32
    kAgfmSamplePathSize = 1024,
};

// One sample of an add request.
struct AgfmSampleEntry {
    char path[kAgfmSamplePathSize];
    int32_t serial;
};
static_assert(sizeof(AgfmSampleEntry) == 1028);
static_assert(offsetof(AgfmSampleEntry, serial) == 1024);

// One sample per reply record, after the AutoGfmTechInfo.
struct AutoGfmFileInfo {
    int32_t serial;
    int32_t flags;  // bit 0: the recognising module is switched off
    int64_t length;
    char fm_path[256];
};
static_assert(sizeof(AutoGfmFileInfo) == 272);
static_assert(offsetof(AutoGfmFileInfo, flags) == 4);
static_assert(offsetof(AutoGfmFileInfo, length) == 8);
static_assert(offsetof(AutoGfmFileInfo, fm_path) == 16);

// FmConflictList: int32 group count, then per group int32 member count,
// int32 position of its first enabled member (-1: none) and one entry per
// member. The count comes first in the bytes though it is written last.
struct FmConflictEntry {
    char title[256];
    char fm_path[256];
    int32_t group;
};
static_assert(sizeof(FmConflictEntry) == 516);
static_assert(offsetof(FmConflictEntry, fm_path) == 256);
static_assert(offsetof(FmConflictEntry, group) == 512);
