// The HFS+ journal: a copy unrolled from its start offset, and the replay of
// the catalog records it still holds.
#include "engine/filesystems/hfs/hfs_be.h"
#include "engine/filesystems/hfs/hfs_scan.h"

#include "engine/control/catalog/catalog.h"
#include "engine/control/filmodule/fil_module.h"
#include "engine/control/scan/scan_context.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/media/media/media.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Journal header fields are read little-endian, unlike the big-endian catalog records. Each byte
// is widened before its shift, so a high top byte cannot land in the sign bit of an int.
uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t *p) {
    return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}

// A catalog record needs at most its key (516 + 2) and a file record.
constexpr int32_t kRecordRoom = 518 + 248;
constexpr int32_t kScanChunk = 1 << 20;

// Copies length bytes at from on the medium to out: 0 or -1.
int copy_range(FileSystemHfs *fs, File *out, int64_t from, int64_t length,
               std::vector<uint8_t> &buf) {
    // A length of zero copies nothing and succeeds, as happens when the log starts at the very
    // head of its buffer. buf must not be empty, since its size is the step.
    while (length > 0) {
        const int32_t n = int32_t(std::min<int64_t>(length, int64_t(buf.size())));
        if (hfs_read_at(fs, buf.data(), n, from) != 0) return -1;
        if (file_write_full(out, buf.data(), n) != 0) return -1;
        from += n;
        length -= n;
    }
    return 0;
}

// Writes the record the scorer found at p: 0 when the writer took it.
int write_record(FileSystemHfs *fs, const uint8_t *p, size_t room, uint32_t *entry, int *type) {
    const uint8_t *rec = nullptr;
    // The points have to be tested as well as rec: for a key with an empty name the scorer sets
    // type and rec yet returns negative points.
    if (hfs_points(hfs_cat_record_score(p, room, type, &rec)) <= 0 || !rec) return -1;
    // p holds the key with its length word, then the record. A 10-unit name gives a key length of
    // 26, so key_room is 28 and 738 of 766 bytes are left to the record.
    const size_t key_room = size_t(rec - p), rec_room = room - key_room;
    if (*type == 2) return hfsp_write_file(fs, p, key_room, rec, rec_room, entry, 1);
    if (*type == 1) return hfsp_write_folder(fs, p, key_room, rec, rec_room, 1);
    return -1;
}

int by_id_then_pos(const void *a, const void *b) {
    uint32_t x[2], y[2];
    memcpy(x, a, 8);
    memcpy(y, b, 8);
    if (x[1] != y[1]) return x[1] < y[1] ? -1 : 1;
    if (x[0] != y[0]) return x[0] < y[0] ? -1 : 1;
    return 0;
}

}  // namespace

