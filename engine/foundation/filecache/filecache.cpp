/*
 * Caches fixed-size records of a file in blocks of 32, held in buckets of four ways with the most
 * recently used way first. fc_get finds or loads a record's block and returns a pointer into the
 * cache; the caller changes the record there and reports it with fc_mark_dirty, and the block is
 * written back on eviction, fc_flush or fc_close. fc_hold_resident replaces the slots with one
 * copy of the whole file, and the other calls then work on that copy. A file must be opened before
 * records are fetched, and the shared File position is why several steps track offset_stale.
 */
#include "engine/foundation/filecache/filecache.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Order entries keep the way in their low bits and the pins above it: hints 1, 2 and 3 give 0x20,
// 0x40 and 0x80.
uint8_t pin_bit(int hint) { return uint8_t(0x10u << hint); }

bool valid_hint(int hint) { return hint >= 1 && hint <= 3; }

uint8_t *slot_data(FileCache *c, int slot) {
    return c->data + int64_t(slot) * kFcBlockRecords * c->record_size;
}

// An empty slot is marked by a tag with all its mask bits set, which also leaves its dirty bit
// clear. Changes not yet written are forgotten, so callers flush first or start with a newly
// opened file.
void reset_slots(FileCache *c) {
    for (int s = 0; s < kFcSlots; s++) {
        c->tags[s] = kFcTagMask;
        c->fill[s] = 0;
    }
    for (auto &bucket : c->order)
        for (int w = 0; w < kFcWays; w++) bucket[w] = uint8_t(w);
    for (auto &h : c->hint_block) h = -1;
    c->mru_block = -1;
}

// The way of bucket that holds tag, or -1.
int find_way(const FileCache *c, int bucket, uint64_t tag) {
    const uint64_t *t = c->tags + bucket * kFcWays;
    for (int w = 0; w < kFcWays; w++)
        if ((t[w] & kFcTagMask) == tag) return w;
    return -1;
}

// Position of way in its bucket's order.
int order_position(const FileCache *c, int bucket, int way) {
    for (int p = 0; p < kFcWays; p++)
        if ((c->order[bucket][p] & kFcWayMask) == way) return p;
    return kFcWays - 1;
}

// A block that has left the cache has no entry and needs no unpinning. Pins of other hints on the
// same way stay.
void clear_pin(FileCache *c, int64_t block, int hint) {
    const int bucket = int(block & 0xFF);
    const int way = find_way(c, bucket, uint64_t(block >> 8));
    if (way < 0) return;
    uint8_t &o = c->order[bucket][order_position(c, bucket, way)];
    o = uint8_t(o & ~pin_bit(hint));
}

void drop_ahead(FileCache *c) {
    c->ahead_start = -1;
    c->ahead_bytes = 0;
}

// A plain descriptor file: a direct read gives what file_read would.
bool ahead_allowed(const FileCache *c) {
    // The read-ahead goes to the descriptor directly, so it is used only where none of the File's
    // other modes would change what a read returns.
    const File *f = c->file;
    return c->read_ahead && f && f->type == FILE_TYPE_FD && f->fd >= 0 && !f->vf && !f->sre &&
           !f->watchdog && !f->direct && !f->nocache;
}

