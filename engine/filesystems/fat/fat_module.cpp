// The "fat " module record and the operations of its file system.
#include "engine/filesystems/fat/fat_fs.h"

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

// Registers the FAT module and supplies the file-system operations that recognise a medium and
// name it. fat_register installs fat_create_fs and fat_init_fs, and the latter sets the operations
// for recognition, naming and destruction. Recognition scores one boot sector and searches the
// volumes only if that passes; naming repeats the search and returns the label left in the
// FileSystemFat. The content-scan callbacks find nothing, and the module is disabled at
// registration, on reset and whenever a name is asked for.
FileSystemFat *fat_of(FileSystem *fs) {
    // The cast holds because common is the first member and fat_create_fs allocates the full
    // FileSystemFat.
    return reinterpret_cast<FileSystemFat *>(fs);
}

// What a volume search leaves behind; the label stays for volume_name.
void clear_scan_state(FileSystemFat *fs) {
    fs->n_volumes = 0;
}

void fat_destroy(FileSystem *fs) {
    membuf_destroy(&fat_of(fs)->work_buf);
}

FileSystem *fat_create_fs(ScanContext *, FsTypeEntry *, int32_t) {
    // Zeroed memory is a valid start: no work buffer, an empty label and no volumes counted.
    return static_cast<FileSystem *>(calloc(1, sizeof(FileSystemFat)));
}

int fat_init_fs(FileSystem *fs) {
    fs->ops.destroy = fat_destroy;
    fs->ops.recognise = fat_recognise;
    fs->ops.recognise_loose = fat_recognise_loose;
    fs->ops.volume_name = fat_volume_name;
    snprintf(fs->name, sizeof fs->name, "%s", "FAT");
    snprintf(fs->long_name, sizeof fs->long_name, "%s", loc_str("MSDOS Filesystem"));
    return fs_attach(fs);
}

FileSystemFat *attached_fat(FilModule *m) {
    FileSystem *fs = m ? m->fs : nullptr;
    // The type check guards the cast, since a file system of another kind has no FileSystemFat
    // fields behind it.
    return fs && fs->fs_type == kFatFsType ? fat_of(fs) : nullptr;
}

// Content scans never create a FAT file system and the module stays
// disabled, so these find nothing.
int fat_start_test(FilModule *) {
    return 0;
}
// No block is worth asking about.
void fat_start_bytes(int, uint8_t *flags) {
    std::memset(flags, 0, 256);
}
void fat_parse_begin(FilModule *m) {
    if (FileSystemFat *fs = attached_fat(m)) clear_scan_state(fs);
}
int fat_parse(FilModule *) {
    return 0;
}
void fat_parse_end(FilModule *m, int) {
    if (FileSystemFat *fs = attached_fat(m)) clear_scan_state(fs);
}
void fat_module_reset(FilModule *m) {
    if (FileSystemFat *fs = attached_fat(m)) clear_scan_state(fs);
    m->enabled = 0;
}
void fat_scan_end(FilModule *, int) {}
void fat_post_scan(FilModule *) {}

}  // namespace

void fat_register(int phase, uint32_t) {
    if (phase != 0) return;
    FilModule *m = fm_register(fm_code("fat "), sizeof(FilModule));
    if (!m) return;
    m->is_fs = 1;
    m->create_fs = fat_create_fs;
    m->init_fs = fat_init_fs;
    m->start_test = fat_start_test;
    m->start_bytes = fat_start_bytes;
    m->parse_begin = fat_parse_begin;
    m->parse = fat_parse;
    m->parse_end = fat_parse_end;
    m->reset = fat_module_reset;
    m->scan_end = fat_scan_end;
    m->post_scan = fat_post_scan;
    m->make_name = nullptr;
    fs_register_type(m, kFatFsType);
    m->enabled = 0;
}

int fat_recognise_loose(FileSystem *base) {
    FileSystemFat *fs = fat_of(base);
    Media *m = base->media;
    File *f = m ? media_retain_fp(m) : nullptr;
    if (!f) return 0;
    const VolReader r = vr_for_file(f);
    uint8_t sector[512];
    const bool read = vr_read(&r, sector, sizeof sector, vr_medium_range(m, f).start) == 0;
    const uint32_t score = read ? fat_boot_sector_score(fs, sector) : 0;
    // The sector is already in a local buffer and scored, so the medium can be released before the
    // result is judged.
    media_release_fp(m);
    if (int16_t(score & 0xFFFF) <= 0) return 0;
    base->subtype = fs->fat_type;
    // The kind found is what the user is told the medium holds.
    static const char *const kinds[] = {"FAT", "FAT12", "FAT16", "FAT32", "exFAT"};
    // FAT_TYPE values index kinds directly, so 3 gives "FAT32"; a value outside 1 to 4 falls back
    // to the plain "FAT" at index 0.
    const int k =
        fs->fat_type >= FAT_TYPE_FAT12 && fs->fat_type <= FAT_TYPE_EXFAT ? fs->fat_type : 0;
    snprintf(base->name, sizeof base->name, "%s", kinds[k]);
    return 1;
}

int fat_recognise(FileSystem *fs) {
    // The loose check runs first and sets subtype and name; when it refuses the sector, no volume
    // search takes place.
    return fat_recognise_loose(fs) && fat_find_volumes(fat_of(fs)) == 0 ? 1 : 0;
}

int fat_volume_name(FileSystem *base, char *buf, int32_t size) {
    FileSystemFat *fs = fat_of(base);
    if (buf && size > 0) buf[0] = 0;
    if (base->module) base->module->enabled = 0;
    clear_scan_state(fs);
    // The buffer is made on the first call, kept for later ones and freed by fat_destroy.
    if (!fs->work_buf) fs->work_buf = membuf_new();
    if (!fs->work_buf || membuf_reserve(fs->work_buf, kFatWorkBytes) != 0) {
        add_error(280);
        return -1;
    }
    bestatus()->progress = 0;
    // The return value is not used, because the label alone decides: an accepted volume without a
    // label also ends in -1.
    fat_find_volumes(fs);
    if (!fs->vol_label[0]) return -1;
    if (buf && size > 0) vr_copy_text(buf, size_t(size), fs->vol_label, strlen(fs->vol_label));
    return 0;
}
