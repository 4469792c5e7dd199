// The media list: creation, lookup, detaching and freeing of records, and
// the plain accessors.
#include "engine/media/media/media.h"
#include "engine/media/media/media_internal.h"

#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/fsutil/sizes.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/paths.h"
#include "engine/foundation/notify/notify.h"
#include "engine/foundation/settings/fm_registry.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::mutex g_lock;
Media *g_head = nullptr;
int32_t g_last_id = 0;  // under g_lock
std::atomic<int> g_debug_media{0};

bool same_path(const Media *m, const char *path) {
    const char *p = media_get_path(m);
    return p && path && strcmp(p, path) == 0;
}

void post_new_media(Media *m) {
    notify_post("NewMedia", m);
}

void read_debug_media() {
    FmInfoNode *general = fm_node_get(loc_str("General"), FM_KIND_GROUP);
    if (!general) return;
    g_debug_media.store(int(fm_property_define_int(general, fm_desc(FmProp::debug_media), 0, 0)));
}

void on_prefs_changed(const char *, void *, void *) {
    read_debug_media();
}

void free_record(Media *m) {
    file_free_locked(&m->fp, m);
    free(m->name);
    free(m->bus);
    free(m->location);
    free(m->virtual_path);
    m->magic = 0;
    free(m);
}

}  // namespace

// ---- Internal ----

std::mutex &media_lock() {
    return g_lock;
}
Media *media_list_head() {
    return g_head;
}

void media_list_push(Media *m) {
    m->next = g_head;
    g_head = m;
}

Media *media_alloc() {
    auto *m = static_cast<Media *>(calloc(1, sizeof(Media)));
    if (!m) return nullptr;
    m->magic = kMediaMagic;
    std::lock_guard<std::mutex> hold(g_lock);
    m->media_id = ++g_last_id;
    return m;
}

void media_set_attached_and_post(Media *m) {
    m->attached = 1;
    notify_post("MediaChanged", m);
}

bool media_which_selects(const Media *m, int32_t which) {
    switch (which & 3) {
        case MEDIA_WHICH_ATTACHED:
            return m->attached;
        case MEDIA_WHICH_DETACHED:
            return !m->attached;
        default:
            return true;
    }
}

Media *media_find_by_id_locked(int32_t id, int32_t which) {
    for (Media *m = g_head; m; m = m->next)
        if (m->media_id == id && media_which_selects(m, which)) return m;
    return nullptr;
}

void media_replace_text(char **field, const char *text) {
    if (!text || text == *field) return;
    char *copy = strdup(text);
    if (!copy) return;
    free(*field);
    *field = copy;
}

// ---- Creation and lookup ----

Media *media_new(const char *path, const char *name, int32_t attach, int32_t flags) {
    Media *m = media_alloc();
    if (!m) return nullptr;
    return media_init(m, path, name, attach, flags);
}

Media *media_init(Media *m, const char *path, const char *name, int32_t attach, int32_t flags) {
    if (!m) return nullptr;
    m->flags = flags;
    m->attach = attach;
    if (attach & MEDIA_ATTACH_PRESENT) m->attached = 1;
    if (path && media_set_path(m, path) != 0) {
        free_record(m);
        return nullptr;
    }
    if (name) media_replace_text(&m->name, name);
    if ((attach & MEDIA_ATTACH_FILE) && path && path_is_file(path)) m->attached = 1;
    if (attach & MEDIA_ATTACH_RAID) m->attached = uint8_t(media_raid_all_members_attached(m));
    if (flags & MEDIA_UNLISTED) return m;
    if (m->attached) media_link_family(m);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        media_list_push(m);
    }
    post_new_media(m);
    return m;
}

