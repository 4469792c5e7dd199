// Probing a record's path (kind, block sizes, size, partition table, sample
// checksums), families of a disk's records and partition-slice records.
#include "engine/media/media/media.h"
#include "engine/media/media/media_hooks.h"
#include "engine/media/media/media_internal.h"

#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/fsutil/sizes.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/byteorder.h"
#include "engine/foundation/misc/paths.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/media/partmap/partmap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kSampleBytes = 4096;
constexpr int64_t kSampleSpacing = 7680;  // 15 steps of 512 bytes

// Only media are opened: a FIFO named by a saved scan would hold the probe
// for good, so the path is first opened without waiting and its type
// looked at. Names the file layer serves itself (virtual files) are not on
// disk and go straight to it.
File *open_for_probe(const char *path) {
    if (path && path[0] == '/') {
        const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        struct stat st;
        const bool medium = fd >= 0 && fstat(fd, &st) == 0 &&
                            (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode));
        if (fd >= 0) close(fd);
        if (fd >= 0 && !medium) {
            log_printf("%s is not a file or device, not probed", path);
            return nullptr;
        }
    }
    return file_open(path, "r", FILE_TYPE_BLOCK);
}

void log_too_many_children(const Media *parent, const Media *child) {
    const char *pp = media_get_path(parent), *cp = media_get_path(child);
    log_printf("Can't add media id %d (%s) to media id %d (%s): too many children", child->media_id,
               cp ? cp : "(null)", parent->media_id, pp ? pp : "(null)");
}

bool has_child(const Media *parent, int32_t id) {
    for (int i = 0; i < parent->n_children; ++i)
        if (parent->child_media_id[i] == id) return true;
    return false;
}

int disk_number_of(const Media *m) {
    const char *p = media_get_path(m);
    return p ? dev_disk_number(p) : -1;
}

int slice_number_of(const Media *m) {
    const char *p = media_get_path(m);
    return p ? dev_slice_number(p) : -1;
}

bool ranges_meet(const Media *a, const Media *b) {
    return a->start_pos < b->stop_pos && b->start_pos < a->stop_pos;
}

}  // namespace

int media_sample_checksums(File *f, int64_t start, int64_t stop, uint32_t *csum) {
    memset(csum, 0, sizeof(uint32_t) * kMediaChecksums);
    const int64_t step = ((stop - start - kSampleBytes) / kSampleSpacing) * 512;
    uint8_t buf[kSampleBytes];
    int n = 0;
    for (int i = 0; i < kMediaChecksums; ++i) {
        memset(buf, 0, sizeof buf);
        if (file_seek_to(f, start + i * step) != 0) break;
        int32_t got = 0;
        while (got < kSampleBytes) {
            int32_t r = file_read(f, buf + got, kSampleBytes - got);
            if (r <= 0) break;
            got += r;
        }
        if (got <= 0) break;
        uint32_t sum = 0;
        for (int w = 0; w < kSampleBytes / 4; ++w) sum += get_u32_le(buf + 4 * w);
        csum[i] = sum;
        ++n;
    }
    return n;
}

bool media_sample_is_fill(uint32_t csum) {
    for (uint32_t b = 0; b < 256; ++b)
        if (csum == uint32_t(kSampleBytes / 4) * (b * 0x01010101u)) return true;
    return false;
}

int media_set_path(Media *m, const char *path) {
    if (!path) return 0;
    file_free_locked(&m->fp, m);
    m->fp = file_new(path);
    if (!m->fp) return -1;
    file_free_lock(m->fp, m);
    if (m->raid_set) {
        int r = file_vf_attach(m->fp, path);
        if (r != 0) return r;
    }
    if (!(m->flags & MEDIA_PARTITION_SLICE)) media_probe(m, 0);
    return 0;
}

