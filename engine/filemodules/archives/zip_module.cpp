// The compressed-stream module ("zip "): BZIP2, GZIP, old GZIP and RAR
// streams and the gzipped main documents of the 2005-2008 iWork formats.
#include "engine/filemodules/archives/archive_module.h"
#include "engine/filemodules/archives/archive_walks.h"

#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/matcher/bmatch.h"
#include "engine/foundation/membuf/membuf.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

constexpr uint32_t kFmId = fm_code("zip ");
constexpr int64_t kMaxFileSize = 10485760;
constexpr int32_t kHeadRead = 512;

// The row index is the kind number, so the order must follow the kZip constants. A null path marks
// a kind without settings of its own; prefix and extension are still filled in there because
// make_name can format a name from such a row.
struct KindRow {
    const char *path, *display, *starts, *format, *prefix, *extension;
};
// Kinds 3-5 are never produced.
const KindRow kKinds[kZipKinds] = {
    {"Archives/ZIP/A.bz2", "Built-in BZIP2 module", "BZ2 starts", "%u", "Z", "bz2"},
    {"Archives/ZIP/A.gz", "Built-in GZIP module", "GZ starts", "%lu", "Z", "gz"},
    {"Archives/ZIP/B.gz", "Built-in Old GZIP module", "Old GZ starts", "%lu", "Z", "gz"},
    {nullptr, nullptr, nullptr, nullptr, "Z", "gz"},
    {nullptr, nullptr, nullptr, nullptr, "Z", "gz"},
    {nullptr, nullptr, nullptr, nullptr, "Z", "gz"},
    {"Archives/RAR/R.rar", "Built-in RAR module", "RAR starts", "%lu", "R", "rar"},
    {"Documents/iWork/Pages", "Built-in iWork '05-'08 Pages module", "Pages starts", "%lu",
     "Untitled", "pages"},
    {"Documents/iWork/Numbers", "Built-in iWork '05-'08 Numbers module", "Numbers starts", "%lu",
     "Untitled", "numbers"},
    {"Documents/iWork/Keynote", "Built-in iWork '05-'08 Keynote module", "Keynote starts", "%lu",
     "Untitled", "key"},
};
// Both arrays are indexed by kind minus kZipPages, so they must keep the same order as the last
// three rows of kKinds.
const char *const kIworkFolder[3] = {"Pages", "Numbers", "Keynote"};
const char *const kIworkFile[3] = {"index.xml.gz", "index.xml.gz", "index.apxl.gz"};

struct ZipModule {
    FilModule head;
    ArcKind kinds[kZipKinds];
    FmFolder *folders[kZipKinds];
    int32_t any_enabled;
    Bmatch64 *matcher;
    MemBuf *gzip_skip;
};

// The matcher and the GZIP skip list live as long as the process: module
// records are freed without a destructor of their own.
Bmatch64 *shared_matcher() {
    static Bmatch64 *matcher = bzip2_matcher();
    return matcher;
}

// Returns the one-entry list that body hands to arc_next_start for GZIP. The buffer is made once,
// but its entry is dropped and looked up again on each call, so settings has to run again before a
// changed type index is reflected. The result is null if the buffer could not be made.
MemBuf *gzip_skip_list() {
    static MemBuf *list = [] {
        MemBuf *b = membuf_new();
        if (b) b->element_size = sizeof(FmTypeEntry *);
        return b;
    }();
    // The type index may have been rebuilt since: the entry is looked up again.
    if (list) {
        list->count = 0;
        FmTypeEntry *e = fm_add_type_path("Archives/ZIP/A.gz", fm_type_key(kFmId, 0), 0);
        if (e) membuf_append(list, &e, 1);
    }
    return list;
}

ZipModule *self(FilModule *m) {
    return reinterpret_cast<ZipModule *>(m);
}

