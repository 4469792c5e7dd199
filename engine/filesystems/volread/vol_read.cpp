/*
 * Gives volume code one way to read bytes from a file, a memory block or a callback, and works out
 * which byte ranges of a medium may hold volumes. A VolReader carries one of the three sources,
 * and vr_read picks it by which pointer is set. The ranges come from the partition map, or from
 * the medium as a whole when the map yields none.
 */
#include "engine/filesystems/volread/vol_read.h"

#include "engine/foundation/file/file.h"
#include "engine/media/media/media.h"
#include "engine/media/partmap/partmap.h"

#include <cstring>

VolReader vr_for_file(File *f) {
    return VolReader{f, nullptr, 0, nullptr, nullptr};
}

VolReader vr_for_bytes(const uint8_t *bytes, size_t size) {
    // The bytes are borrowed, so they must outlive the reader.
    return VolReader{nullptr, bytes, int64_t(size), nullptr, nullptr};
}

VolReader vr_for_function(vr_read_fn read, void *ctx) {
    return VolReader{nullptr, nullptr, 0, read, ctx};
}

int vr_read(const VolReader *r, void *buf, int32_t length, int64_t offset) {
    int64_t end = 0;
    // The checked sum rejects an offset near the 64-bit limit, whose wrapped end would pass the
    // size test for memory blocks.
    if (!r || length < 0 || offset < 0 || __builtin_add_overflow(offset, int64_t(length), &end))
        return -1;
    if (r->file) return file_read_full_at(r->file, buf, length, offset) == 0 ? 0 : -1;
    if (r->read) return r->read(r->ctx, buf, length, offset) == 0 ? 0 : -1;
    if (!r->bytes || end > r->size) return -1;
    memcpy(buf, r->bytes + offset, size_t(length));
    return 0;
}

VolRange vr_medium_range(const Media *m, File *f) {
    VolRange r{0, 0};
    if (!m) return r;
    if (m->type == MEDIA_TYPE_SLICE) r.start = m->orig_start_pos > 0 ? m->orig_start_pos : 0;
    r.end = m->orig_stop_pos;
    // Without a recorded stop position the file's size serves as the end.
    if (r.end <= 0 && f) r.end = file_size(f);
    if (r.end < r.start) r.end = r.start;
    return r;
}

int vr_medium_volumes(Media *m, File *f, VolRange out[kVolRangesMax]) {
    int n = 0;
    if (!media_is_volume(m)) {
        m->partition_table.type = 0;
        partition_map_read(f, &m->partition_table);
    }
    const PartitionTable &t = m->partition_table;
    const int count = t.count < 0                        ? 0
                      : t.count > kPartitionTableEntries ? kPartitionTableEntries
                                                         : t.count;
    for (int i = 0; i < count; ++i) {
        const Part &p = t.entries[i];
        int64_t end = 0;
        // A damaged entry is skipped without giving up the rest of the map.
        if (p.start < 0 || p.size < 0 || __builtin_add_overflow(p.start, p.size, &end)) continue;
        out[n++] = VolRange{p.start, end};
    }
    // At least one range is therefore returned, though it may be empty.
    if (n == 0) out[n++] = vr_medium_range(m, f);
    return n;
}

void vr_copy_text(char *dst, size_t size, const char *text, size_t len) {
    if (!dst || size == 0) return;
    // With size 5, "abc" plus a two-byte character is cut at 4, steps back to 3 and yields "abc".
    if (len > size - 1) {
        len = size - 1;
        // Back to the start of the character the cut falls in.
        while (len > 0 && (uint8_t(text[len]) & 0xC0) == 0x80) --len;
    }
    while (len > 0 && text[len - 1] == ' ') --len;
    // memmove allows text to overlap dst.
    if (len) memmove(dst, text, len);
    dst[len] = 0;
}