void media_probe_measure(const Media *m, int32_t probe_flags, MediaProbeResult *r) {
    memset(r, 0, sizeof *r);
    r->type = MEDIA_TYPE_UNKNOWN;
    r->block_size = r->io_block_size = 512;
    r->slice = m->slice;
    r->stop_pos = m->stop_pos;
    r->orig_stop_pos = m->orig_stop_pos;
    r->content_type = m->content_type;
    const char *path = media_get_path(m);
    if (!path) return;
    const bool slice_record = m->flags & MEDIA_PARTITION_SLICE;
    File *f = nullptr;
    struct stat st;
    if (m->flags & MEDIA_SIZE_FROM_FILE) {
        f = open_for_probe(path);
        const int64_t size = f ? file_size(f) : 0;
        r->stop_pos = r->orig_stop_pos = size > 0 ? size : 0;
    } else if (stat(path, &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            r->block_size = 1;
            r->io_block_size = 512;
            if (slice_record) {
                // A slice of an image file keeps its range like one of a drive.
                r->type = MEDIA_TYPE_SLICE;
            } else {
                r->type = MEDIA_TYPE_FILE;
                r->stop_pos = r->orig_stop_pos = st.st_size;
                r->slice = -2;
            }
        } else if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) {
            int64_t bs = dev_block_size(path);
            if (bs < 512) {
                log_printf("Forcing block size for %s from %d to 512", media_describe(m), int(bs));
                bs = 512;
            }
            r->block_size = r->io_block_size = int32_t(bs);
            if (slice_record) {
                r->type = MEDIA_TYPE_SLICE;
            } else {
                if (str_begins_with(path, "/dev/")) {
                    r->type = dev_is_slice_name(path) ? MEDIA_TYPE_VOLUME : MEDIA_TYPE_DRIVE;
                    const int s = dev_slice_number(path);
                    r->slice = s > 0 ? s : 0;
                }
                const int64_t blocks = dev_block_count(path);
                r->orig_stop_pos = blocks > 0 ? blocks * bs : 0;
                if (!(probe_flags & MEDIA_PROBE_KEEP_STOP)) r->stop_pos = r->orig_stop_pos;
            }
        }
    }
    if (!f) f = open_for_probe(path);
    if (!f) return;
    r->opened = 1;
    if (r->type == MEDIA_TYPE_FILE || r->type == MEDIA_TYPE_DRIVE ||
        (m->flags & MEDIA_SIZE_FROM_FILE)) {
        partition_map_read(f, &r->partition_table);
        r->content_type = r->partition_table.type;
    }
    r->ncs = media_sample_checksums(f, m->start_pos, r->stop_pos, r->csum);
    file_free(&f);
}

void media_probe_apply(Media *m, const MediaProbeResult *r) {
    m->type = r->type;
    m->block_size = r->block_size;
    m->io_block_size = r->io_block_size;
    m->slice = r->slice;
    m->stop_pos = r->stop_pos;
    m->orig_stop_pos = r->orig_stop_pos;
    m->partition_table = r->partition_table;
    m->content_type = r->content_type;
    if (r->opened) {
        str_ncopy(m->mode, "r", sizeof m->mode);
        m->io_mode = FILE_TYPE_BLOCK;
        m->ncs = r->ncs;
        memcpy(m->csum, r->csum, sizeof m->csum);
    }
    m->cs_cached = 1;
}

void media_probe(Media *m, int32_t probe_flags) {
    if (!m || m->cs_cached) return;
    MediaProbeResult r;
    media_probe_measure(m, probe_flags, &r);
    media_probe_apply(m, &r);
}

int media_compute_checksums(Media *m) {
    const char *path = media_get_path(m);
    File *f = path ? open_for_probe(path) : nullptr;
    if (!f) {
        m->ncs = 0;
        return -1;
    }
    m->ncs = media_sample_checksums(f, m->start_pos, m->stop_pos, m->csum);
    file_free(&f);
    return m->ncs;
}

int media_refresh_checksums(Media *m) {
    if (!media_get_path(m)) return -1;
    int n = media_compute_checksums(m);
    return n < 0 ? n : 0;
}

// ---- Families ----

int media_add_child_locked(Media *parent, Media *child) {
    if (parent->media_id == child->media_id) return -15;
    if (has_child(parent, child->media_id)) return 0;
    if (parent->n_children >= kMediaMaxChildren) {
        log_too_many_children(parent, child);
        return -1;
    }
    parent->child_media_id[parent->n_children++] = child->media_id;
    child->parent_media_id = parent->media_id;
    return 0;
}

int media_add_child(Media *parent, Media *child) {
    std::lock_guard<std::mutex> hold(media_lock());
    return media_add_child_locked(parent, child);
}

void media_link_family_locked(Media *m) {
    if (!m->attached) return;
    const int disk = disk_number_of(m);
    if (disk < 0) return;
    if (m->type == MEDIA_TYPE_VOLUME && m->slice > 0 && m->parent_media_id == 0) {
        for (Media *o = media_list_head(); o; o = o->next) {
            // Partition-slice records carry the drive's path but are not the drive.
            if (o == m || o->type == MEDIA_TYPE_SLICE || disk_number_of(o) != disk ||
                slice_number_of(o) >= 0)
                continue;
            media_add_child_locked(o, m);
            break;
        }
    } else if (m->type == MEDIA_TYPE_DRIVE) {
        for (Media *o = media_list_head(); o; o = o->next) {
            if (o == m || o->parent_media_id != 0 || o->type != MEDIA_TYPE_VOLUME ||
                o->slice <= 0 || o->media_id == m->media_id || disk_number_of(o) != disk)
                continue;
            media_add_child_locked(m, o);
        }
    }
}

