// Media: the engine's record of one medium it knows (a whole drive, a volume
// device, a partition slice cut from a drive's table, a RAID set or a plain
// file). All records live in one process-wide list, newest first, guarded by
// one plain mutex, the media lock. A record whose device goes away is only
// marked detached: it keeps its id so that scans referring to it go on
// working and a returning device can be matched to it.
//
// Listed records are never freed while the engine runs; media_free serves
// unlisted records (copies read from archives, temporary file records).
//
// "MediaChanged" is posted while the media lock is held: its observers must
// not take the lock (no lookups from inside them).
#pragma once

#include "engine/include/media_info.h"
#include "engine/include/partition_table.h"

#include <cstdint>

struct File;
struct MemBuf;
struct RaidSet;
struct RdReader;
struct Archive;

constexpr uint32_t kMediaMagic = 0x4D656469;  // 'Medi'
constexpr int kMediaMaxChildren = 32;
constexpr int kMediaChecksums = 16;

// Creation flags (Media.flags).
enum : int32_t {
    MEDIA_UNLISTED = 0x2,         // not on the list, never found, posts nothing
    MEDIA_DRIVES_ONLY = 0x4,      // lookups consider drives (type 2) only
    MEDIA_PARTITION_SLICE = 0x8,  // a range of a drive: set_path does not probe
    MEDIA_SIZE_FROM_FILE = 0x10,  // virtual files (RAID sets); the map is always read
    MEDIA_RAID_MEMBER = 0x20,     // file-system probing does not rename it
    MEDIA_REPROBE = 0x40,         // media_match_or_new probes a found record again
};

// Attach flags (Media.attach).
enum : int32_t {
    MEDIA_ATTACH_PRESENT = 0x1,
    MEDIA_ATTACH_FILE = 0x4,    // attached when the path names a regular file
    MEDIA_ATTACH_RAID = 0x8,    // attached when every member is
    MEDIA_ATTACH_SLICE = 0x10,  // made from a drive's partition table
};

enum : int32_t {
    MEDIA_TYPE_UNKNOWN = 0,
    MEDIA_TYPE_FILE = 1,
    MEDIA_TYPE_DRIVE = 2,
    MEDIA_TYPE_VOLUME = 3,  // a partition device
    MEDIA_TYPE_SLICE = 4,   // a range of a drive
};

// Probe flags.
constexpr int32_t MEDIA_PROBE_KEEP_STOP = 0x40;  // the measured size goes to orig_stop_pos only

// Lookup filters of media_find_by_id and the matchers (which & 3).
enum : int32_t {
    MEDIA_WHICH_ANY = 0,
    MEDIA_WHICH_ATTACHED = 1,
    MEDIA_WHICH_DETACHED = 2,
    MEDIA_WHICH_ALL = 3,
};

struct Media {
    uint32_t magic;  // kMediaMagic
    Media *next;
    File *fp;  // its path is the media path; free-locked by the record
    char *name;
    char *bus;
    char *location;
    char *virtual_path;  // the image file behind a disk-image device
    int32_t slice;       // partition number, entry number, -2 for a plain file, else 0
    int32_t media_id;    // unique, from 1, never reused
    int32_t fp_retain_count;
    int32_t flags;   // creation flags
    int32_t attach;  // attach flags
    uint8_t attached;
    uint8_t debug;  // calls the debugging hook from record operations
    char mode[8];
    int32_t io_mode;
    int32_t type;  // MEDIA_TYPE_*
    int32_t fs_type, fs_subtype;
    int32_t assigned_fs_type, assigned_fs_subtype;
    int32_t content_type;  // PT_TYPE_* or the RAID kind (11, 12, 13)
    int32_t spare1;
    int64_t start_pos, stop_pos;  // range to scan; stop exclusive, 0 means the end
    int64_t byte_pos;             // where the next read starts
    int64_t data_pos;             // where the bytes of the last read start
    int64_t orig_start_pos, orig_stop_pos;
    uint8_t *data;  // the chunk the scan works on
    int32_t block_size;
    int32_t io_block_size;
    int64_t guid;
    int32_t spare2;
    int32_t max_read;
    RdReader *rd;
    int32_t max_read_got;
    PartitionTable partition_table;
    int32_t parent_media_id;
    int32_t n_children;
    int32_t child_media_id[kMediaMaxChildren];
    RaidSet *raid_set;
    int32_t ncs;
    uint32_t csum[kMediaChecksums];
    uint8_t cs_cached;  // probing does nothing while set
};