// The bytes [offset, offset + want) from the read-ahead, reading ahead when
// block follows the last miss. False when the plain read must run (a
// failed or short read-ahead leaves that read to report it).
bool read_from_ahead(FileCache *c, int64_t block, int64_t offset, int64_t want, uint8_t *dst) {
    // A jump takes the plain read and sets the window back to four blocks. With misses at 10, 11
    // and 12, block 10 is read plainly, 11 fetches 11 to 14, and 12 to 14 are then copied from
    // memory; 15 fetches eight if the limit allows.
    const bool follows = block == c->last_miss + 1;
    c->last_miss = block;
    auto held = [&] {
        return c->ahead_start >= 0 && offset >= c->ahead_start &&
               offset + want <= c->ahead_start + c->ahead_bytes;
    };
    if (!held()) {
        if (!follows) {
            c->ahead_blocks = 4;
            return false;
        }
        if (!c->ahead) {
            c->ahead = static_cast<uint8_t *>(
                malloc(size_t(kFcAheadBlocks) * kFcBlockRecords * size_t(c->record_size)));
            if (!c->ahead) return false;
        }
        // The old range must be forgotten before its buffer is overwritten, or the bounds would
        // describe bytes that are no longer there.
        drop_ahead(c);
        const int64_t bytes = int64_t(c->ahead_blocks) * kFcBlockRecords * c->record_size;
        int64_t got = 0;
        while (got < bytes) {
            // pread leaves the descriptor's own offset alone, and it may return fewer bytes than
            // asked, hence the loop. Zero means the end of the file, and what has arrived by then
            // is still used.
            const ssize_t r = pread(c->file->fd, c->ahead + got, size_t(bytes - got), offset + got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += r;
        }
        if (c->ahead_blocks < kFcAheadBlocks) c->ahead_blocks *= 2;
        c->ahead_start = offset;
        c->ahead_bytes = got;
        // A fetch near the end of the file may be short, so the range is tested again with the
        // bytes that really came.
        if (!held()) return false;
    }
    memcpy(dst, c->ahead + (offset - c->ahead_start), size_t(want));
    // As the seek and read would have left the File, but for the
    // descriptor's offset, which a later write puts right first.
    c->file->position = offset + want;
    c->file->eof = 0;
    c->offset_stale = 1;
    return true;
}

enum { kQuiet = 0, kRecord = 1, kRecordFlush = 2 };

// The first record from i on in the slot's block that the write-back
// leaves as the file holds it; kFcBlockRecords when none.
int32_t next_kept(FileCache *c, int slot, int64_t offset, int32_t i, int32_t *stored) {
    // Without a keep_stored callback the whole block is one run to write.
    if (!c->keep_stored) return kFcBlockRecords;
    const int32_t rs = c->record_size;
    const uint8_t *data = slot_data(c, slot);
    for (; i < c->fill[slot]; ++i) {
        if (!c->keep_stored(data + int64_t(i) * rs)) continue;
        if (*stored < 0) {
            // Asked once per block, and only when it holds such a record.
            const int64_t size = file_size(c->file);
            const int64_t n = size > offset ? (size - offset) / rs : 0;
            *stored = int32_t(n < kFcBlockRecords ? n : kFcBlockRecords);
        }
        if (i < *stored) return i;
    }
    return kFcBlockRecords;
}

// Writes a slot's whole block but for the records kept as stored; the dirty
// bit is cleared only once the block is on disk, so a failed write keeps the
// changes for a later try.
int write_slot(FileCache *c, int slot, int report) {
    // The block number is put together again from the tag and the bucket: tag 1 in bucket 56 is
    // block 256 + 56 = 312.
    const int64_t block = int64_t(((c->tags[slot] & kFcTagMask) << 8) | uint64_t(slot / kFcWays));
    const int32_t rs = c->record_size;
    const int32_t bytes = kFcBlockRecords * rs;
    const int64_t offset = block * bytes;
    // Read-ahead bytes that overlap this block would be out of date after the write, and a later
    // miss would load them.
    if (c->ahead_start >= 0 && offset + bytes > c->ahead_start &&
        offset < c->ahead_start + c->ahead_bytes)
        drop_ahead(c);
    int32_t stored = -1;
    // Each pass writes the run up to the next kept record and steps over that record. With records
    // 5 and 9 kept, the runs are 0 to 4, 6 to 8 and 10 to 31.
    for (int32_t i = 0; i < kFcBlockRecords;) {
        const int32_t kept = next_kept(c, slot, offset, i, &stored);
        if (kept > i) {
            const int64_t at = offset + int64_t(i) * rs;
            if (file_seek(c->file, at, 1) != 0) {
                if (report == kQuiet) return -1;
                log_printf("fc: can't seek to %lld in %s", (long long)at, c->path);
                add_error(38);
                if (report == kRecordFlush) add_error(44);
                return -1;
            }
            if (file_write_full(c->file, slot_data(c, slot) + int64_t(i) * rs, (kept - i) * rs) !=
                0) {
                if (report == kQuiet) return -1;
                log_printf("fc: can't write block %lld of %s", (long long)block, c->path);
                add_error_errno(39);
                if (report == kRecordFlush) add_error(44);
                return -1;
            }
        }
        i = kept + 1;
    }
    c->tags[slot] &= ~kFcDirty;
    c->write_backs++;
    return 0;
}

// Loads block into slot: 0, or -1 when the block could not be read.
int load_slot(FileCache *c, int slot, int64_t block) {
    const int64_t first = block * kFcBlockRecords;
    // fill is how many of the block's records lie below the count: with 40 records, block 1 starts
    // at 32 and gets 8, and block 2 gets 0.
    int64_t fill = c->count - first;
    if (fill > kFcBlockRecords) fill = kFcBlockRecords;
    if (fill < 0) fill = 0;
    c->fill[slot] = int32_t(fill);
    uint8_t *dst = slot_data(c, slot);
    const int32_t rs = c->record_size;
    if (fill > 0 && ahead_allowed(c) && read_from_ahead(c, block, first * rs, fill * rs, dst)) {
        memset(dst + fill * rs, 0, size_t(kFcBlockRecords - fill) * size_t(rs));
        return 0;
    }
    int32_t got = 0;
    // The seek that follows sets the descriptor's offset again, so the mark left by the read-ahead
    // can go.
    c->offset_stale = 0;
    int r = file_seek(c->file, first * rs, 1);
    if (r == 0 && fill > 0) {
        got = file_read(c->file, dst, int32_t(fill) * rs);
        if (got < 0) r = -1;
    }
    if (r != 0) {
        // A failed read may have left part of its bytes behind, so the whole slot is cleared
        // before the failure is returned.
        memset(dst, 0, size_t(kFcBlockRecords) * size_t(rs));
        return -1;
    }
    // Whatever lies past what the file gave is zero, never another block's.
    memset(dst + got, 0, size_t(kFcBlockRecords) * size_t(rs) - size_t(got));
    return 0;
}

// Most bytes one read or write of the held records moves.
constexpr int64_t kResidentChunk = 64 << 20;

// The held records [from, to) to the file.
int write_held(FileCache *c, int64_t from, int64_t to) {
    // The chunk size keeps the byte length of one write within an int32_t, however large the held
    // copy is.
    const int32_t rs = c->record_size;
    while (from < to) {
        const int64_t n = std::min<int64_t>(to - from, kResidentChunk / rs);
        if (file_seek(c->file, from * rs, 1) != 0 ||
            file_write_full(c->file, c->resident + from * rs, int32_t(n * rs)) != 0)
            return -1;
        from += n;
    }
    return 0;
}

// Writes every run of changed held blocks, leaving the records kept as
// stored as the file holds them, as write_slot does block by block. A run
// that fails keeps its flags for a later try; the others get theirs.
int flush_resident(FileCache *c, int report) {
    const int32_t rs = c->record_size;
    const int64_t count = c->resident_count;
    const int64_t blocks = (count + kFcBlockRecords - 1) / kFcBlockRecords;
    int64_t stored = -1;  // whole records in the file, asked when first needed
    int r = 0;
    c->offset_stale = 0;
    for (int64_t b = 0; b < blocks;) {
        if (!c->resident_dirty[b]) {
            ++b;
            continue;
        }
        int64_t e = b + 1;
        while (e < blocks && c->resident_dirty[e]) ++e;
        // The last block may be partial, so the run ends at the held count and the file does not
        // grow past it.
        const int64_t last = std::min(e * kFcBlockRecords, count);
        int64_t from = b * kFcBlockRecords;
        bool failed = false;
        // The loop goes one step beyond the last record, so that the end of the run writes what is
        // still pending, just as a kept record does. With 100 records, blocks 2 and 3 changed and
        // record 70 kept, it writes 64 to 69 and then 71 to 99.
        for (int64_t i = from; i <= last && !failed; ++i) {
            bool keep = false;
            if (i < last && c->keep_stored && c->keep_stored(c->resident + i * rs)) {
                if (stored < 0) {
                    const int64_t size = file_size(c->file);
                    stored = size > 0 ? size / rs : 0;
                }
                keep = i < stored;
            }
            if (i < last && !keep) continue;
            if (i > from && write_held(c, from, i) != 0) failed = true;
            from = i + 1;
        }
        if (failed) {
            // Only the first failed run is logged and recorded; the later runs are still tried.
            if (r == 0 && report != kQuiet) {
                log_printf("fc: can't write blocks %lld-%lld of %s", (long long)b,
                           (long long)(e - 1), c->path);
                add_error_errno(39);
                if (report == kRecordFlush) add_error(44);
            }
            r = -1;
        } else {
            memset(c->resident_dirty + b, 0, size_t(e - b));
            c->write_backs += e - b;
        }
        b = e;
    }
    return r;
}

// A file that is already open is left as it is, count and cached blocks included. Otherwise the
// slots, the read-ahead and the miss history are reset, so that no block of a file opened before
// is taken for one of this file.
int open_file(FileCache *c, bool use_file_size, int64_t count) {
    if (c->file) return 0;
    c->file = file_open(c->path, "R+b", FILE_TYPE_FD);
    if (!c->file) {
        log_printf("fc: can't open %s", c->path);
        add_error_errno(45);
        return -4;
    }
    if (use_file_size) {
        int64_t size = file_size(c->file);
        if (size < 0) size = 0;
        // Only whole records count: 1050 bytes with records of 100 give 10, and the odd 50 bytes
        // are reported without failing the open.
        count = size / c->record_size;
        if (size % c->record_size) {
            log_printf("fc: %s holds a partial record (%lld bytes, records of %d)", c->path,
                       (long long)size, c->record_size);
            add_error(540);
        }
    }
    c->count = count;
    c->changed = 0;
    reset_slots(c);
    drop_ahead(c);
    // With -2, block 0 does not pass for the successor of an earlier miss, as it would with -1.
    c->last_miss = -2;
    c->ahead_blocks = 4;
    c->offset_stale = 0;
    return 0;
}

bool inside(const FileCache *c, const void *p) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return c && c->data && b >= c->data &&
           b < c->data + int64_t(kFcRecords) * c->record_size;
}

}  // namespace