void media_link_family(Media *m) {
    if (!m) return;
    std::lock_guard<std::mutex> hold(media_lock());
    media_link_family_locked(m);
}

// ---- Partition slices ----

Media *media_find_or_add_volume(Media *drive, const Part *entry) {
    char name[64];
    snprintf(name, sizeof name, loc_str_format("Volume %d"), entry->number);
    const char *path = media_get_path(drive);
    if (!path) return nullptr;
    {
        std::lock_guard<std::mutex> hold(media_lock());
        for (Media *m = media_list_head(); m; m = m->next) {
            const char *p = media_get_path(m);
            if (p && strcmp(p, path) == 0 && m->type == MEDIA_TYPE_SLICE &&
                m->slice == entry->number)
                return m;
        }
    }
    Media *m = media_alloc();
    if (!m) return nullptr;
    // The range is in place before the record is listed and announced.
    m->start_pos = m->orig_start_pos = entry->start;
    m->stop_pos = m->orig_stop_pos = entry->start + entry->size;
    m->slice = entry->number;
    m = media_init(m, path, name, MEDIA_ATTACH_SLICE, MEDIA_PARTITION_SLICE);
    if (!m) return nullptr;
    media_probe(m, 0);
    media_fs_hooks()->probe_media(m);
    media_add_child(drive, m);
    return m;
}

MemBuf *media_get_volumes(Media *drive) {
    MemBuf *list = membuf_new();
    list->element_size = 8;
    const int n = drive->partition_table.count;
    for (int i = 0; i < n && i < kPartitionTableEntries; ++i) {
        Media *v = media_find_or_add_volume(drive, &drive->partition_table.entries[i]);
        if (v) membuf_push_ptr(list, uint64_t(uintptr_t(v)));
    }
    return list;
}

void media_add_volumes(Media *drive) {
    MemBuf *list = media_get_volumes(drive);
    membuf_free(list);
}

// ---- Shared storage ----

namespace {

// A plain file against a device record: the file's volume lies on it.
int file_on_device(const Media *file, const Media *dev) {
    const char *fpath = media_get_path(file), *dpath = media_get_path(dev);
    if (!fpath || !dpath) return 0;
    const char *volume = fs_device_of_path_rotating(fpath);
    if (!volume || !volume[0]) return 0;
    // A whole drive (or a range of one) holds every volume of its partitions
    // and of the devices stacked on them.
    if ((dev->type == MEDIA_TYPE_DRIVE || dev->type == MEDIA_TYPE_SLICE) &&
        dev_disk_carries(dpath, volume) == 1)
        return 1;
    return path_same_entry(volume, dpath);
}

int volumes_overlap(const Media *a, const Media *b) {
    const char *pa = media_get_path(a), *pb = media_get_path(b);
    if (!pa || !pb) return 0;
    if (a->type == MEDIA_TYPE_SLICE && b->type == MEDIA_TYPE_SLICE)
        return path_same_entry(pa, pb) == 1 && ranges_meet(a, b) ? 1 : 0;
    // A range of a drive against a partition device of that drive: they may
    // be the same bytes.
    if (a->type == MEDIA_TYPE_SLICE) return dev_is_within(pa, pb);
    if (b->type == MEDIA_TYPE_SLICE) return dev_is_within(pb, pa);
    if (a->parent_media_id != b->parent_media_id) return 0;
    return path_same_entry(pa, pb);
}

}  // namespace

int media_overlaps(const Media *a, const Media *b) {
    if (!a || !b) return 0;
    const char *pa = media_get_path(a), *pb = media_get_path(b);
    const bool fa = a->type == MEDIA_TYPE_FILE, fb = b->type == MEDIA_TYPE_FILE;
    if (fa && fb) return pa && pb && path_same_entry(pa, pb) == 1 ? 1 : 0;
    if (fa && b->type != MEDIA_TYPE_UNKNOWN) return file_on_device(a, b);
    if (fb && a->type != MEDIA_TYPE_UNKNOWN) return file_on_device(b, a);
    const bool da = a->type == MEDIA_TYPE_DRIVE, db = b->type == MEDIA_TYPE_DRIVE;
    if (da && db) return pa && pb && path_same_entry(pa, pb) == 1 ? 1 : 0;
    if ((da && media_is_volume(b)) || (db && media_is_volume(a))) {
        const Media *drive = da ? a : b, *vol = da ? b : a;
        if (vol->parent_media_id == drive->media_id) return 1;
        const char *dp = media_get_path(drive), *vp = media_get_path(vol);
        return dp && vp && dev_is_within(dp, vp) == 1 ? 1 : 0;
    }
    if (media_is_volume(a) && media_is_volume(b)) return volumes_overlap(a, b);
    return media_raid_overlaps(a, b);
}
