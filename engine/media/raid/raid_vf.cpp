#include "engine/media/raid/raid_vf.h"

#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"

#include <cerrno>
#include <cstring>

namespace {

// A set among whose members its own name turns up again would open itself
// without end; sets of sets nest far less deep than this.
constexpr int kMaxNesting = 8;
thread_local int open_depth = 0;

RaidSet *set_of(File *f) {
    if (!f || !f->vf) return nullptr;
    auto *set = static_cast<RaidSet *>(f->vf->data);
    return set && set->magic == kRaidSetMagic ? set : nullptr;
}

File *&member_handle(File *f, int slot) {
    return *reinterpret_cast<File **>(&f->vf_area[slot]);
}

int member_slots(const RaidSet *set) {
    return set->count < 0 ? 0 : set->count > kRaidMaxMembers ? kRaidMaxMembers : set->count;
}

void free_members(File *f) {
    for (int i = 0; i < kRaidMaxMembers; ++i) {
        File *&h = member_handle(f, i);
        if (h) file_free(&h);
        h = nullptr;
    }
}

int64_t chunk_of(const RaidSet *set) {
    return set->block_size > 0 ? set->block_size : kRaidDefaultChunk;
}

int add_piece(MemBuf *out, int32_t slot, int64_t offset, int32_t length) {
    RaidPiece p{slot, offset, length};
    return membuf_push(out, &p) ? 0 : -1;
}

// Reads the pieces into buf, moving the File's position by what arrives. A
// piece that comes back short ends the read after its bytes, so no later
// piece lands in the wrong place; a failure with nothing read gives -1.
int32_t read_pieces(File *f, const MemBuf *pieces, uint8_t *buf) {
    const auto *p = reinterpret_cast<const RaidPiece *>(pieces->data);
    int32_t total = 0;
    for (int32_t i = 0; i < pieces->count; ++i) {
        File *h =
            p[i].slot >= 0 && p[i].slot < kRaidMaxMembers ? member_handle(f, p[i].slot) : nullptr;
        int32_t r = -1;
        if (h && file_seek_to(h, p[i].offset) == 0) r = file_read(h, buf + total, p[i].length);
        if (r <= 0) return total > 0 ? total : r;
        f->position += r;
        total += r;
        if (r < p[i].length) break;
    }
    return total;
}

// What of count lies before the set's end: a read there ends as at the end
// of a plain file, never with the bytes that follow the set on a member.
int32_t within_set(const RaidSet *set, int32_t kind, int64_t position, int32_t count) {
    const int64_t size = rs_set_size_as(set, kind);
    if (position >= size) return 0;
    return size - position < count ? int32_t(size - position) : count;
}

typedef int (*pieces_fn)(const RaidSet *, int64_t, int32_t, MemBuf *);

int32_t mapped_read(File *f, void *buf, int32_t count, int32_t kind, pieces_fn pieces_of) {
    RaidSet *set = set_of(f);
    if (!set || !buf || count < 0) return -1;
    count = within_set(set, kind, f->position, count);
    if (count == 0) return 0;
    MemBuf *pieces = membuf_new();
    int32_t r = -1;
    if (pieces_of(set, f->position, count, pieces) == 0)
        r = read_pieces(f, pieces, static_cast<uint8_t *>(buf));
    membuf_free(pieces);
    return r;
}

File *refuse_open(File *f, const char *, uint32_t) {
    RaidSet *set = set_of(f);
    log_printf("RAID set \"%s\" has no readable kind (%d)", set ? set->name : "",
               set ? set->kind : 0);
    if (f) f->vf = nullptr;
    return nullptr;
}

const FileVfOps kStripeOps = {
    rs_stripe_open, nullptr,    nullptr,        nullptr,       rs_stripe_read, rs_vf_write,
    rs_vf_write,    rs_vf_seek, rs_vf_tell,     rs_vf_free,    rs_vf_error,    rs_vf_close,
    rs_vf_reopen,   nullptr,    rs_stripe_size, rs_vf_is_open,
};
const FileVfOps kMirrorOps = {
    rs_stripe_open, nullptr,    nullptr,        nullptr,       rs_mirror_read, rs_vf_write,
    rs_vf_write,    rs_vf_seek, rs_vf_tell,     rs_vf_free,    rs_vf_error,    rs_vf_close,
    rs_vf_reopen,   nullptr,    rs_mirror_size, rs_vf_is_open,
};
const FileVfOps kConcatOps = {
    rs_stripe_open, nullptr,    nullptr,        nullptr,       rs_concat_read, rs_vf_write,
    rs_vf_write,    rs_vf_seek, rs_vf_tell,     rs_vf_free,    rs_vf_error,    rs_vf_close,
    rs_vf_reopen,   nullptr,    rs_concat_size, rs_vf_is_open,
};
const FileVfOps kRefusingOps = {
    refuse_open, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

const FileVfOps *rs_vf_ops(int32_t kind) {
    switch (kind) {
        case RAID_STRIPE:
            return &kStripeOps;
        case RAID_MIRROR:
            return &kMirrorOps;
        case RAID_CONCAT:
            return &kConcatOps;
        default:
            return &kRefusingOps;
    }
}

int rs_stripe_pieces(const RaidSet *set, int64_t position, int32_t count, MemBuf *out) {
    if (!set || !out || position < 0 || count < 0) return -1;
    out->element_size = sizeof(RaidPiece);
    const int m = member_slots(set);
    if (m == 0) return 0;
    const int64_t n = chunk_of(set);
    int64_t p = position;
    int64_t remaining = count;
    while (remaining > 0) {
        const int64_t k = p / n;
        const int32_t slot = set->order[k % m];
        if (slot < 0 || slot >= m) break;
        const int64_t within = p % n;
        const int64_t length = n - within < remaining ? n - within : remaining;
        const int64_t offset = (k / m) * n + within + set->members[slot].offset;
        if (add_piece(out, slot, offset, int32_t(length)) != 0) return -1;
        p += length;
        remaining -= length;
    }
    return 0;
}

int rs_concat_pieces(const RaidSet *set, int64_t position, int32_t count, MemBuf *out) {
    if (!set || !out || position < 0 || count < 0) return -1;
    out->element_size = sizeof(RaidPiece);
    const int m = member_slots(set);
    int64_t p = position;
    int64_t remaining = count;
    while (remaining > 0) {
        int64_t start = 0;
        int i = 0;
        for (; i < m; ++i) {
            const int32_t slot = set->order[i];
            if (slot < 0 || slot >= m) return 0;
            const int64_t length = rs_concat_length(&set->members[slot]);
            if (p < start + length) {
                const int64_t piece =
                    start + length - p < remaining ? start + length - p : remaining;
                if (add_piece(out, slot, p - start + set->members[slot].offset, int32_t(piece)) !=
                    0)
                    return -1;
                p += piece;
                remaining -= piece;
                break;
            }
            start += length;
        }
        if (i == m) break;  // past the last segment
    }
    return 0;
}

File *rs_stripe_open(File *f, const char *, uint32_t type) {
    RaidSet *set = set_of(f);
    if (!set) return nullptr;
    if (open_depth >= kMaxNesting) {
        log_printf("RAID set \"%s\" nests too deep to open", set->name);
        f->vf = nullptr;
        return nullptr;
    }
    ++open_depth;
    bool ok = true;
    for (int i = 0; i < member_slots(set) && ok; ++i) {
        member_handle(f, i) = file_open(set->members[i].dev, "r", type);
        ok = member_handle(f, i) != nullptr;
    }
    --open_depth;
    if (!ok) {
        // The file layer frees the File itself.
        const int e = errno;
        free_members(f);
        f->vf = nullptr;
        errno = e;
        return nullptr;
    }
    if (set->block_size == 0) set->block_size = kRaidDefaultChunk;
    f->position = 0;
    return f;
}

int32_t rs_stripe_read(File *f, void *buf, int32_t count) {
    return mapped_read(f, buf, count, RAID_STRIPE, rs_stripe_pieces);
}

int32_t rs_concat_read(File *f, void *buf, int32_t count) {
    return mapped_read(f, buf, count, RAID_CONCAT, rs_concat_pieces);
}

// Every member holds the whole set: the first one that answers serves each
// stretch, and what one member cannot read the next is asked for.
int32_t rs_mirror_read(File *f, void *buf, int32_t count) {
    RaidSet *set = set_of(f);
    if (!set || !buf || count < 0) return -1;
    count = within_set(set, RAID_MIRROR, f->position, count);
    if (count == 0) return 0;
    auto *dst = static_cast<uint8_t *>(buf);
    int32_t total = 0;
    int32_t last = -1;
    for (int i = 0; i < member_slots(set) && total < count; ++i) {
        File *h = member_handle(f, i);
        if (!h || file_seek_to(h, f->position + total) != 0) continue;
        last = file_read(h, dst + total, count - total);
        if (last > 0) total += last;
    }
    f->position += total;
    return total > 0 ? total : last;
}

int32_t rs_vf_write(File *, const void *, int32_t) {
    return -1;
}

int rs_vf_seek(File *f, int64_t position) {
    if (!f || position < 0) return FILE_ERR_NULL;
    f->position = position;
    f->eof = 0;
    return 0;
}

int64_t rs_vf_tell(File *f) {
    return f ? f->position : int64_t(FILE_ERR_NULL);
}

void rs_vf_free(File **fp) {
    if (!fp || !*fp) return;
    free_members(*fp);
    (*fp)->vf = nullptr;
    file_free_own(fp);
}

int32_t rs_vf_error(File *) {
    return 0;
}

void rs_vf_close(File *f) {
    if (!f) return;
    for (int i = 0; i < kRaidMaxMembers; ++i)
        if (member_handle(f, i)) file_close(member_handle(f, i));
}

int rs_vf_reopen(File *f, const char *mode, uint32_t type) {
    RaidSet *set = set_of(f);
    if (!set) return -1;
    for (int i = 0; i < member_slots(set); ++i) {
        File *&h = member_handle(f, i);
        if (h) {
            const int r = file_reopen(h, mode, type);
            if (r != 0) return r;
        } else {
            h = file_open(set->members[i].dev, mode ? mode : "r", type);
            if (!h) return -1;
        }
    }
    return 0;
}

int64_t rs_stripe_size(File *f) {
    RaidSet *set = set_of(f);
    return set ? rs_set_size_as(set, RAID_STRIPE) : -1;
}

int64_t rs_mirror_size(File *f) {
    RaidSet *set = set_of(f);
    return set ? rs_set_size_as(set, RAID_MIRROR) : -1;
}

int64_t rs_concat_size(File *f) {
    RaidSet *set = set_of(f);
    return set ? rs_set_size_as(set, RAID_CONCAT) : -1;
}

int rs_vf_is_open(File *f) {
    RaidSet *set = set_of(f);
    if (!set) return 0;
    for (int i = 0; i < member_slots(set); ++i)
        if (!member_handle(f, i) || !file_is_open(member_handle(f, i))) return 0;
    return 1;
}