// Writes the journal header, then the circular log from its start offset to the buffer's end, then
// the buffer's head up to the start, so that a record cut by the wrap becomes contiguous.
int hfs_copy_journal(FileSystemHfs *fs, int64_t pos, const char *name) {
    const HfsModule *mod = hfs_module();
    Media *m = fs->fs.media;
    if (!m || !mod || mod->max_journal_size <= 0 || !mod->scan_journal) return -1;
    if (!media_retain_fp(m)) return add_error(687), -1;
    struct Release {
        Media *m;
        ~Release() { media_release_fp(m); }
    } release{m};
    uint8_t h[44];
    if (pos < 0) return add_error(687), -1;
    if (hfs_read_at(fs, h, sizeof h, pos) != 0) return add_error(688), -1;
    const uint64_t start = le64(h + 8), end = le64(h + 16), size = le64(h + 24);
    const uint32_t jsize = le32(h + 40);
    // Magic and endian word are compared in little-endian form, so a journal stored in the other
    // byte order is declined here without recording an error.
    if (memcmp(h, "xLNJ", 4) != 0 || le32(h + 4) != 0x12345678u) return -1;
    if (jsize < 512 || (jsize & (jsize - 1))) return -1;
    // Keeps max at one byte or more; with a header larger than the limit the unsigned subtraction
    // would wrap.
    if (mod->max_journal_size <= int64_t(jsize)) return -1;
    const uint64_t max = uint64_t(mod->max_journal_size) - jsize;
    const uint64_t stop = uint64_t(hfs_medium_end(fs));
    // Sums are taken only once each term is known to be below the medium.
    const bool fits = start >= jsize && size >= uint64_t(jsize) + 1024 && start <= size &&
                      end <= size && uint64_t(pos) <= stop && start <= stop - uint64_t(pos) &&
                      end <= stop - uint64_t(pos) && size <= stop - uint64_t(pos);
    if (!fits) return add_error(690), -1;
    // Header offsets count from the journal's start, header included. With jsize 512, size 8704
    // and start 2560, L is 8192 and mo 2048: 6144 bytes are read from buffer + 2048, then 2048
    // from buffer.
    const int64_t L = int64_t(size - jsize), mo = int64_t(start - jsize), J = jsize;
    log_printf("Copying HFS journal from %llx, size %llx/%llx.", (unsigned long long)pos,
               (unsigned long long)size, (unsigned long long)mod->max_journal_size);
    File *out = tf_open(fs->fs.folder, name, "wb", FILE_TYPE_STDIO);
    if (!out) return add_error(689), -1;
    std::vector<uint8_t> buf(1 << 20);
    int r = 0;
    const int64_t buffer = pos + J;
    if (copy_range(fs, out, pos, J, buf) != 0) {
        add_error(691);
        r = -1;
    } else if (L <= int64_t(max)) {
        if (copy_range(fs, out, buffer + mo, L - mo, buf) != 0 ||
            copy_range(fs, out, buffer, mo, buf) != 0) {
            add_error(691);
            r = -1;
        }
    } else {
        // Longer than the copy may be: the max bytes that precede the start.
        const int64_t M = int64_t(max);
        // L exceeds M here. With L 8192 and M 3072, mo 2048 gives s 7168: 1024 bytes up to the
        // end, then 2048 from the head. With mo 6144, s is 3072 and one run of 3072 bytes is
        // enough.
        const int64_t s = (mo + L - M) % L;
        if (s < mo) {
            if (copy_range(fs, out, buffer + s, mo - s, buf) != 0) {
                add_error(695);
                r = -1;
            }
        } else if (copy_range(fs, out, buffer + s, L - s, buf) != 0 ||
                   copy_range(fs, out, buffer, mo, buf) != 0) {
            add_error(695);
            r = -1;
        }
    }
    // Buffered data may fail to reach the disk as late as the close, so its status counts as a
    // write error unless one was already recorded.
    if (file_close_status(out) != 0 && r == 0) {
        add_error(691);
        r = -1;
    }
    file_free(&out);
    return r;
}

// Tries a catalog record in 2-byte steps and hands each hit to the writers at once, so a scan
// produces output and not just a verdict. *out receives the position after the last record
// written, or begin when there was none.
void hfs_journal_scan_nodes(FileSystemHfs *fs, File *f, int64_t begin, int64_t end, int64_t *out,
                            MemBuf *list) {
    const uint32_t saved = fs->fs.cat_flags & CAT_FLAG_JOURNAL_REPLAY;
    fs->fs.cat_flags |= CAT_FLAG_JOURNAL_REPLAY;
    int64_t last = begin;
    std::vector<uint8_t> buf(size_t(kScanChunk) + kRecordRoom);
    for (int64_t base = begin; f && base < end;) {
        const int32_t want = int32_t(std::min<int64_t>(kScanChunk + kRecordRoom, end - base));
        const int32_t got = file_read_at(f, buf.data(), want, base);
        if (got <= 0) break;
        // Positions of this chunk; the record room past it is read again
        // with the next one.
        const int64_t limit = got < want || base + got >= end ? got : got - kRecordRoom;
        int64_t p = 0;
        while (p < limit) {
            // A pair is the position from begin and a second word that starts as the previous
            // entry's. The file writer is given the pair; a folder keeps the inherited word.
            uint32_t entry[2] = {uint32_t(base + p - begin), 0};
            if (list && list->count > 0)
                entry[1] =
                    reinterpret_cast<const uint32_t *>(list->data)[2 * (list->count - 1) + 1];
            int type = 0;
            const size_t room = size_t(got - p);
            if (write_record(fs, buf.data() + p, room, entry, &type) == 0) {
                const size_t k = be16(buf.data() + p);
                // The scan jumps over key and record: a key length of 26 advances 26 + 2 + 248 =
                // 276 bytes for a file and 116 for a folder.
                p += int64_t(k + 2 + (type == 2 ? 248 : 88));
                p = (p + 1) & ~int64_t(1);
                last = base + p;
                if (list) membuf_append(list, entry, 1);
                continue;
            }
            p += 2;
        }
        // p can exceed limit when the last record runs into the extra room; adding p rather than
        // limit keeps that record from being scanned twice.
        base += p;
    }
    if (!saved) fs->fs.cat_flags &= ~uint32_t(CAT_FLAG_JOURNAL_REPLAY);
    if (out) *out = last;
}

