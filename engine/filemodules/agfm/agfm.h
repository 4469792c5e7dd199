// Learned file types: sample files the user picks are compared at their
// start and end, the shared bytes weighed and checked against recurring
// inside the samples, the set graded with a reason, and on acceptance a
// ".agfm" definition is written to the user folder and loaded.
#pragma once

#include "engine/control/filmodule/fil_module.h"
#include "engine/include/agfm_info.h"

#include <cstdint>
#include <string>
#include <vector>

struct MemBuf;

enum : int32_t {
    kAgfmHeadBytes = 512,
    kAgfmMinSamples = 2,
    kAgfmMinSampleBytes = 4,
};

struct AgfmSample {
    int32_t serial = 0;
    char path[kAgfmSamplePathSize] = {};
    int64_t size = 0;
    int32_t head_len = 0, tail_len = 0;
    uint8_t head[kAgfmHeadBytes] = {};
    uint8_t tail[kAgfmHeadBytes] = {};  // right-aligned: tail[511] is the last byte
    uint8_t digest[16] = {};
    int32_t longest_prefix = 0;
    std::vector<FmCatRecord> categories;
    int32_t full_matches = 0;
    int32_t longest_zero_run = 0;
    int64_t early_end = -1;
};

struct AgfmCommonByte {
    uint8_t byte;
    int32_t offset;
    int32_t weight;
};

struct AgfmVariant {
    int32_t length = 0;  // largest offset + 1
    uint8_t bytes[kAgfmHeadBytes] = {};
    uint8_t mask[kAgfmHeadBytes] = {};
};

struct Agfm {
    Agfm *next = nullptr;
    int32_t serial = 0;
    int32_t attempts = 0;
    AutoGfmInfo info{};
    AutoGfmTechInfo tech{};
    std::vector<AgfmSample> samples;
    std::vector<std::string> sample_messages;
    std::vector<std::string> analysis_messages;
    std::vector<AgfmCommonByte> common_start;  // sorted by weight
    std::vector<FmCatRecord> sample_types;     // sorted by path, no duplicates
    int32_t start_len = 0;
    uint8_t start_bytes[kAgfmHeadBytes] = {}, start_mask[kAgfmHeadBytes] = {};
    int32_t end_len = 0;
    uint8_t end_bytes[kAgfmHeadBytes] = {}, end_mask[kAgfmHeadBytes] = {};
    AgfmVariant variants[3];
    int32_t recurrences = 0;
    int32_t longest_zero_run = 0;
    MemBuf *last_error = nullptr;  // the text handed out by agfm_last_error_by_id
};

// How the analysis reaches a sample's bytes (the user's files, or memory in
// the fuzz target): open gives a handle >= 0 or -errno; read_at answers the
// bytes read (0 at the end, negative on error).
struct AgfmReader {
    void *ctx;
    int (*open)(void *ctx, const AgfmSample &s);
    int64_t (*read_at)(void *ctx, int handle, uint8_t *buf, int64_t n, int64_t offset);
    void (*close)(void *ctx, int handle);
};

// ---- The analysis (agfm_analyze.cpp) ----

// The whole analysis of the object's samples; 0, or -1 when the set gives
// no usable pattern (tech.acceptable 0, the reason set).
int agfm_analyze(Agfm *a, const AgfmReader &reader);
// Re-renders the start pattern from the variant of tech.matching and the
// end pattern from the common tail.
void agfm_render_patterns(Agfm *a);
// The strength of masked bytes: 7 for 0x00 or 0xFF, else 8, one less when
// the previous position is set and holds the same byte.
float agfm_strength(const uint8_t *bytes, const uint8_t *mask, int32_t n);

// ---- Requests (agfm.cpp) ----

void agfm_init();
int32_t agfm_new();
int agfm_set_info_by_id(int32_t serial, const void *info);
int agfm_get_info_by_id(int32_t serial, void *info);
MemBuf *agfm_get_edit(const char *path);
MemBuf *agfm_add_files_by_id(int32_t serial, const MemBuf *list);
MemBuf *agfm_remove_files_by_id(int32_t serial, const MemBuf *serials);
MemBuf *agfm_set_matching_by_id(int32_t serial, int32_t level);
// fm_paths: NUL-terminated texts one after another.
MemBuf *agfm_enable_fms_by_id(int32_t serial, const MemBuf *fm_paths);
int agfm_save_by_id(int32_t serial);
int agfm_delete_by_id(int32_t serial);
MemBuf *agfm_last_error_by_id(int32_t serial);
int gfm_sample_common_bytes(const char *const *paths, int32_t count);

// The object of a serial, or NULL (tests).
Agfm *agfm_find(int32_t serial);
// Drops every object (harnesses).
void agfm_forget_all();
// The plain definition text a save writes, with the time text given (tests
// and fuzz seeds); the header is written separately.
std::string agfm_definition_text(const Agfm *a, const char *ctime_text);
// A valid list of sample entries: their number, or -1 (a length that is
// not whole entries, a path not ended within its 1,024 bytes).
int32_t agfm_check_sample_list(const void *data, int64_t bytes);
