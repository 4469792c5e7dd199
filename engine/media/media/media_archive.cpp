// A record in a scan's archive (block "media") and the descriptions of a
// record for the application.
#include "engine/media/media/media.h"
#include "engine/media/media/media_internal.h"

#include "engine/foundation/archive/archive.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/strutil.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kArchiveBadItem = -16;
constexpr size_t kPathBuffer = 1024;

// Writes run in table order and stop at the first failure.
struct Writer {
    Archive *a;
    int error = 0;
    void text(const char *name, const char *value) {
        if (!error) error = archive_string(a, name, value ? value : "");
    }
    void i64(const char *name, int64_t value) {
        if (!error) error = archive_long(a, name, value);
    }
    void i32(const char *name, int32_t value) {
        if (!error) error = archive_int(a, name, value);
    }
    void bytes(const char *name, const void *data, int32_t length) {
        if (!error) error = archive_bytes(a, name, data, length);
    }
};

// Reads stop at the first missing item or wrong length.
struct Reader {
    Archive *a;
    bool ok = true;
    // The item's text; an empty text stands for none.
    char *text(const char *name) {
        const char *t = nullptr;
        int32_t length = 0;
        if (!ok || unarchive_string_ref(a, name, &t, &length) != 0) {
            ok = false;
            return nullptr;
        }
        return t && t[0] ? strdup(t) : nullptr;
    }
    void i64(const char *name, int64_t *out) {
        if (ok && unarchive_long(a, name, out) != 0) ok = false;
    }
    void i32(const char *name, int32_t *out) {
        if (ok && unarchive_int(a, name, out) != 0) ok = false;
    }
    void bytes(const char *name, void *out, int32_t length) {
        const void *data = nullptr;
        int32_t n = 0;
        if (!ok || unarchive_bytes_ref(a, name, &data, &n) != 0 || n != length) {
            ok = false;
            return;
        }
        memcpy(out, data, size_t(length));
    }
};

}  // namespace

int media_archive(Media *m, Archive *a, int refresh) {
    if (!m) return -1;
    int refresh_error = 0;
    int r = archive_start_block(a, "media", 0);
    Writer w{a, r};
    w.text("media_path", media_get_path(m));
    w.text("name", m->name);
    w.text("bus", m->bus);
    w.text("location", m->location);
    w.text("virtual_path", m->virtual_path);
    w.i64("start_pos", m->start_pos);
    w.i64("stop_pos", m->stop_pos);
    w.i64("byte_pos", m->byte_pos);
    w.i64("data_pos", m->data_pos);
    w.i64("orig_start_pos", m->orig_start_pos);
    w.i64("orig_stop_pos", m->orig_stop_pos);
    w.bytes("mode", m->mode, sizeof m->mode);
    w.i32("io_mode", m->io_mode);
    w.i32("type", m->type);
    w.i32("slice", m->slice);
    if (!w.error && refresh == 1) {
        const int n = media_get_path(m) ? media_compute_checksums(m) : -1;
        if (n < 0) {
            log_printf("%s: can't refresh csum", "media_archive");
            refresh_error = n;
        }
    }
    w.i32("ncs", m->ncs);
    w.bytes("csum", m->csum, sizeof m->csum);
    w.bytes("partition_table", &m->partition_table, sizeof m->partition_table);
    archive_end_block(a, "media");
    return w.error ? w.error : refresh_error;
}

