// The "ntfs" module record and the operations of its file system.
#include "engine/filesystems/ntfs/ntfs_fs.h"

#include "engine/control/filmodule/fil_module.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/media/media/media.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

FileSystemNtfs *ntfs_of(FileSystem *fs) {
    // Valid because common is the first member of FileSystemNtfs, and only for objects made by
    // ntfs_create_fs, which allocates the full structure.
    return reinterpret_cast<FileSystemNtfs *>(fs);
}

void ntfs_destroy(FileSystem *fs) {
    // Releases the work buffer only; the file-system block itself is not freed here.
    membuf_destroy(&ntfs_of(fs)->work_buf);
}

FileSystem *ntfs_create_fs(ScanContext *, FsTypeEntry *, int32_t) {
    // The zero fill is relied on: a null work_buf is what tells later code to create the buffer,
    // and both names start out empty. Returns null when memory runs out.
    return static_cast<FileSystem *>(calloc(1, sizeof(FileSystemNtfs)));
}

int ntfs_init_fs(FileSystem *fs) {
    fs->ops.destroy = ntfs_destroy;
    fs->ops.recognise = ntfs_recognise;
    fs->ops.recognise_loose = ntfs_recognise_loose;
    fs->ops.volume_name = ntfs_volume_name;
    snprintf(fs->name, sizeof fs->name, "%s", "NTFS");
    snprintf(fs->long_name, sizeof fs->long_name, "%s", loc_str("NTFS Filesystem"));
    return fs_attach(fs);
}

}  // namespace

void ntfs_register(int phase, uint32_t) {
    if (phase != 0) return;
    // The code must be the one under which engine_install_module's hook table lists ntfs_register,
    // "ntfs".
    FilModule *m = fm_register(fm_code("ntfs"), sizeof(FilModule));
    if (!m) return;
    m->is_fs = 1;
    m->create_fs = ntfs_create_fs;
    m->init_fs = ntfs_init_fs;
    // No content-scan slots: NTFS volumes are recognised and named only.
    m->make_name = nullptr;
    m->start_test = nullptr;
    m->parse_begin = nullptr;
    m->parse = nullptr;
    m->parse_end = nullptr;
    m->reset = nullptr;
    m->scan_end = nullptr;
    m->post_scan = nullptr;
    fs_register_type(m, kNtfsFsType);
}

namespace {

// A boot sector at the start of the range, or its backup in the last
// sector (of 512 or of 4096 bytes).
bool boot_sector_in(FileSystemNtfs *fs, const VolReader &r, const VolRange &range) {
    uint8_t sector[512];
    // Keeps the first read from running past the end of a short range. The loop below makes the
    // same check for each backup position.
    if (range.end - range.start < int64_t(sizeof sector)) return false;
    if (vr_read(&r, sector, sizeof sector, range.start) == 0 &&
        int16_t(ntfs_boot_sector_score(fs, sector) & 0xFFFF) > 0)
        return true;
    for (int64_t tail : {512, 4096})
        if (range.end - range.start >= tail &&
            vr_read(&r, sector, sizeof sector, range.end - tail) == 0 &&
            int16_t(ntfs_boot_sector_score(fs, sector) & 0xFFFF) > 0)
            return true;
    return false;
}

}  // namespace

// Settles for one acceptable boot sector and reads no file records. The scoring leaves the
// geometry of the last sector tried in fs.
int ntfs_recognise_loose(FileSystem *base) {
    FileSystemNtfs *fs = ntfs_of(base);
    Media *m = base->media;
    File *f = m ? media_retain_fp(m) : nullptr;
    if (!f) return 0;
    const VolReader r = vr_for_file(f);
    // The medium itself, else a volume of its partition map, as on a bare
    // image: the backup at a disk's end belongs to its last partition only.
    bool ok = boot_sector_in(fs, r, vr_medium_range(m, f));
    // The partition map is consulted only when the medium as a whole has no boot sector at either
    // end.
    if (!ok) {
        VolRange volumes[kVolRangesMax];
        const int n = vr_medium_volumes(m, f, volumes);
        for (int i = 0; i < n && !ok; ++i) ok = boot_sector_in(fs, r, volumes[i]);
    }
    media_release_fp(m);
    if (!ok) return 0;
    base->subtype = 1;
    return 1;
}

int ntfs_recognise(FileSystem *fs) {
    // The strict test adds the first four file records and the name attribute, and is skipped when
    // the loose one fails.
    return ntfs_recognise_loose(fs) && ntfs_find_volumes(ntfs_of(fs)) == 0 ? 1 : 0;
}

int ntfs_volume_name(FileSystem *base, char *buf, int32_t size) {
    FileSystemNtfs *fs = ntfs_of(base);
    // Emptied first, so the error return below still leaves the caller a terminated string.
    if (buf && size > 0) buf[0] = 0;
    if (!fs->work_buf) fs->work_buf = membuf_new();
    // Reserves 32768 bytes up front; record_buffer asks again with the real record size, which can
    // be up to 65536.
    if (!fs->work_buf || membuf_reserve(fs->work_buf, kNtfsWorkBytes) != 0) {
        add_error(280);
        return -1;
    }
    bestatus()->progress = 0;
    const char *text = loc_str("Unknown NTFS volume");
    int result = -1;
    // A volume that is found but has an empty name is treated like none: the caller gets the
    // placeholder text and -1.
    if (ntfs_find_volumes(fs) == 0 && fs->vol_name[0]) {
        text = fs->vol_name;
        result = 0;
    }
    if (buf && size > 0) vr_copy_text(buf, size_t(size), text, strlen(text));
    return result;
}
