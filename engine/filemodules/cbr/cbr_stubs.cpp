// Interim bodies of the reconstruction entries; replaced piece by piece.
#include "engine/filemodules/cbr/cbr.h"

#include <cstring>

// Supplies bodies for the module's entry points, nearly all of which do no work and return a fixed
// null, zero or negative value. The exceptions are the checked cast here, which yields null unless
// the volume carries this module's magic, and the access to the current span that builds on it.
FileSystemCbr *cbr_fs(FileSystem *fs) {
    auto *c = reinterpret_cast<FileSystemCbr *>(fs);
    return c && c->fs_magic2 == kCbrFmId ? c : nullptr;
}
// The pointer leads into the volume itself, so its contents change whenever another record is
// loaded into the current span. A copy is needed to keep one.
SpanRecord *cbr_current_span(FileSystem *fs) {
    FileSystemCbr *c = cbr_fs(fs);
    return c ? &c->span : nullptr;
}
FilModule *cbr_register() { return nullptr; }
FileSystem *cbr_fs_alloc(ScanContext *, FsTypeEntry *, int32_t) { return nullptr; }
int cbr_fs_init(FileSystem *) { return -1; }
void cbr_fs_destroy(FileSystem *) {}
void cbr_quit() {}
void cbr_reread_prefs() {}
void cbr_read_settings(FileSystem *) {}
void fm_attach_scan(ScanContext *) {}
void cbr_scan_reset(FileSystem *) {}
void cbr_scan_begin(FileSystem *) {}
void cbr_detect_starts(FileSystem *) {}
void cbr_scan_end(FileSystem *) {}
void fm_post_scan_all() {}
void cbr_write_span(FileSystem *) {}
int cbr_accept_start(FilModule *, uint32_t) { return 0; }
const SpanRecord *cbr_next_span(FileSystem *, const MemBuf *, int64_t, int64_t, uint32_t, int64_t *,
                                int64_t) {
    return nullptr;
}
void cbr_raise_fence(FileSystem *, int64_t) {}
int64_t cbr_name_add(FileSystem *, const char *) { return -1; }
// Fails, yet leaves an empty string in a usable buffer, so a caller that prints the name
// regardless does not read stale bytes.
int cbr_name_get(FileSystem *, int64_t, char *buffer, int32_t size) {
    if (buffer && size > 0) buffer[0] = 0;
    return -1;
}
// In the step sequence of cbr_postprocess a -1 is an ordinary failure, unlike -21, which means
// suspended: the later steps are skipped and cleanup still runs.
int cbr_parse_spans(FileSystem *) { return -1; }
void cbr_parse_open(FileSystem *) {}
int cbr_postprocess(FileSystem *) { return -1; }
int cbr_make_catalog_tree(FileSystem *) { return -1; }
const MemBuf *cbr_start_gaps(FileSystem *) { return nullptr; }
void cbr_analyze_start_gaps(FilModule *) {}
int64_t cbr_write_aligned_starts(FileSystem *, const char *, const MemBuf *, const char *, int64_t,
                                 int64_t) {
    return -1;
}
int cbr_extract_file(FileSystem *, File *, CatKey *, CatExtra *, int32_t, const char *, int32_t *) {
    return -15;
}
int cbr_archive_write(FileSystem *, Archive *) { return -1; }
int cbr_archive_read(FileSystem *, Archive *) { return -1; }
int cbr_compare_report(FileSystem *, FileSystem *, int32_t, TempFiles *, int32_t, MemBuf *, File *) {
    return -15;
}
MemBuf *cbr_file_extents(FileSystem *, int64_t, int32_t) { return nullptr; }
void cbr_set_fmlist_lister(cbr_fmlist_fn) {}
MemBuf *fm_classify_head(const char *) { return nullptr; }
MemBuf *fm_classify_sectors(const char *, void *) { return nullptr; }