// ---- Creation and lookup (each takes the media lock itself) ----

Media *media_new(const char *path, const char *name, int32_t attach, int32_t flags);
// null (the record is freed) when the path cannot be set.
Media *media_init(Media *m, const char *path, const char *name, int32_t attach, int32_t flags);
Media *media_find_or_new(const char *path, const char *name, int32_t attach, int32_t flags);
// The best-matching known record, or a new one. Texts may be null, size and
// guid 0 for none.
Media *media_match_or_new(const char *path, const char *name, int64_t size, int64_t guid,
                          const char *location, const char *bus, const char *virtual_path,
                          int32_t attach, int32_t flags);
Media *media_new_raid(RaidSet *set);
Media *media_find_by_id(int32_t id, int32_t which);
Media *media_find_attached(int32_t id);
// The first attached record whose media path equals path.
Media *media_find_by_path(const char *path);
// A snapshot of the list: record pointers (element size 8), list order.
MemBuf *media_get_all();
void media_detach(Media *m);
// Every record on the disk of device_path and within it (its partitions
// with a whole disk). 0.
int media_detach_by_path(const char *device_path);
// Clears the pointer; unlists a listed record. The reader is not closed.
void media_free(Media **mp);

// Copies; a null text is ignored.
void media_set_name(Media *m, const char *name);
void media_set_bus(Media *m, const char *bus);
void media_set_guid(Media *m, int64_t guid);
// The identity number of the drive holding device_path: a hash of its
// world-wide id, else of its serial number (sysfs); 0 when it has neither.
int64_t media_device_guid(const char *device_path);
void media_set_location(Media *m, const char *location);
void media_set_virtual_path(Media *m, const char *path);
// A new unopened File for path and the new name.
void media_replace_file(Media *m, const char *path, const char *name);
int media_set_path_name(Media *m, const char *path, const char *name);

// Reads the setting debug_media and keeps it current. Once, at engine start.
void media_register_prefs();
int media_debug_enabled();
// Record operations call this with the record when its debug byte is set.
void media_debug_hook(Media *m);

// ---- Accessors (no lock) ----

int32_t media_get_id(const Media *m);
const char *media_get_path(const Media *m);
const char *media_get_name(const Media *m);
// "id=%d, path=%s, name=%s" in the next of four rotating buffers.
const char *media_describe(const Media *m);
const char *media_kind_name(const Media *m);
int media_is_attached(const Media *m);
int media_is_volume(const Media *m);
int media_is_file(const Media *m);
int media_is_drive(const Media *m);
int32_t media_get_block_size(const Media *m);
int32_t media_get_io_block_size(const Media *m);
int64_t media_get_size(const Media *m);
int64_t media_get_start(const Media *m);
int64_t media_get_stop(const Media *m);
int64_t media_get_middle(const Media *m);
int media_contains_range(const Media *m, int64_t a, int64_t b);
int64_t media_get_guid(const Media *m);
int32_t media_partition_count(const Media *m);
int32_t media_get_content_type(const Media *m);
void media_set_content_type(Media *m, int32_t type);
const char *media_get_bus(const Media *m);
const char *media_get_location(const Media *m);
const char *media_get_virtual_path(const Media *m);
void media_clear_attach(Media *m, int32_t bits);
void media_set_determined_fs_type(Media *m, int32_t packed);
void media_assign_fs_type(Media *m, int32_t packed);
void media_set_fs_type(Media *m, int32_t type);
int32_t media_get_fs_type(const Media *m);
int32_t media_get_fs_subtype(const Media *m);
int32_t media_get_packed_fs_type(const Media *m);
int32_t media_get_determined_fs_type(const Media *m);
int32_t media_get_assigned_fs_type(const Media *m);