Media *media_find_or_new(const char *path, const char *name, int32_t attach, int32_t flags) {
    // The file test may touch a slow volume: done before the lock is taken.
    const bool is_file = (attach & MEDIA_ATTACH_FILE) && path && path_is_file(path);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        for (Media *m = g_head; m; m = m->next) {
            if (!same_path(m, path)) continue;
            if ((flags & MEDIA_DRIVES_ONLY) && m->type != MEDIA_TYPE_DRIVE) continue;
            m->attach |= attach;
            if ((attach & MEDIA_ATTACH_PRESENT) && !m->attached) media_set_attached_and_post(m);
            if ((attach & MEDIA_ATTACH_FILE) && !m->attached && is_file)
                media_set_attached_and_post(m);
            return m;
        }
    }
    return media_new(path, name, attach, flags);
}

Media *media_find_by_id(int32_t id, int32_t which) {
    std::lock_guard<std::mutex> hold(g_lock);
    return media_find_by_id_locked(id, which);
}

Media *media_find_attached(int32_t id) {
    return media_find_by_id(id, MEDIA_WHICH_ATTACHED);
}

Media *media_find_by_path(const char *path) {
    if (!path) return nullptr;
    std::lock_guard<std::mutex> hold(g_lock);
    for (Media *m = g_head; m; m = m->next)
        if (m->attached && same_path(m, path)) return m;
    return nullptr;
}

MemBuf *media_get_all() {
    MemBuf *list = membuf_new();
    list->element_size = 8;
    std::lock_guard<std::mutex> hold(g_lock);
    for (Media *m = g_head; m; m = m->next) membuf_push_ptr(list, uint64_t(uintptr_t(m)));
    return list;
}

void media_detach(Media *m) {
    if (!m) return;
    std::lock_guard<std::mutex> hold(g_lock);
    m->attach &= ~(MEDIA_ATTACH_PRESENT | MEDIA_ATTACH_RAID);
    m->attached = 0;
    notify_post("MediaChanged", m);
}

int media_detach_by_path(const char *device_path) {
    if (!device_path) return 0;
    std::lock_guard<std::mutex> hold(g_lock);
    for (Media *m = g_head; m; m = m->next) {
        const char *p = media_get_path(m);
        if (!p || !dev_is_within(device_path, p)) continue;
        m->attach &= ~(MEDIA_ATTACH_PRESENT | MEDIA_ATTACH_RAID);
        m->attached = 0;
        notify_post("MediaChanged", m);
    }
    return 0;
}

void media_free(Media **mp) {
    if (!mp || !*mp) return;
    Media *m = *mp;
    *mp = nullptr;
    if (!(m->flags & MEDIA_UNLISTED)) {
        std::lock_guard<std::mutex> hold(g_lock);
        for (Media **link = &g_head; *link; link = &(*link)->next) {
            if (*link == m) {
                *link = m->next;
                break;
            }
        }
    }
    free_record(m);
}

void media_set_name(Media *m, const char *name) {
    if (m) media_replace_text(&m->name, name);
}
void media_set_bus(Media *m, const char *bus) {
    if (m) media_replace_text(&m->bus, bus);
}
void media_set_guid(Media *m, int64_t guid) {
    if (m) m->guid = guid;
}
void media_set_location(Media *m, const char *location) {
    if (m) media_replace_text(&m->location, location);
}
void media_set_virtual_path(Media *m, const char *path) {
    if (m) media_replace_text(&m->virtual_path, path);
}

void media_replace_file(Media *m, const char *path, const char *name) {
    if (!m) return;
    file_free_locked(&m->fp, m);
    m->fp = file_new(path);
    if (m->fp) file_free_lock(m->fp, m);
    media_replace_text(&m->name, name);
}

int media_set_path_name(Media *m, const char *path, const char *name) {
    int r = media_set_path(m, path);
    if (r != 0) return r;
    media_set_name(m, name);
    return 0;
}

void media_register_prefs() {
    read_debug_media();
    notify_observe("PrefsChanged", on_prefs_changed, nullptr);
}

int media_debug_enabled() {
    return g_debug_media.load(std::memory_order_relaxed);
}

void media_debug_hook(Media *) {}

// ---- Accessors ----

int32_t media_get_id(const Media *m) {
    return m ? m->media_id : 0;
}

