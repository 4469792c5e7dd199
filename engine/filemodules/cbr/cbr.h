// Content reconstruction: the reconstructed-files file system "CBR" of every
// Deep and Deleted Files Scan. During the block pass it asks the modules
// whose first bytes can match a block whether a file starts there and
// records each accepted start as a SpanRecord in "spans"; afterwards the
// spans are parsed into files (the fence drops starts inside an accepted
// file), the kept ones become catalog nodes in the output folders, and the
// files are extracted straight from the medium. Everything runs on the
// engine's scan thread.
#pragma once

#include "engine/control/filmodule/fil_module.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/scan/scan_context.h"
#include "engine/media/media/media.h"

#include <cstddef>
#include <cstdint>

struct DataSet;
struct File;
struct MemBuf;
struct ScanContext;

constexpr uint32_t kCbrFmId = fm_code("cbr ");
constexpr uint32_t kZeroSpanFmId = fm_code("zspn");
static_assert(kZeroSpanFmId == 0x7A73706E);
constexpr int32_t kCbrFsType = 2;
constexpr int32_t kCbrRingSlots = 1600;  // at most 1599 spans held
constexpr int32_t kCbrMaxModules = 64;   // mask bits
constexpr uint32_t kCbrArchiveEnd = 0xAEB0A0B0;
constexpr int32_t kCbrMaxFmList = 10000;

// ---- Records of the workspace files and the archive ----

// "zspans": one run of all-zero blocks, end exclusive.
struct CbrZeroSpan {
    int64_t start;
    int64_t end;
    int64_t reserved;  // 0
};
static_assert(sizeof(CbrZeroSpan) == 24);
static_assert(offsetof(CbrZeroSpan, end) == 8);
static_assert(offsetof(CbrZeroSpan, reserved) == 16);

// A code or subtype that changed since a scan was saved; sorted by (old_id,
// old_subtype).
struct CbrTranslation {
    uint32_t old_id;
    uint32_t new_id;
    uint16_t old_subtype;
    uint16_t new_subtype;
};
static_assert(sizeof(CbrTranslation) == 12);
static_assert(offsetof(CbrTranslation, new_id) == 4);
static_assert(offsetof(CbrTranslation, old_subtype) == 8);
static_assert(offsetof(CbrTranslation, new_subtype) == 10);

// One definition of the "fmlist" archive block.
struct CbrFmListEntry {
    char path[256];  // NUL-terminated
    uint32_t fm_id;
    uint16_t subtype;
    uint16_t pad;
};
static_assert(sizeof(CbrFmListEntry) == 264);
static_assert(offsetof(CbrFmListEntry, fm_id) == 256);
static_assert(offsetof(CbrFmListEntry, subtype) == 260);

// One record of cbr_write_aligned_starts.
struct CbrAlignedStart {
    int64_t span_index;
    int64_t reserved;  // 0
    int64_t start_block;  // start / block size
    int64_t length;       // end - start
};
static_assert(sizeof(CbrAlignedStart) == 32);
static_assert(offsetof(CbrAlignedStart, start_block) == 16);
static_assert(offsetof(CbrAlignedStart, length) == 24);

// A block-size estimate (cbr_start_gaps) or a counted gap.
struct CbrGapEstimate {
    int64_t value;  // in 512-byte sectors
    int64_t score;  // or count
};
static_assert(sizeof(CbrGapEstimate) == 16);

// ---- The file system ----

struct FileSystemCbr {
    FileSystem common;
    int32_t post_step;       // spare (the step saved at "cbr post" is common.postprocess_step)
    int32_t fs_magic2;       // kCbrFmId: tells a FileSystemCbr from another kind
    MemBuf *gap_estimates;   // CbrGapEstimate, at most 8
    int32_t disable_ifms, disable_gfms, deleted_cat_items, zspans;
    int32_t builtins_disabled, generic_disabled;
    File *span_fp;   // "spans" while scanning, "spans1" while parsing
    File *zspan_fp;  // "zspans" while scanning
    File *gaps_fp;   // "gaps"
    File *names_fp;  // "cbrnames"
    File *span_in;   // "spans" read while parsing and building the tree
    File *zspan_in;       // "zspans" read while parsing (in start order)
    int64_t n_zspans;
    MemBuf *translation;  // CbrTranslation

