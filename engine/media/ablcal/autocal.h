// Start correlation: where does a damaged HFS volume begin on its medium?
// The catalog gives file starts relative to the volume (first list), the
// content-based reconstruction gives starts relative to the medium (second
// list). If the volume lies at offset d, most first-list starts reappear in
// the second list shifted by d. Two methods estimate d with a score:
// matching the sequences of gaps between consecutive starts ("Corr"), and
// pairing files of equal length ("Corr-s/l"). Starts and offsets are 64-bit
// throughout. Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct MemBuf;
struct TempFiles;

// One estimate: offset = first-list start minus second-list start.
struct AutocalResult {
    int32_t value;  // gap method: the best shift (low 32 bits); 0 otherwise
    int32_t count;  // gap method: its matches; 0 otherwise
    int64_t offset;
    int16_t num;  // score numerator
    int16_t den;  // score denominator
    uint32_t reserved;
};
static_assert(sizeof(AutocalResult) == 24);
static_assert(offsetof(AutocalResult, offset) == 8);
static_assert(offsetof(AutocalResult, num) == 16);
static_assert(offsetof(AutocalResult, den) == 18);

// Records of the start tables "dc1" and "df1".
constexpr int32_t kAutocalRecordSize = 32;
constexpr int32_t kAutocalStartAt = 16;
constexpr int32_t kAutocalLengthAt = 24;
constexpr int kAutocalBinWidth = 100;
constexpr int kAutocalLengthsFailed = 455;

enum { AUTOCAL_GAPS = 0, AUTOCAL_LENGTHS = 1 };

struct AutocalConfig {
    int32_t max_acorr_starts;  // most first-list starts (and, at least 8, coincidences)
    int32_t max_bcorr_starts;  // most second-list starts
    int32_t corr_c1_retain;    // runs and groups kept by the first gap stage
    int32_t corr_n_final;      // bins refined
};
constexpr AutocalConfig kAutocalDefaults = {0x4000, 4096, 64, 8};

// What the correlation needs from outside the media layer, set at start-up.
struct AutocalHooks {
    // The HFS module's display name: the settings group is "Scanning/" and it.
    const char *(*hfs_module_name)();
    // A status sentence for the application.
    void (*status_report)(const char *text);
};
void autocal_set_hooks(const AutocalHooks *hooks);

// At the HFS module's registration: reads the settings and makes the
// coincidence list.
void autocal_init();
// Rereads the settings (kAutocalDefaults without a module name).
void autocal_read_settings();
const AutocalConfig *autocal_config();
void autocal_set_config(const AutocalConfig *config);

// Correlates the record tables names[0] (first list) and names[1] in the
// folder dir: AUTOCAL_GAPS reads them in start order, any other method in
// length order, largest first. 0 with AutocalResult records in out, or -1.
// Diagnostic files ("c2-%d.out", "csl.out") are written into dir.
int autocal_correlate_starts_lengths(TempFiles *dir, const char *const names[2],
                                     MemBuf *out, int method);

// ---- The methods over starts in memory ----

// Gap method over starts in ascending order.
int autocal_correlate_gaps(const int64_t *a, int32_t na, const int64_t *b, int32_t nb,
                           const TempFiles *dir, MemBuf *out);

// A start and a length, the unit of the length method.
struct AutocalSpan {
    int64_t start;
    int64_t length;
};

// State of the walk over both lists by length, largest first.
struct AutocalLengthWalk {
    AutocalSpan pending[2];
    int32_t started;
    int32_t limit;  // most coincidences
    MemBuf *coincidences;  // {first start, second start, length} int64 triples
};
enum : int {
    AUTOCAL_ADVANCE_A = 1,
    AUTOCAL_ADVANCE_B = 2,
    AUTOCAL_STOP = 0x10,
};
// One step of the walk over the current records of both lists (null at a
// list's end): which lists advance, or AUTOCAL_STOP.
int autocal_match_lengths(AutocalLengthWalk *walk, const AutocalSpan *a, const AutocalSpan *b);
// Length method over spans sorted by length, largest first.
int autocal_correlate_lengths(const AutocalSpan *a, int32_t na, const AutocalSpan *b, int32_t nb,
                              const TempFiles *dir, MemBuf *out);
// The coincidences of the latest length walk (made by autocal_init).
MemBuf *autocal_coincidences();
// Scores the coincidences the walk found: 0 with results, or -1.
int autocal_score_coincidences(const MemBuf *coincidences, const TempFiles *dir, MemBuf *out);

// Longest common runs of two gap strings, longest first: {i, j, length}.
struct AutocalRun {
    int32_t i, j, length;
};
static_assert(sizeof(AutocalRun) == 12);
// The number of runs kept in runs (at most keep); -1 when aborted.
int32_t autocal_common_runs(const uint8_t *ga, int32_t na, const uint8_t *gb, int32_t nb,
                            int32_t keep, MemBuf *runs);

// For every shift d - 100 .. d + 99: second-list starts x with x + shift
// among the first-list starts (both ascending). Written to file name in dir
// as "shift matches" lines when given; the best shift is the result.
int autocal_match_shifts(const int64_t *a, int32_t na, const int64_t *b, int32_t nb, int64_t d,
                         const TempFiles *dir, const char *name, AutocalResult *result);

// ---- Diagnostics no scanner calls ----

// For every index shift keeping a tenth of the shorter list overlapping,
// the most frequent difference a[k] - b[k + shift]; the keep best as
// {shift, frequency, difference} in out. Lines "shift frequency" go to the
// file name in dir when given. The number kept.
int32_t autocal_correlate_shifts(const int64_t *a, int32_t na, const int64_t *b, int32_t nb,
                                 int32_t keep, const TempFiles *dir, const char *name,
                                 MemBuf *out);
// Logs every place in b whose two gaps equal the first two gaps of a.
void autocal_pattern_probe(const int64_t *a, int32_t na, const int64_t *b, int32_t nb);
