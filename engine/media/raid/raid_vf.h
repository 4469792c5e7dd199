// A RAID set read as one virtual file: rs_new and rs_justify register the
// set's name with the operation table of its kind and the RaidSet as the
// registration's data. Opening a File of that name opens every member's dev
// (member slot i in f->vf_area[i]) and maps each read onto member reads.
// Sets are read-only.
#pragma once

#include "engine/foundation/file/file.h"
#include "engine/media/raid/raid_set.h"

#include <cstdint>

struct MemBuf;

// One stretch of a read that a single member serves.
struct RaidPiece {
    int32_t slot;    // member slot
    int64_t offset;  // byte offset on the member
    int32_t length;
};
static_assert(sizeof(RaidPiece) == 24);

// The table for a kind; for another kind a table whose open refuses.
const FileVfOps *rs_vf_ops(int32_t kind);

// The pieces of a read of count bytes at position, appended to out (its
// element size becomes sizeof(RaidPiece)). 0, or -1 when out cannot grow.
int rs_stripe_pieces(const RaidSet *set, int64_t position, int32_t count, MemBuf *out);
// Stops at the end of the last segment.
int rs_concat_pieces(const RaidSet *set, int64_t position, int32_t count, MemBuf *out);

// The operations (the set is f->vf->data).
File *rs_stripe_open(File *f, const char *mode, uint32_t type);
int32_t rs_stripe_read(File *f, void *buf, int32_t count);
int32_t rs_mirror_read(File *f, void *buf, int32_t count);
int32_t rs_concat_read(File *f, void *buf, int32_t count);
int32_t rs_vf_write(File *f, const void *data, int32_t count);
int rs_vf_seek(File *f, int64_t position);
int64_t rs_vf_tell(File *f);
void rs_vf_free(File **fp);
int32_t rs_vf_error(File *f);
void rs_vf_close(File *f);
int rs_vf_reopen(File *f, const char *mode, uint32_t type);
int64_t rs_stripe_size(File *f);
int64_t rs_mirror_size(File *f);
int64_t rs_concat_size(File *f);
int rs_vf_is_open(File *f);