    // From here to _cbr_archive_end: the items of the "cbr" archive block.
    int32_t _cbr_archive_start;
    int64_t n_spans;
    SpanRecord span;  // the current span
    uint64_t preselect[8][256];
    int32_t _clear;  // parsing clears from here to the end marker
    int32_t n_strong_fils;
    int64_t fence;
    int32_t start_bin[64];
    int64_t bn0;  // last accepted start sector, -1 none
    SpanRecord span_cache[kCbrRingSlots];
    int32_t sc_r, sc_w;
    int64_t i_span;       // next span to parse
    int64_t zspan_start;  // open zero run, -1 none
    uint32_t _cbr_archive_end;

    // Working state, never archived.
    int32_t spare;
    SpanRecord zero_span;      // the pseudo span cbr_next_span answers for a zero run
    SpanRecord next_copy;      // a span read ahead past the ring
    uint32_t fence_fm_id;      // whose parse last raised the fence
    int64_t fence_start;
    int64_t document_end;      // farthest end of an accepted file that is no archive or disk image
    int64_t last_block_pos;    // byte position of the last block handed to detection
    int64_t copied_bytes;      // by cbr_extract_file
    int32_t suspend_phase_end;  // cbr_scan_end keeps the files reopenable
    int32_t write_failed;      // a span or name write failed during parsing
    int64_t next_unread;       // index in "spans" of the next record not in the ring
    int64_t n_input;           // records in "spans" while parsing
    int64_t names_end;         // size of "cbrnames"
    int32_t n_mask_modules;    // modules with a mask bit (at most 64)
    uint64_t eligible;         // mask bits start detection may call this scan
    FilModule *mask_modules[kCbrMaxModules];
    uint64_t unfiltered;       // eligible bits every preselect row holds: asked at every block
    uint64_t ask_next;         // bits of the modules that asked for the next block
    uint64_t alias_bits;       // bits of second start-byte sets (no module of their own)
    int8_t alias_of[kCbrMaxModules];  // the module's bit an alias bit stands for
    uint64_t quiet;            // bits of the modules not asked before their quiet_until
    int64_t quiet_min;         // the least quiet_until of those bits
    int64_t quiet_until[kCbrMaxModules];
    int64_t max_check_size;    // files above it have their content checked up to it only
    SpanRecord fence_owner;    // the accepted file that raised the fence last (end 0: none)
    MemBuf *early_checks;      // CbrEarlyCheck, by start: checks run while parsing
};

// The reconstruction file system behind fs, or NULL when fs is another kind.
FileSystemCbr *cbr_fs(FileSystem *fs);
// The current span of the scan's reconstruction file system (the one a
// module's start_test and parse fill), or NULL.
SpanRecord *cbr_current_span(FileSystem *fs);

// ---- Registration (fm_init step 2) and the file system's slots ----

// Registers "cbr " and file-system type 2. NULL when memory is short.
FilModule *cbr_register();
FileSystem *cbr_fs_alloc(ScanContext *scan, FsTypeEntry *type, int32_t fs_index);
int cbr_fs_init(FileSystem *fs);
void cbr_fs_destroy(FileSystem *fs);
// Engine quit: the settings file is written now.
void cbr_quit();
void cbr_reread_prefs();
void cbr_read_settings(FileSystem *fs);

// ---- Entries of the engine's block loop, in calling order ----

// Every scan: the scan's reconstruction file system (NULL when it has none)
// becomes the output folders' current one; every module gets the scan and
// loses its file system, then its scan_attach runs.
void fm_attach_scan(ScanContext *scan);
void cbr_scan_reset(FileSystem *fs);
// Builds the start-byte masks; unless resuming, opens "spans" (and
// "zspans") afresh and resets the output folders' numbering.
void cbr_scan_begin(FileSystem *fs);
// Once per block: the block is the scan medium's data (the view from
// data_pos, max_read_got bytes); its first io_block_size bytes are the block
// the zero-run test looks at.
void cbr_detect_starts(FileSystem *fs);
void cbr_scan_end(FileSystem *fs);
// Every module's post_scan, unless a suspend is in progress.
void fm_post_scan_all();

// After parsing: the content checks of the files whose end was found, on a
// pool of worker threads; a failed check marks the span damaged, one that
// cannot tell takes its end mark away. 0, -5 aborted, -1 or -3 when "spans"
// cannot be read or rewritten (it is then left as it was).
int cbr_check_spans(FileSystem *fs);

// ---- What modules call ----