// Reads each kind's settings and folds them into the one set of values the module record has:
// enabled if at least one kind is, and the largest size limit among them. That is why start_test
// still has to check the switch of the kind it found.
void settings(FilModule *m) {
    ZipModule *z = self(m);
    z->any_enabled = 0;
    m->max_file_size = 0;
    FmFolder *zip = arc_folder(fm_folder_archives(), "ZIP");
    for (int k = 0; k < kZipKinds; ++k) {
        const KindRow &row = kKinds[k];
        z->folders[k] = nullptr;
        if (!row.path) continue;
        const ArcKindSettings s = {row.path, row.display, row.starts, row.format, kMaxFileSize};
        arc_read_kind(m, &s, &z->kinds[k]);
        if (z->kinds[k].enabled) z->any_enabled = 1;
        m->max_file_size = std::max(m->max_file_size, z->kinds[k].max_file_size);
        z->folders[k] = k == kZipRar ? arc_folder(fm_folder_archives(), "RAR") : zip;
    }
    // The loop above left these kinds with a null folder because they have no path; the ZIP folder
    // gives make_name a place for them.
    for (int k = 3; k <= 5; ++k) z->folders[k] = zip;
    z->gzip_skip = gzip_skip_list();
    m->enabled = z->any_enabled;
    m->starts = z->kinds[0].starts;
    m->folder = zip;
}

void zero_counters(FilModule *m) {
    for (ArcKind &k : self(m)->kinds)
        if (k.starts) *k.starts = 0;
}

void reset(FilModule *m) {
    settings(m);
    zero_counters(m);
}

int start_test(FilModule *m) {
    ZipModule *z = self(m);
    if (!z->any_enabled) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    if (!block) return 0;
    int32_t kind = 0;
    const uint32_t score = zip_signature(block, length, &kind);
    // zip_signature does not answer an iWork kind, since that shows only after inflating. Such a
    // document arrives as GZIP and is let through by the GZIP switch.
    if (!(score & 0xFFFF) || !z->kinds[kind].enabled) return 0;
    m->subtype = kind;
    m->starts = z->kinds[kind].starts;
    return cbr_accept_start(m, score);
}

// 0 with *end and *kind, 2, or a read error; *name when the file has one.
int body(FilModule *m, int64_t start, int64_t *end, int32_t *kind, char *name, size_t name_size) {
    ZipModule *z = self(m);
    const FmReader r = img_reader(m);
    // The bound for the walks: first the size limit, then the next start if that is nearer. With
    // start 0, limit 10485760 and a next start at 8192, it becomes 8192. Old GZIP has no walk
    // below, so this bound is its end.
    int64_t limit = fmr_limit(&r, start, m->max_file_size);
    const uint8_t *b = nullptr;
    const int32_t got = fmr_get_some(&r, start, kHeadRead, &b);
    if (got < 0) return got;
    if (!(zip_signature(b, got, kind) & 0xFFFF)) return kArcRefused;
    int64_t fence = start + got;
    cbr_raise_fence(img_fs(m), fence);
    int64_t next = -1, next_end = -1;
    // Only GZIP passes the skip list with its own type entry; gzip_walk recognises further member
    // headers within one file by itself.
    if (arc_next_start(m, *kind == kZipGzip ? z->gzip_skip : nullptr, start, limit, &next,
                       &next_end) &&
        next > start && next < limit)
        limit = next;
    *end = limit;
    int result = 0;
    if (*kind == kZipBzip2) {
        result = bzip2_end(&r, z->matcher, start, limit, end, &fence);
    } else if (*kind == kZipGzip) {
        GzipWalk w;
        // The walk may turn the kind from GZIP into Pages, Numbers or Keynote, so the caller must
        // use the kind as it stands afterwards. The current time serves to judge the members'
        // timestamps.
        result = gzip_walk(&r, start, limit, uint32_t(std::time(nullptr)), &w);
        if (result == 0) {
            *end = w.end;
            *kind = w.kind;
            fence = std::max(fence, w.member_end);
            std::snprintf(name, name_size, "%s", w.name);
        }
    } else if (*kind == kZipRar) {
        // The first 512 bytes were read above: the end needs only the headers.
        (void)b;
        // No limit is passed: on success the end worked out from the RAR headers replaces the next
        // start or size limit stored above.
        result = rar_end(&r, start, end, name, name_size);
    }
    // Beyond the header bytes, the image's fence rises only for an accepted file. The module's own
    // fence also keeps what a refused walk had reached, such as the last bzip2 block marker.
    if (result == 0) cbr_raise_fence(img_fs(m), fence);
    if (fence > m->fence) m->fence = fence;
    return result;
}

