// Shared between the files of the media module: the media lock, the list
// and helpers that run with the lock already held.
#pragma once

#include "engine/media/media/media.h"

#include <mutex>

std::mutex &media_lock();
// The head of the list (lock held).
Media *media_list_head();
void media_list_push(Media *m);
// A zeroed record with its magic and a new id; null when memory runs out.
Media *media_alloc();
// Sets attached and posts "MediaChanged" (lock held).
void media_set_attached_and_post(Media *m);
bool media_which_selects(const Media *m, int32_t which);
Media *media_find_by_id_locked(int32_t id, int32_t which);
int media_add_child_locked(Media *parent, Media *child);
void media_link_family_locked(Media *m);
// The attach test of a RAID-set record (members looked up one by one, each
// taking the lock).
int media_raid_all_members_attached(const Media *m);
// Copies text into an owned field (null text ignored; the same pointer does
// nothing).
void media_replace_text(char **field, const char *text);

// What a probe measures, kept apart from the record so that a re-probe can
// run outside the media lock and be published under it.
struct MediaProbeResult {
    int32_t type;
    int32_t block_size, io_block_size;
    int32_t slice;
    int64_t stop_pos, orig_stop_pos;
    PartitionTable partition_table;
    int32_t content_type;
    uint8_t opened;  // the path could be opened: mode and io_mode are set
    int32_t ncs;
    uint32_t csum[kMediaChecksums];
};
void media_probe_measure(const Media *m, int32_t probe_flags, MediaProbeResult *out);
void media_probe_apply(Media *m, const MediaProbeResult *r);

// The 16 sample checksums over [start, stop) read through f; the count.
int media_sample_checksums(File *f, int64_t start, int64_t stop, uint32_t *csum);
// Whether a sample's checksum is that of one byte repeated (zeros, or a
// filler): two media that share it say nothing about being the same.
bool media_sample_is_fill(uint32_t csum);

// RAID-set records: whether they share storage with another record.
int media_raid_overlaps(const Media *a, const Media *b);
