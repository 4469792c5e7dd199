// Classification of one file by the content modules (for the learned
// types): what its head says, and which of its sectors after the first
// begin a file of some module's type.
#include "engine/filemodules/cbr/cbr.h"

#include "engine/control/scan/scan_context.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/prefs.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/media/media/media.h"

#include <cstdlib>
#include <cstring>

namespace {

// Lets the content modules judge a single file, which is opened as an unlisted medium of its own.
// Both entry points attach a temporary scan context to the modules, point the medium at a local
// buffer, and collect what the modules add to one list. The modules share that context through
// their scan field, so it has to be set before they are called and cleared before it is freed.
constexpr int32_t kHeadBytes = 1024;
constexpr int64_t kSectorBuffer = 1 << 20;

// The caller gets this list in every case, empty when the file can't be opened or read, and has to
// free it.
MemBuf *new_list() {
    MemBuf *list = membuf_new();
    list->count = 0;
    list->element_size = int32_t(sizeof(FmCatRecord));
    return list;
}

const char *base_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

Media *open_medium(const char *path) {
    Media *m = media_new(path, base_name(path), 0, MEDIA_UNLISTED);
    if (!m) return nullptr;
    if (media_reopen_fp(m, "r", FILE_TYPE_FD) != 0) {
        media_free(&m);
        return nullptr;
    }
    return m;
}

// The data pointer refers to a buffer the medium does not own, so it is dropped before the medium
// is closed and freed.
void close_medium(Media *m) {
    m->data = nullptr;
    media_close_fp(m);
    media_free(&m);
}

void set_scan(ScanContext *scan) {
    for (FilModule *m = fm_list_head(); m; m = m->next) m->scan = scan;
}

}  // namespace

MemBuf *fm_classify_head(const char *path) {
    MemBuf *list = new_list();
    if (!path) return list;
    Media *medium = open_medium(path);
    if (!medium) return list;
    // Zeroed, so a file shorter than the head is followed by zeros; max_read_got tells how much is
    // real.
    uint8_t head[kHeadBytes] = {};
    const int32_t n = media_read_fp(medium, head, kHeadBytes);
    if (n <= 0) {
        close_medium(medium);
        return list;
    }
    medium->data = head;
    medium->max_read_got = n;
    medium->data_pos = 0;
    ScanContext *scan = scx_new_for_media(medium);
    set_scan(scan);
    prefs_defer_writes();
    for (FilModule *m = fm_list_head(); m; m = m->next) {
        if (m->is_fs || !m->classify_head) continue;
        if (m->reset) m->reset(m);
        m->classify_head(m, head, list);
    }
    prefs_resume_writes();
    set_scan(nullptr);
    scx_free(&scan);
    close_medium(medium);
    return list;
}

MemBuf *fm_classify_sectors(const char *path, void *arg) {
    MemBuf *list = new_list();
    if (!path) return list;
    Media *medium = open_medium(path);
    if (!medium) return list;
    const int64_t size = medium->fp ? file_size(medium->fp) : -1;
    if (size < 512) {
        close_medium(medium);
        return list;
    }
    // Sizes the buffer for what follows the first sector, in whole sectors. A file of 1300 bytes
    // leaves 788, rounded up to 1024; one of exactly 512 leaves 0, raised to 512.
    int64_t want = size - 512 < kSectorBuffer ? size - 512 : kSectorBuffer;
    want = (want + 511) / 512 * 512;
    if (want == 0) want = 512;
    auto *buffer = static_cast<uint8_t *>(std::calloc(1, size_t(want)));
    if (!buffer) {
        close_medium(medium);
        return list;
    }
    ScanContext *scan = scx_new_for_media(medium);
    set_scan(scan);
    prefs_defer_writes();
    // Reset once for the whole file, not per piece, so a module can carry state from one buffer to
    // the next.
    for (FilModule *m = fm_list_head(); m; m = m->next)
        if (!m->is_fs && m->classify_sectors && m->reset) m->reset(m);
    int64_t pos = 512;
    // The first sector is never classified.
    while (file_seek_to(medium->fp, pos) == 0) {
        // An abort keeps the records gathered so far.
        if (bestatus()->abort_flag) break;
        const int32_t n = media_read_fp(medium, buffer, int32_t(want));
        if (n <= 0) break;
        medium->data = buffer;
        medium->max_read_got = n;
        // Modules need the file position of the buffer, as every piece is loaded at the same
        // address.
        medium->data_pos = pos;
        for (FilModule *m = fm_list_head(); m; m = m->next)
            if (!m->is_fs && m->classify_sectors) m->classify_sectors(m, medium, list, arg);
        pos += n;
        if (pos >= size) break;
    }
    prefs_resume_writes();
    set_scan(nullptr);
    scx_free(&scan);
    close_medium(medium);
    std::free(buffer);
    return list;
}