int parse(FilModule *m) {
    SpanRecord *span = arc_parse_span(m);
    if (!span) return -1;
    int64_t end = 0;
    int32_t kind = 0;
    char name[320] = {};
    const int result = body(m, span->start, &end, &kind, name, sizeof name);
    if (result != 0) return result;
    if (name[0]) arc_set_span_name(span, cbr_name_add(img_fs(m), name));
    span->end = end;
    span->subtype = uint16_t(kind);
    cbr_write_span(img_fs(m));
    // This is the kind after the walk, so an iWork document adds to its own counter and not to the
    // GZIP one that start_test put in m->starts.
    fm_count_start(self(m)->kinds[kind].starts);
    return 0;
}

int make_name(FilModule *m, SpanRecord *span) {
    ZipModule *z = self(m);
    char generated[96];
    const int32_t kind = span->subtype;
    if (kind >= kZipPages && kind <= kZipKeynote) {
        const int i = kind - kZipPages;
        // These documents are packages: the numbered name becomes a folder and the stream goes
        // inside it under a fixed name, as in Pages/Untitled-N.pages/index.xml.gz. If either
        // folder cannot be had, the code falls through to the ZIP folder at the end.
        FmFolder *type = arc_folder(arc_folder(fm_folder_documents(), "iWork"), kIworkFolder[i]);
        if (type) {
            std::snprintf(generated, sizeof generated, "Untitled-%s.%s",
                          fm_file_number(type, span), kKinds[kind].extension);
            if (FmFolder *package = arc_folder(type, generated)) {
                // The number came from the type folder, but the file is added to the package, so
                // the type folder's counter is advanced here.
                type->next_number += 1;
                return arc_add_file(m, package, span, kIworkFile[i]);
            }
        }
    } else if (kind < kZipKinds && z->folders[kind]) {
        std::snprintf(generated, sizeof generated, "%s-%s.%s", kKinds[kind].prefix,
                      fm_file_number(z->folders[kind], span), kKinds[kind].extension);
        return arc_add_file(m, z->folders[kind], span, generated);
    }
    // No folder of its own could be made: the ZIP folder.
    FmFolder *zip = z->folders[kZipGzip];
    std::snprintf(generated, sizeof generated, "unknown-%s.unk", fm_file_number(zip, span));
    return arc_add_file(m, zip, span, generated);
}

void count(FilModule *m, MemBuf *list, void *) {
    arc_count_kinds(m, self(m)->kinds, kZipKinds, list);
}

void name_globs(const FmCountElem *, MemBuf *patterns) {
    for (const char *g : {"*.zip", "*.bz2", "*.rar"}) arc_add_glob(patterns, g);
}

int head_test(const uint8_t *h, int64_t length) {
    int32_t kind = 0;
    return (zip_signature(h, length, &kind) & 0xFFFF) != 0;
}

void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    if (head_test(head, 512)) arc_add_category(list, "Archives/ZIP", !self(m)->any_enabled);
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    arc_classify_sectors(reader, list, "Archives/ZIP", !self(m)->any_enabled, head_test);
}

}  // namespace

void zip_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != kFmId) return;
    FilModule *m = fm_register(kFmId, sizeof(ZipModule));
    if (!m) return;
    m->make_name = make_name;
    m->start_test = start_test;
    m->parse = parse;
    m->parse_begin = zero_counters;
    m->reset = reset;
    m->start_bytes = zip_start_bytes;
    m->count = count;
    m->name_globs = name_globs;
    m->classify_head = classify_head;
    m->classify_sectors = classify_sectors;
    m->reread_prefs = settings;
    m->enabled = 0;
    ZipModule *z = self(m);
    // If the matcher could not be built this is null, and bzip2_end then refuses each stream while
    // the other kinds go on working.
    z->matcher = shared_matcher();
    for (int k = 0; k < kZipKinds; ++k) fm_module_type_path(m, "Archives/ZIP", uint16_t(k));
    settings(m);
}
