// What the image modules (JPEG, GIF, PNG, ICO, PICT, PSD) share: their
// registration functions, and the helpers their slots are made of.
#pragma once

#include "engine/control/filmodule/fil_module.h"
#include "engine/control/scan/scan_context.h"
#include "engine/filemodules/builtin/fm_reader.h"

#include <cstddef>
#include <cstdint>
#include <functional>

struct FileSystem;
struct Media;
struct MemBuf;

// Registration functions (phase 0 registers, phase 1 does nothing).
void jpeg_register(int phase, uint32_t fm_id);
void gif_register(int phase, uint32_t fm_id);
void png_register(int phase, uint32_t fm_id);
void ico_register(int phase, uint32_t fm_id);
void pict_register(int phase, uint32_t fm_id);
void psd_register(int phase, uint32_t fm_id);

// The TIFF module's use of the JPEG walk: measures the JPEG that starts at
// the medium reader's position without writing a span, and raises the
// reconstruction fence to what it covered. 0 with *end, *width and *height,
// -1 (error 559) without the JPEG module, else the walk's failure.
int jpeg_parse_embedded(Media *medium, void *unused1, int64_t *end, void *unused2, uint32_t *width,
                        uint32_t *height);

// ---- Helpers of the slots ----

typedef uint32_t (*img_head_fn)(const uint8_t *head, int64_t length);

struct FmInfoNode;
struct ImgWalk;
struct FmModuleSettings;

// The settings function's common part, with the type path localized here.
FmInfoNode *img_settings(FilModule *m, const FmModuleSettings *s);
// Registers the module of code with the record size and its type path
// (subtype 0); NULL when it cannot.
FilModule *img_register(uint32_t fm_id, size_t size, const FmModuleSettings *s);

// The scan's reconstruction file system, or NULL.
inline FileSystem *img_fs(const FilModule *m) {
    return m && m->scan ? m->scan->cbr : nullptr;
}
// A reader over the scan's medium.
FmReader img_reader(const FilModule *m);
// The start test of a module whose head test needs only the block: NULL
// test or a disabled module finds nothing.
int img_start_test(FilModule *m, img_head_fn head);
// The current span made ready for a parse: start, end 0, code, subtype 0,
// flags keep and module bit. NULL without a reconstruction file system.
SpanRecord *img_parse_span(FilModule *m);
// parse_begin of the modules with a reset: the starts counter counts files.
void img_zero_starts(FilModule *m);
typedef int (*img_walk_fn)(const FmReader *r, int64_t start, int64_t max_file_size, ImgWalk *w);
// The parse of GIF and PNG: the walk's end, flags and dimensions (payload 40
// and 44) go to the span, which is written when both dimensions reach
// min_image_dim (damaged when the walk failed). The walk's result, 1 when
// the image is too small.
int img_parse_sized(FilModule *m, img_walk_fn walk);
// Payload fields by their record offset (40 = payload byte 4).
void img_put_u32(SpanRecord *span, int32_t record_offset, uint32_t value);
uint32_t img_get_u32(const SpanRecord *span, int32_t record_offset);
// Writes the accepted span and counts it in the module's starts variable.
void img_write_span(FilModule *m);
// The next found start after pos and before limit with an achieved score of
// at least 32, or -1.
int64_t img_next_start(FilModule *m, int64_t pos, int64_t limit);
// The module's output file for the span, mode 0644; date 0 is now.
int img_add_file(FilModule *m, const SpanRecord *span, const char *name, int64_t date);
// A category record {path localized, disabled bit} appended to list.
void img_add_category(FilModule *m, MemBuf *list, const char *path);
// Offers found each 512-byte sector of the reader's data in turn (the bytes
// from there to the end; all but the last sector unless last_whole) until it
// accepts one: whether it did.
bool img_any_sector(const Media *reader, const std::function<bool(const uint8_t *, int64_t)> &found,
                    bool last_whole = false);
// classify_sectors: the first 512-byte sector of the reader's data (all but
// the last) that passes the head test gives one record.
void img_classify_sectors(FilModule *m, Media *reader, MemBuf *list, const char *path,
                          img_head_fn head);
// name_globs: the patterns (at most 15 bytes each) until NULL.
void img_add_globs(MemBuf *patterns, const char *const *globs);

// ---- A module of one kind with slots of its own (DV, MP3) ----

struct ImgSlots {
    fm_make_name_fn make_name;
    fm_start_test_fn start_test;
    fm_parse_fn parse;
    fm_start_bytes_fn start_bytes;
    fm_name_globs_fn name_globs;
    fm_classify_head_fn classify_head;
    fm_classify_sectors_fn classify_sectors;
    fm_reread_prefs_slot_fn settings;  // read now, and again by reset
};
// Fills the slots and reads the settings; parse_begin and reset zero the
// starts counter (it counts files), reset once the settings are read again.
void img_set_slots(FilModule *m, const ImgSlots &slots);
// img_settings with the module's min_duration (dflt without a node).
FmInfoNode *img_settings_with_duration(FilModule *m, const FmModuleSettings *s, int32_t dflt);

// ---- The GIF, PNG, ICO, PICT and PSD modules: one table each ----

struct ImgModuleDesc {
    uint32_t fm_id;
    const FmModuleSettings *settings;
    size_t record_size;             // at least sizeof(ImgModule)
    const char *class_path;         // "Images/GIF"
    const char *const *globs;       // NULL-terminated
    const char *name_prefix;        // "G"
    const char *name_extension;     // "gif"
    int32_t name_has_size;          // "G300x260-00001.gif" rather than "G00001.gif"
    int32_t with_reset;             // reset and parse_begin slots (the counter counts files)
    int32_t with_count;             // count slot
    img_head_fn head;               // the start test (unless start_test) and classification
    fm_start_bytes_fn start_bytes;  // NULL: every block is tested
    fm_start_test_fn start_test;    // NULL: the head test on the block
    fm_parse_fn parse;
};

// The head of these modules' records.
struct ImgModule {
    FilModule head;
    const ImgModuleDesc *desc;
};

// Registers the module of the table (phase 0 only) with its slots filled.
FilModule *img_register_module(int phase, uint32_t fm_id, const ImgModuleDesc *desc);