// Sets up the cache without opening the file. The memory for all slots is taken at once and stays
// in place until fc_free, so the position of a record pointer in it tells its slot.
FileCache *fc_new(const char *path, int32_t record_size) {
    if (!path || record_size < 1) return nullptr;
    FileCache *c = static_cast<FileCache *>(calloc(1, sizeof(FileCache)));
    if (!c) {
        add_error(660);
        return nullptr;
    }
    c->path = strdup(path);
    if (!c->path) {
        add_error(661);
        free(c);
        return nullptr;
    }
    c->data = static_cast<uint8_t *>(calloc(size_t(kFcRecords), size_t(record_size)));
    if (!c->data) {
        add_error(660);
        free(c->path);
        free(c);
        return nullptr;
    }
    c->record_size = record_size;
    reset_slots(c);
    drop_ahead(c);
    c->last_miss = -2;
    return c;
}

// Every step is tried even after a failure, and the file is closed in any case. The count outlives
// the close, which lets fc_open_at_end open the file again where it ended.
int fc_close(FileCache *c) {
    if (!c || !c->file) return 0;
    int r = fc_release_resident(c);
    if (fc_flush(c) != 0) r = -1;
    // write_slot writes whole blocks, so the file can run past the count: with 40 records, block 1
    // reaches record 63. The cut comes after the flush, because a later write-back would lengthen
    // the file again.
    if (c->changed && fc_truncate(c) != 0) r = -1;
    if (file_flush(c->file) != 0) r = -1;
    file_free(&c->file);
    c->changed = 0;
    drop_ahead(c);
    return r;
}