// Goes over the copy twice: the scan writes what it finds and lists the positions, then the listed
// records are read again and written in sorted order. With journal_folder_made already set there
// is no list, so only the scan runs and the result is -1.
int hfs_parse_journal(FileSystemHfs *fs, const char *name) {
    File *f = tf_open(fs->fs.folder, name, "rb", FILE_TYPE_STDIO);
    if (!f) return add_error(693), -1;
    const int64_t size = file_size(f);
    MemBuf *list = nullptr;
    if (!fs->journal_folder_made) {
        list = membuf_new();
        if (!list) {
            file_free(&f);
            return -1;
        }
        list->element_size = 8;
    }
    int64_t after = 0;
    hfs_journal_scan_nodes(fs, f, 0, size, &after, list);
    int r = -1;
    if (list && list->count > 0) {
        r = 0;
        if (list->count >= 2) {
            // The comparator is set before each sort: the first order brings equal pairs together
            // for membuf_uniq, the second is the order of the replay.
            list->compare = by_id_then_pos;
            membuf_sort(list);
            membuf_uniq(list);
            list->compare = hfs_u32pair_compare;
            membuf_sort(list);
        }
        std::vector<uint8_t> view(kRecordRoom);
        for (int32_t i = 0; i < list->count; ++i) {
            const uint32_t *e = reinterpret_cast<const uint32_t *>(list->data) + 2 * i;
            const int64_t at = e[0];
            if (at >= size) {
                add_error(696);
                r = -1;
                break;
            }
            const int32_t got = file_read_at(f, view.data(), kRecordRoom, at);
            if (got <= 0) {
                add_error(697);
                r = -1;
                break;
            }
            int type = 0;
            // Of the failures here just -3 ends the replay; after any other the next record is
            // tried.
            const int w = write_record(fs, view.data(), size_t(got), nullptr, &type);
            if (w == -3) {
                r = -3;
                break;
            }
        }
    }
    membuf_destroy(&list);
    file_free(&f);
    return r;
}

int hfsp_found_journal(ScanContext *scan, int64_t d, SpanRecord *span, int64_t *end) {
    FileSystem *base = scx_find_fs(scan, kHfsFsType);
    if (!base || !base->media) return -1;
    FileSystemHfs *fs = hfs_of(base);
    HfsModule *mod = hfs_module();
    if (!media_retain_fp(base->media)) return -7;
    struct Release {
        Media *m;
        ~Release() { media_release_fp(m); }
    } release{base->media};
    uint8_t h[64];
    if (hfs_read_at(fs, h, sizeof h, d) != 0) return -18;
    const uint64_t c = le64(h + 24);
    const int64_t stop = hfs_medium_end(fs);
    // c is compared with stop as unsigned first, so the cast after it cannot go negative. The
    // extra 512 bytes leave a whole sector behind the journal for the probe below.
    if (c <= 4095 || d < 0 || c >= uint64_t(stop) || int64_t(c) + 512 >= stop - d) return 2;
    const int64_t jend = d + int64_t(c);
    FilModule *fm = mod ? &mod->head : nullptr;
    if (fm) {
        fm->cand_pos = jend;
        fm->fence = d;
    }
    bool good = false;
    if (mod && mod->scan_journal) {
        // The test writes records straight from the medium; after moves beyond d once one was
        // taken.
        int64_t after = d;
        hfs_journal_scan_nodes(fs, base->media->fp, d, jend, &after, nullptr);
        if (after > d) {
            log_printf("Good hfsp journal at %llx length %llx", (unsigned long long)d,
                       (unsigned long long)c);
            good = true;
        }
    }
    std::vector<uint8_t> next(512);
    if (hfs_read_at(fs, next.data(), 512, jend) == 0 &&
        hfs_points(hfs_btree_header_score(nullptr, next.data(), 512)) > 0) {
        if (span) span->flags |= SPAN_END_FOUND;
        if (fm) fm->fence = jend + 512;
    }
    if (end) *end = jend;
    if (good) {
        // The pass over the medium met the log in stored order, where a record split by the wrap
        // is not whole; the unrolled copy joins it. The outcome of the replay does not change the
        // return value.
        if (!fs->journal_folder_made && hfs_copy_journal(fs, d, "j0") == 0)
            hfs_parse_journal(fs, "j0");
    } else if (mod && mod->scan_journal) {
        // Tested and not good: the reconstruction may still find files in it.
        return 0;
    }
    FileSystem *cbr = scx_find_fs(scan, kCbrFsType);
    if (cbr && fm) cbr_raise_fence(cbr, fm->fence);
    return 0;
}