// The view of the block being tested (start_test reads only this): its
// bytes and count, from the block's position on; NULL when none. Inline:
// most start tests ask for it at every block.
inline const uint8_t *cbr_block_view(FileSystem *fs, int32_t *length) {
    if (length) *length = 0;
    if (!fs) return nullptr;
    const Media *m = fs->scan && fs->scan->media ? fs->scan->media : fs->media;
    if (!m || !m->data || m->max_read_got <= 0) return nullptr;
    if (length) *length = m->max_read_got;
    return m->data;
}
// Bytes of the medium at pos through the scan's reader (parse): 0 with
// *out valid until the next read, -18 when fewer than length came back,
// -15 without a reader or for a length the reader cannot serve.
int cbr_read(FileSystem *fs, int64_t pos, int32_t length, const uint8_t **out);

// Appends the current span to the open span file and counts it.
void cbr_write_span(FileSystem *fs);
// A start_test's acceptance: when the achieved half of score is not zero,
// fills the current span (keep flag, start = end = cand_start, fm_id,
// subtype, score), writes it, counts the start; answers 1, else 0.
int cbr_accept_start(FilModule *m, uint32_t score);
// The first following span (see the loop in cbr_spans.cpp): its start lies
// after pos, its type key is not in filter (FmTypeEntry pointers, or NULL),
// its achieved score is at least the low 16 bits of min_score (signed, 0:
// any); NULL when none comes before limit (0: no limit), with *last the
// start of the last span looked at. zero_min > 0 (zero spans on) also
// answers zero runs at least that long as the pseudo span "zspn". The
// pointer is valid until the next call.
const SpanRecord *cbr_next_span(FileSystem *fs, const MemBuf *filter, int64_t pos, int64_t limit,
                                uint32_t min_score, int64_t *last, int64_t zero_min);
// Raises the fence to end (never lowers it).
void cbr_raise_fence(FileSystem *fs, int64_t end);
// The farthest end of a file accepted so far in this parse whose contents
// are its own (not an archive or disk image, whose contents are files): a
// start before it lies inside such a file. 0 after a resume.
int64_t cbr_document_end(FileSystem *fs);
// Offset of the name in "cbrnames", or -1.
int64_t cbr_name_add(FileSystem *fs, const char *name);
// 0, or -1 (buffer emptied); reads at most size - 1 bytes.
int cbr_name_get(FileSystem *fs, int64_t offset, char *buffer, int32_t size);

// ---- Span parsing and the post-processing ----

// 0, -21 suspended, -1 its files failed to open, -3 a write failed, -5 aborted.
int cbr_parse_spans(FileSystem *fs);
void cbr_parse_open(FileSystem *fs);
// Slot post_process: 0, -21 suspended, or a negative error.
int cbr_postprocess(FileSystem *fs);
// 0, -1 (files), -5 aborted.
int cbr_make_catalog_tree(FileSystem *fs);
// The block-size estimates (CbrGapEstimate); NULL before the analysis.
const MemBuf *cbr_start_gaps(FileSystem *fs);
// post_scan of "cbr ".
void cbr_analyze_start_gaps(FilModule *m);
// Count written, -1 a file cannot be opened, -3 a short write. modules
// holds FmCountElem-sized elements whose first field is the module.
int64_t cbr_write_aligned_starts(FileSystem *fs, const char *folder, const MemBuf *modules,
                                 const char *name, int64_t block_size, int64_t sector_index);

// ---- Slots of the file system ----

int cbr_extract_file(FileSystem *fs, File *out, CatKey *key, CatExtra *extra, int32_t fork,
                     const char *name, int32_t *problems);
int cbr_archive_write(FileSystem *fs, Archive *a);
int cbr_archive_read(FileSystem *fs, Archive *a);
int cbr_compare_report(FileSystem *fs, FileSystem *other, int32_t mode, TempFiles *ws,
                       int32_t index, MemBuf *report, File *out);
MemBuf *cbr_file_extents(FileSystem *fs, int64_t keynum, int32_t fork);

// ---- The definition list saved with a scan ----

// Answers a new MemBuf of CbrFmListEntry sorted by path without duplicates
// (the definition-driven module installs it), or NULL for none.
typedef MemBuf *(*cbr_fmlist_fn)();
void cbr_set_fmlist_lister(cbr_fmlist_fn fn);

// ---- Classification of one file (learned types) ----

// New lists of FmCatRecord (element size 260), empty when the file cannot
// be read.
MemBuf *fm_classify_head(const char *path);
MemBuf *fm_classify_sectors(const char *path, void *arg);