// Memory is released even when the close fails, so a caller that must know about lost changes
// calls fc_close first and looks at its result.
void fc_free(FileCache **cp) {
    if (!cp || !*cp) return;
    FileCache *c = *cp;
    if (fc_close(c) != 0) log_printf("fc: changes to %s may be incomplete", c->path);
    free(c->data);
    free(c->ahead);
    free(c->path);
    free(c);
    *cp = nullptr;
}

// Returns 1 when the records are held, 0 when they are not and the slots go on serving, and -1
// when the file is not open or the flush fails. Pointers obtained from fc_get before a successful
// hold are no longer current, and fc_mark_dirty refuses them.
int fc_hold_resident(FileCache *c, int64_t max_bytes) {
    if (!c || !c->file) return -1;
    if (c->resident) return 1;
    const int32_t rs = c->record_size;
    const int64_t n = c->count;
    // Dividing the limit instead of multiplying the count keeps the test from overflowing.
    if (n <= 0 || max_bytes < 0 || n > max_bytes / rs) return 0;
    // Changed slots must reach the file first, because the copy is read from the file and the
    // slots are then emptied.
    if (fc_flush(c) != 0) return -1;
    const int64_t bytes = n * rs;
    const int64_t blocks = (n + kFcBlockRecords - 1) / kFcBlockRecords;
    // Plain pages: asking for huge ones has a busy system compact its memory
    // at every fault, which took longer and varied more than the small
    // faults it saved.
    uint8_t *data = static_cast<uint8_t *>(malloc(size_t(bytes)));
    uint8_t *dirty = static_cast<uint8_t *>(calloc(size_t(blocks), 1));
    int64_t got = 0;
    bool ok = data && dirty && file_seek(c->file, 0, 1) == 0;
    c->offset_stale = 0;
    while (ok && got < bytes) {
        const int32_t r =
            file_read(c->file, data + got, int32_t(std::min<int64_t>(bytes - got, kResidentChunk)));
        if (r < 0) ok = false;
        if (r <= 0) break;
        got += r;
    }
    if (!ok) {
        free(data);
        free(dirty);
        return 0;
    }
    // As load_slot: what the file did not give is zero.
    memset(data + got, 0, size_t(bytes - got));
    // Emptying the slots leaves one copy of each record, so an old cached block cannot be written
    // over a change made in the held copy.
    reset_slots(c);
    drop_ahead(c);
    c->last_miss = -2;
    c->resident = data;
    c->resident_dirty = dirty;
    c->resident_count = n;
    return 1;
}