int media_unarchive(Archive *a, Media **out) {
    Media *m = media_alloc();
    if (!m) return -10;
    m->flags = MEDIA_UNLISTED;
    m->attach = 2;
    Reader rd{a};
    rd.ok = archive_start_block(a, "media", 0) == 0;
    char path[kPathBuffer] = "";
    if (rd.ok) {
        char *p = rd.text("media_path");
        if (p) str_ncopy(path, p, sizeof path);
        free(p);
    }
    m->name = rd.text("name");
    m->bus = rd.text("bus");
    m->location = rd.text("location");
    m->virtual_path = rd.text("virtual_path");
    rd.i64("start_pos", &m->start_pos);
    rd.i64("stop_pos", &m->stop_pos);
    rd.i64("byte_pos", &m->byte_pos);
    rd.i64("data_pos", &m->data_pos);
    rd.i64("orig_start_pos", &m->orig_start_pos);
    rd.i64("orig_stop_pos", &m->orig_stop_pos);
    rd.bytes("mode", m->mode, sizeof m->mode);
    m->mode[sizeof m->mode - 1] = 0;
    rd.i32("io_mode", &m->io_mode);
    rd.i32("type", &m->type);
    if (rd.ok && m->type == MEDIA_TYPE_FILE && path[0]) {
        // The file as it is now; the record still describes a plain file
        // when it has gone meanwhile.
        media_set_path(m, path);
        m->type = MEDIA_TYPE_FILE;
    }
    rd.i32("slice", &m->slice);
    rd.i32("ncs", &m->ncs);
    rd.bytes("csum", m->csum, sizeof m->csum);
    if (rd.ok) m->cs_cached = 1;
    rd.bytes("partition_table", &m->partition_table, sizeof m->partition_table);
    // Counts from a saved file bound the loops over the fixed arrays.
    if (rd.ok && (m->ncs < 0 || m->ncs > kMediaChecksums || m->partition_table.count < 0 ||
                  m->partition_table.count > kPartitionTableEntries))
        rd.ok = false;
    archive_end_block(a, "media");
    if (!rd.ok) {
        m->flags = MEDIA_UNLISTED;
        media_free(&m);
        return kArchiveBadItem;
    }
    *out = m;
    return 0;
}

int media_get_info(const Media *m, MediaInfo *out) {
    memset(out, 0, sizeof *out);
    if (!m) return -1;
    const char *path = media_get_path(m);
    str_ncopy(out->name, media_get_name(m), sizeof out->name);
    if (path) str_ncopy(out->dev, path, sizeof out->dev);
    if (m->bus) str_ncopy(out->bus, m->bus, sizeof out->bus);
    if (m->location) str_ncopy(out->location, m->location, sizeof out->location);
    out->start = m->start_pos;
    out->size = media_get_size(m);
    out->media_id = m->media_id;
    out->parent_media_id = m->parent_media_id;
    if (!m->attached) out->flags |= MEDIA_INFO_DETACHED;
    if (m->raid_set) out->flags |= MEDIA_INFO_RAID_SET;
    if (m->flags & MEDIA_RAID_MEMBER) out->flags |= MEDIA_INFO_RAID_MEMBER;
    int n = m->n_children;
    if (n > kMediaMaxChildren) n = kMediaMaxChildren;
    if (n < 0) n = 0;
    out->n_children = m->n_children;
    memcpy(out->child_media_id, m->child_media_id, sizeof(int32_t) * size_t(n));
    if (m->type == MEDIA_TYPE_FILE && path) str_ncopy(out->file, path, sizeof out->file);
    if (m->virtual_path) str_ncopy(out->virtual_path, m->virtual_path, sizeof out->virtual_path);
    memcpy(out->csum, m->csum, sizeof out->csum);
    out->cs_cached = m->cs_cached;
    return 0;
}

MemBuf *media_get_all_info() {
    // Sizes may be measured on the devices: outside the media lock, over a
    // snapshot of the list (listed records are never freed).
    MemBuf *all = media_get_all();
    MemBuf *infos = membuf_new();
    infos->element_size = sizeof(MediaInfo);
    const auto *records = reinterpret_cast<Media *const *>(all->data);
    for (int32_t i = 0; i < all->count; ++i) {
        auto *info = static_cast<MediaInfo *>(membuf_append(infos, nullptr, 1));
        if (info) media_get_info(records[i], info);
    }
    membuf_free(all);
    return infos;
}

int media_get_params(const Media *m, MediaParamsInfo *out) {
    memset(out, 0, sizeof *out);
    str_ncopy(out->name, media_get_name(m), sizeof out->name);
    if (!m) return 0;
    const char *path = media_get_path(m);
    if (path) str_ncopy(out->dev, path, sizeof out->dev);
    out->block_size = m->block_size;
    out->id = m->media_id;
    out->orig_fs_ttype = media_get_determined_fs_type(m);
    out->orig_start = m->orig_start_pos;
    out->orig_end = m->orig_stop_pos;
    out->effective_start = m->start_pos;
    out->effective_end = m->stop_pos;
    return 0;
}

int media_set_params(Media *m, const MediaParamsInfo *params) {
    m->start_pos = params->effective_start;
    m->stop_pos = params->effective_end;
    return 0;
}
