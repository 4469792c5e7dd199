// Services of the layers above the media layer that media code calls: the
// file-system probe and volume-header scores of the scanners, and the
// backtrace writer of the engine utilities. The engine sets the table at
// start-up; until then no file system is ever found and no backtrace is
// written.
#pragma once

#include <cstdint>

struct Media;

struct MediaFsHooks {
    // Identifies the file system on the medium and names it: 0, or -1 when
    // no type recognises it.
    int (*probe_media)(Media *m);
    // Packed scores of a 512-byte block: possible points in the high 16
    // bits, earned points (signed) in the low 16.
    uint32_t (*hfsp_vh_score)(const uint8_t *block);
    uint32_t (*hfs_mdb_score)(const uint8_t *block);
    // "%s backtrace:" and the caller's frames into the log.
    void (*log_backtrace)(const char *title);
};

// The table is copied; null slots, or a null table, fall back to the
// defaults. The volume-header score also goes to the RAID header search.
// Set before other threads use media records.
void media_set_fs_hooks(const MediaFsHooks *hooks);
const MediaFsHooks *media_fs_hooks();

// The earned points of a packed score.
inline int16_t media_score_points(uint32_t packed) {
    return int16_t(packed & 0xFFFF);
}