// Ends the life of pointers into the held copy. Later fetches go through the slots again and read
// from the file.
int fc_release_resident(FileCache *c) {
    if (!c || !c->resident) return 0;
    const int r = c->file ? flush_resident(c, kRecordFlush) : 0;
    free(c->resident);
    free(c->resident_dirty);
    c->resident = nullptr;
    c->resident_dirty = nullptr;
    c->resident_count = 0;
    return r;
}

void fc_set_keep_stored(FileCache *c, bool (*keep)(const void *record)) {
    if (c) c->keep_stored = keep;
}

int fc_is_open(const FileCache *c) { return c && c->file ? 1 : 0; }

int fc_open(FileCache *c) {
    if (!c) return -4;
    return open_file(c, true, 0);
}

int fc_open_count(FileCache *c, int64_t count) {
    if (!c) return -4;
    return open_file(c, false, count < 0 ? 0 : count);
}

int fc_open_at_end(FileCache *c) {
    if (!c) return -1;
    // The count kept in the cache decides where the end is, not the file's size. The seek places
    // the File for fc_write_record, which writes at the current position.
    if (fc_open_count(c, c->count) != 0 || file_seek(c->file, c->count * c->record_size, 1) != 0) {
        add_error(659);
        return -1;
    }
    return 0;
}

// Writes through to the file at its current position, which moves on by one record, so repeated
// calls append or overwrite in sequence.
int fc_write_record(FileCache *c, const void *record) {
    if (!c || !c->file || !record) return -1;
    // The position is taken before the held copy is released, because it says where this record
    // belongs.
    const int64_t pos = file_tell(c->file);
    if (c->resident) {
        // The write-back moves the file's position.
        if (fc_release_resident(c) != 0) {
            add_error(658);
            return -1;
        }
        c->offset_stale = 1;
    }
    // The read-ahead may contain the place about to be written, so it is dropped whole.
    drop_ahead(c);
    if (c->offset_stale && pos >= 0 && file_seek(c->file, pos, 1) == 0) c->offset_stale = 0;
    if (pos < 0 || file_write_full(c->file, record, c->record_size) != 0) {
        add_error_errno(658);
        return -1;
    }
    const int64_t n = pos / c->record_size;
    // The cache's copy of that block must not later write the old bytes back.
    const int64_t block = n >> 5;
    const int way = find_way(c, int(block & 0xFF), uint64_t(block >> 8));
    // Only a write that starts on a record boundary matches one cached record. At position 3200
    // with records of 100, it is record 32, the first one in block 1.
    if (way >= 0 && pos % c->record_size == 0) {
        const int slot = int(block & 0xFF) * kFcWays + way;
        memcpy(slot_data(c, slot) + (n & 31) * c->record_size, record, size_t(c->record_size));
        if (c->fill[slot] < int32_t(n & 31) + 1) c->fill[slot] = int32_t(n & 31) + 1;
    }
    // The count grows only when the write ends past it: a record at 3200 ends at 3300, which makes
    // at least 33 records.
    const int64_t end = (pos + c->record_size) / c->record_size;
    if (end > c->count) c->count = end;
    return 0;
}