const char *media_get_path(const Media *m) {
    if (!m || !m->fp) return nullptr;
    return file_get_path(m->fp);
}

const char *media_get_name(const Media *m) {
    if (!m) return "(null)";
    if (m->name) return m->name;
    const char *p = media_get_path(m);
    return p ? p : "";
}

const char *media_describe(const Media *m) {
    thread_local char buffers[4][128];
    thread_local int next = 0;
    if (!m) return "(null)";
    char *b = buffers[next];
    next = (next + 1) & 3;
    const char *p = media_get_path(m);
    snprintf(b, 128, "id=%d, path=%s, name=%s", m->media_id, p ? p : "(null)", media_get_name(m));
    return b;
}

const char *media_kind_name(const Media *m) {
    if (media_is_volume(m)) return loc_str("volume");
    if (media_is_file(m)) return loc_str("file");
    return loc_str("drive");
}

int media_is_attached(const Media *m) {
    return m && m->attached ? 1 : 0;
}
int media_is_volume(const Media *m) {
    return m && (m->type == MEDIA_TYPE_VOLUME || m->type == MEDIA_TYPE_SLICE);
}
int media_is_file(const Media *m) {
    return m && m->type == MEDIA_TYPE_FILE;
}
int media_is_drive(const Media *m) {
    return m && m->type == MEDIA_TYPE_DRIVE;
}
int32_t media_get_block_size(const Media *m) {
    return m->block_size;
}
int32_t media_get_io_block_size(const Media *m) {
    return m->io_block_size;
}

int64_t media_get_size(const Media *m) {
    if (m->stop_pos != 0) return m->stop_pos - m->start_pos;
    const char *p = media_get_path(m);
    return p ? path_size(p) : 0;
}

int64_t media_get_start(const Media *m) {
    return m->start_pos;
}
int64_t media_get_stop(const Media *m) {
    return m->stop_pos;
}
int64_t media_get_middle(const Media *m) {
    return m->start_pos + (m->stop_pos - m->start_pos) / 2;
}
int media_contains_range(const Media *m, int64_t a, int64_t b) {
    return m->start_pos <= a && a < b && b <= m->stop_pos;
}
int64_t media_get_guid(const Media *m) {
    return m->guid;
}
int32_t media_partition_count(const Media *m) {
    return m->partition_table.count;
}
int32_t media_get_content_type(const Media *m) {
    return m->content_type;
}
void media_set_content_type(Media *m, int32_t type) {
    m->content_type = type;
}
const char *media_get_bus(const Media *m) {
    return m->bus;
}
const char *media_get_location(const Media *m) {
    return m->location;
}
const char *media_get_virtual_path(const Media *m) {
    return m->virtual_path;
}
void media_clear_attach(Media *m, int32_t bits) {
    m->attach &= ~bits;
}

void media_set_determined_fs_type(Media *m, int32_t packed) {
    m->fs_type = packed >> 4;
    m->fs_subtype = packed & 0xF;
}
void media_assign_fs_type(Media *m, int32_t packed) {
    m->assigned_fs_type = packed >> 4;
    m->assigned_fs_subtype = packed & 0xF;
}
void media_set_fs_type(Media *m, int32_t type) {
    m->fs_type = type;
}
int32_t media_get_fs_type(const Media *m) {
    return m->assigned_fs_type ? m->assigned_fs_type : m->fs_type;
}
int32_t media_get_fs_subtype(const Media *m) {
    return m->assigned_fs_subtype ? m->assigned_fs_subtype : m->fs_subtype;
}
int32_t media_get_packed_fs_type(const Media *m) {
    return (media_get_fs_type(m) << 4) | (media_get_fs_subtype(m) & 0xF);
}
int32_t media_get_determined_fs_type(const Media *m) {
    return (m->fs_type << 4) | (m->fs_subtype & 0xF);
}
int32_t media_get_assigned_fs_type(const Media *m) {
    return (m->assigned_fs_type << 4) | (m->assigned_fs_subtype & 0xF);
}