// ---- Probing, families and partition slices ----

// A new File for path (not opened) and, unless it is a partition slice, a
// probe. A null path does nothing. 0 or negative.
int media_set_path(Media *m, const char *path);
// Type, block sizes, size, partition table and sample checksums; nothing
// while cs_cached is set.
void media_probe(Media *m, int32_t probe_flags);
// Samples taken, or -1.
int media_compute_checksums(Media *m);
int media_refresh_checksums(Media *m);
void media_link_family(Media *m);
// 0, -15 for the record itself, -1 when the parent has 32 children.
int media_add_child(Media *parent, Media *child);
Media *media_find_or_add_volume(Media *drive, const Part *entry);
MemBuf *media_get_volumes(Media *drive);
void media_add_volumes(Media *drive);
// 1 when the two records share storage, 0 when not, -1 when a path could
// not be examined (treat as shared). A file shares the storage of the drive
// that holds its volume; a RAID set that of its members' records.
int media_overlaps(const Media *a, const Media *b);

// ---- Reads: the streaming path through the read-ahead reader ----

// A reader over [byte_pos, stop_pos). 0 or -1.
int setup_reader(Media *m, void *user_data, int threaded, MemBuf *area);
void media_close_reader(Media *m);
int media_seek(Media *m, int64_t offset);
// 0, -15 (no reader, or longer than its largest request) or -18 (nothing
// came back). *out points into the reader's buffers until its next call.
int media_get_bytes(Media *m, const uint8_t **out, int32_t length, int32_t *count);
// -18 whenever fewer than length bytes came back.
int media_get_bytes_full(Media *m, const uint8_t **out, int32_t length);
// A window of max_read bytes; max_read_got tells how many it holds. step > 0
// slides the window by step bytes. 0 or -15.
int media_get_max_bytes(Media *m, const uint8_t **out, int32_t step);
// The absolute offset of the first match at or after from, or -1.
int64_t media_byte_search(Media *m, int64_t from, int64_t to, const uint8_t *pattern,
                          int32_t length);

// ---- Reads: the direct path through the shared File ----

File *media_retain_fp(Media *m);
void media_release_fp(Media *m);
void media_close_fp(Media *m);
int media_reopen_fp(Media *m, const char *mode, uint32_t type);
int media_set_io_mode(Media *m, const char *mode, uint32_t type);
int32_t media_read_fp(Media *m, void *buffer, int32_t length);
// A new MemBuf with up to length bytes at offset, or null.
MemBuf *media_read_at(Media *m, int64_t offset, int32_t length);
MemBuf *media_data_by_id(int32_t id, int64_t offset, int32_t length);

// ---- Matching with saved scans ----

// One candidate of the matchers (element size 16).
struct MediaCandidate {
    Media *media;
    int32_t score;  // media_match_candidates: the packed comparison result
    int32_t pad;
};
static_assert(sizeof(MediaCandidate) == 16);

// Possible points in the high 16 bits, matched points (signed) in the low.
uint32_t media_compare(const Media *cur, const Media *arc, MemBuf *report);
float media_match_fraction(uint32_t packed);
// which: 0 or 1 attached, 2 detached, 3 all. A new list when out is null.
MemBuf *media_match_candidates(const Media *arc, MemBuf *out, int32_t which, float minimum);
Media *media_best_match(const Media *arc, float *fraction);
Media *media_exact_matches(const Media *arc, int32_t which, int32_t *count);

// ---- Archive and descriptions ----

int media_archive(Media *m, Archive *a, int refresh);
// 0, -16 (an item missing or of the wrong length) or -10; the record is new
// and unlisted.
int media_unarchive(Archive *a, Media **out);
int media_get_info(const Media *m, MediaInfo *out);
// One MediaInfo per record, list order.
MemBuf *media_get_all_info();
int media_get_params(const Media *m, MediaParamsInfo *out);
int media_set_params(Media *m, const MediaParamsInfo *params);