// Cuts or extends the file to the count. Dirty slots are not written here, so fc_close flushes
// them beforehand.
int fc_truncate(FileCache *c) {
    if (!c || !c->file) return -1;
    if (fc_release_resident(c) != 0) return -1;
    drop_ahead(c);
    if (file_truncate(c->file, c->count * c->record_size) != 0) {
        log_printf("fc: can't cut %s to %lld records", c->path, (long long)c->count);
        return -1;
    }
    return 0;
}

int fc_switch_file(FileCache *c, const char *new_path, int remove_old) {
    if (!c || !new_path) return -1;
    // The same path is refused, since remove_old would otherwise delete the very file to be opened
    // next.
    if (strcmp(new_path, c->path) == 0) {
        add_error(662);
        return -1;
    }
    // The new path is copied before anything is closed, so running out of memory leaves the cache
    // on its old file.
    char *copy = strdup(new_path);
    if (!copy) {
        add_error(661);
        return -1;
    }
    // If the old file did not take all its changes, it is neither removed nor replaced by the new
    // path.
    if (fc_close(c) != 0) {
        free(copy);
        return -1;
    }
    if (remove_old && unlink(c->path) != 0 && errno != ENOENT)
        log_printf_errno("fc: can't remove %s", c->path);
    free(c->path);
    c->path = copy;
    return fc_open(c);
}

// The pointer stays good until its block is evicted. A hint of 1 to 3 pins the block until the
// same hint is used for another one, so a caller can work with several records at once; other
// hints count as 0 and pin nothing. A record past the count gives null without an error, unless
// grow is set.
void *fc_get(FileCache *c, int64_t record, int hint, int grow) {
    if (!c || record < 0 || !c->file) {
        add_error(656);
        return nullptr;
    }
    // The held copy has a fixed size, so it cannot grow: a new record has to wait until
    // fc_release_resident. Hints have no meaning here, as nothing is evicted.
    if (c->resident) {
        if (record < c->count && record < c->resident_count) {
            c->accesses++;
            return c->resident + record * c->record_size;
        }
        if (record >= c->count && !grow) return nullptr;
        add_error(656);
        return nullptr;
    }
    if (record >= c->count) {
        if (!grow) return nullptr;
        // The count is raised before the load, so that load_slot counts the new record in the
        // block's fill.
        c->count = record + 1;
    }
    // Record 10000 is number 16 in block 312, which belongs to bucket 56 with tag 1.
    const int64_t block = record >> 5;
    if (!valid_hint(hint)) hint = 0;
    if (block == c->mru_block) {
        // First in its bucket (and pinned for this hint): the general path
        // below would change nothing but the count.
        const uint8_t front = c->order[block & 0xFF][0];
        // Both tests are needed: after a failed load the hint can name a block that later came in
        // without a pin.
        if (hint == 0 || (c->hint_block[hint] == block && (front & pin_bit(hint)))) {
            c->accesses++;
            const int slot = int(block & 0xFF) * kFcWays + (front & kFcWayMask);
            return slot_data(c, slot) + (record & 31) * c->record_size;
        }
    }
    // The shortcut is switched off until the order is settled, so an early return below cannot
    // leave it naming a block that is not in front.
    c->mru_block = -1;
    const int bucket = int(block & 0xFF);
    const uint64_t tag = uint64_t(block >> 8);
    if (hint) {
        const int64_t prev = c->hint_block[hint];
        if (prev >= 0 && prev != block) clear_pin(c, prev, hint);
        c->hint_block[hint] = block;
    }
    c->accesses++;
    int way = find_way(c, bucket, tag);
    if (way < 0) {
        c->misses++;
        int victim_pos = -1;
        // The search runs from the back, so the least recently used way without a pin gives up its
        // place.
        for (int p = kFcWays - 1; p >= 0; p--) {
            if (!(c->order[bucket][p] & kFcPinMask)) {
                victim_pos = p;
                break;
            }
        }
        if (victim_pos < 0) {
            add_error(37);
            add_error(40);
            add_error(47);
            return nullptr;
        }
        way = c->order[bucket][victim_pos] & kFcWayMask;
        const int slot = bucket * kFcWays + way;
        // The victim's changes are written while its tag still tells where they belong. If that
        // fails, the slot keeps its block and its dirty bit.
        if ((c->tags[slot] & kFcDirty) && write_slot(c, slot, kRecord) != 0) return nullptr;
        c->tags[slot] = tag;
        if (load_slot(c, slot, block) != 0 && !grow) {
            // The slot no longer holds the old block and never got the new one, so it is marked
            // empty and cannot be found under either tag.
            c->tags[slot] = kFcTagMask;
            c->fill[slot] = 0;
            log_printf("fc: can't read block %lld of %s", (long long)block, c->path);
            add_error(42);
            add_error(47);
            return nullptr;
        }
    }
    // Move to the front; the ways before it move back one place.
    uint8_t *o = c->order[bucket];
    const int pos = order_position(c, bucket, way);
    uint8_t entry = o[pos];
    // With the order 2, 0, 3, 1 and way 3 wanted, the entries become 3, 2, 0, 1. Whole entries
    // move, so the pins travel with their ways.
    for (int p = pos; p > 0; p--) o[p] = o[p - 1];
    if (hint) entry = uint8_t(entry | pin_bit(hint));
    o[0] = entry;
    c->mru_block = block;
    const int slot = bucket * kFcWays + way;
    return slot_data(c, slot) + (record & 31) * c->record_size;
}

namespace {

// The held record p points into, or -1.
int64_t held_index(const FileCache *c, const void *p) {
    // Held pointers are checked before slot pointers, and a pointer into the middle of a record
    // still gives that record.
    if (!c || !c->resident) return -1;
    const uint8_t *b = static_cast<const uint8_t *>(p);
    if (b < c->resident || b >= c->resident + c->resident_count * c->record_size) return -1;
    return (b - c->resident) / c->record_size;
}

}  // namespace

int64_t fc_record_index(const FileCache *c, const void *p) {
    if (const int64_t held = held_index(c, p); held >= 0) return held;
    if (!inside(c, p)) {
        add_error(654);
        return -1;
    }
    const int64_t position = (static_cast<const uint8_t *>(p) - c->data) / c->record_size;
    const int slot = int(position >> 5);
    if ((c->tags[slot] & kFcTagMask) == kFcTagMask) {
        add_error(654);
        return -1;
    }
    // Turns the steps of fc_get around: tag 1, bucket 56 and place 16 give 8192 + 1792 + 16 =
    // 10000.
    return int64_t(((c->tags[slot] & kFcTagMask) << 13) | uint64_t((slot >> 2) << 5) |
                   uint64_t(position & 31));
}

// Must be called while the pointer is current: once its block has been evicted, the same address
// belongs to another block, and that one would be marked. Returns the slot, or 0 for a held
// record, and -1 when p points to no cached record.
int fc_mark_dirty(FileCache *c, const void *p) {
    if (const int64_t held = held_index(c, p); held >= 0) {
        c->resident_dirty[held / kFcBlockRecords] = 1;
        // fc_close cuts the file to the count only when this flag is set.
        c->changed = 1;
        return 0;
    }
    if (!inside(c, p)) {
        add_error(655);
        return -1;
    }
    const int slot = int((static_cast<const uint8_t *>(p) - c->data) / c->record_size >> 5);
    if ((c->tags[slot] & kFcTagMask) == kFcTagMask) {
        add_error(655);
        return -1;
    }
    c->tags[slot] |= kFcDirty;
    c->changed = 1;
    return slot;
}

void fc_set_read_ahead(FileCache *c, int on) {
    if (!c) return;
    c->read_ahead = on ? 1 : 0;
    // Bytes fetched under the earlier setting are dropped in either case, so turning it off and on
    // again starts with fresh reads.
    drop_ahead(c);
}

// Written blocks stay cached and pointers to them stay good. Nothing is open after fc_close, so
// the call then has nothing to do and returns 0.
int fc_flush(FileCache *c) {
    if (!c || !c->file) return 0;
    int r = c->resident ? flush_resident(c, kRecordFlush) : 0;
    for (int bucket = 0; bucket < kFcBuckets; bucket++) {
        for (int w = 0; w < kFcWays; w++) {
            const int slot = bucket * kFcWays + w;
            if (!(c->tags[slot] & kFcDirty)) continue;
            // Every dirty block gets its try; only the first failure is recorded.
            if (write_slot(c, slot, r == 0 ? kRecordFlush : kQuiet) != 0) r = -1;
        }
    }
    return r;
}
