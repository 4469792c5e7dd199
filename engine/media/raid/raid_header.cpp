#include "engine/media/raid/raid_header.h"

#include "engine/foundation/misc/byteorder.h"
#include "engine/media/gpt/guid.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kPlistSignature[] = "AppleRAIDHeader";
constexpr int32_t kSignatureLength = 15;
constexpr int32_t kPlistIdentifierAt = 80;
constexpr char kGptSignature[] = "EFI PART";
constexpr int32_t kGptHeaderBytes = 92;
constexpr int32_t kOldHeaderBytes = 96;

// Position of text at or after from, or -1; never reads past length.
int32_t find_text(const uint8_t *view, int32_t length, int32_t from, const char *text) {
    const size_t n = strlen(text);
    if (from < 0 || from >= length || n == 0) return -1;
    const void *hit = memmem(view + from, size_t(length - from), text, n);
    return hit ? int32_t(static_cast<const uint8_t *>(hit) - view) : -1;
}

int32_t find_byte(const uint8_t *view, int32_t length, int32_t from, uint8_t c) {
    if (from < 0 || from >= length) return -1;
    const void *hit = memchr(view + from, c, size_t(length - from));
    return hit ? int32_t(static_cast<const uint8_t *>(hit) - view) : -1;
}

// Start of the value that follows key + "</key>" + tag: the byte after the
// tag's '>'. -1 when absent.
int32_t property_value(const uint8_t *view, int32_t length, const char *key, const char *tag) {
    char pattern[96];
    const int n = snprintf(pattern, sizeof pattern, "%s</key>%s", key, tag);
    if (n < 0 || size_t(n) >= sizeof pattern) return -1;
    const int32_t at = find_text(view, length, 0, pattern);
    if (at < 0) return -1;
    const int32_t close = find_byte(view, length, at + n, '>');
    return close < 0 ? -1 : close + 1;
}

// Text from `from` up to the next '<' (or the view's end), at most max bytes.
int32_t text_until_tag(const uint8_t *view, int32_t length, int32_t from, int32_t max) {
    const int32_t lt = find_byte(view, length, from, '<');
    const int32_t end = lt < 0 ? length : lt;
    const int32_t n = end - from;
    return n > max ? max : n;
}

bool text_is(const uint8_t *text, int32_t n, const char *word) {
    return size_t(n) == strlen(word) && memcmp(text, word, size_t(n)) == 0;
}

int32_t level_kind(const uint8_t *text, int32_t n) {
    if (text_is(text, n, "Stripe")) return RAID_STRIPE;
    if (text_is(text, n, "Mirror")) return RAID_MIRROR;
    if (text_is(text, n, "Concat")) return RAID_CONCAT;
    return 0;
}

// Position of the member's identifier among the "<string>" values of the
// member array; the number of values (at most kRaidHeaderMaxListed) goes to
// *listed. -1 when it is not among them.
int32_t member_place(const uint8_t *view, int32_t length, const char *identifier, int32_t *listed) {
    *listed = 0;
    const int32_t array = property_value(view, length, "AppleRAID-Members", "<array");
    if (array < 0) return -1;
    const int32_t close = find_text(view, length, array, "</array>");
    const int32_t end = close < 0 ? length : close;
    const int32_t id_length = int32_t(strnlen(identifier, kRaidIdentifierSize));
    int32_t place = -1;
    int32_t at = array;
    while (*listed < kRaidHeaderMaxListed) {
        at = find_text(view, end, at, "<string>");
        if (at < 0) break;
        at += 8;
        const int32_t n = text_until_tag(view, end, at, end - at);
        if (place < 0 && n == id_length && memcmp(view + at, identifier, size_t(n)) == 0)
            place = *listed;
        ++*listed;
        at += n;
    }
    return place;
}

// header - size x count rounded down to whole chunks; 0 when the header's
// numbers cannot describe data before it (negative, overflowing or larger
// than the header's offset), which is then reported as false.
bool data_before_header(int64_t header, int64_t chunk_size, int64_t chunk_count, int64_t *start) {
    *start = 0;
    int64_t bytes;
    if (chunk_size < 0 || chunk_count < 0 ||
        __builtin_mul_overflow(chunk_size, chunk_count, &bytes) || bytes > header)
        return false;
    int64_t s = header - bytes;
    if (chunk_size > 0) s -= s % chunk_size;
    *start = s;
    return true;
}

}  // namespace

int rs_plist_integer(const uint8_t *view, int32_t length, const char *key, int64_t *out) {
    if (!view || length <= 0 || !key || !out) return -1;
    const int32_t at = property_value(view, length, key, "<integer");
    if (at < 0) return -1;
    char digits[32];
    const int32_t n = text_until_tag(view, length, at, int32_t(sizeof digits) - 1);
    memcpy(digits, view + at, size_t(n));
    digits[n] = 0;
    char *end = nullptr;
    errno = 0;
    const long long v = strtoll(digits, &end, 0);
    if (end == digits || errno == ERANGE) return -1;
    *out = v;
    return 0;
}

int rs_is_plist_header(const uint8_t *view, int32_t length) {
    return view && length >= kSignatureLength &&
           memcmp(view, kPlistSignature, kSignatureLength) == 0;
}

int rs_parse_plist_header(RaidComponent *m, const uint8_t *view, int32_t length,
                          int64_t view_offset) {
    if (!m || !rs_is_plist_header(view, length)) return -1;
    int result = 0;
    memset(m->identifier, 0, sizeof m->identifier);
    if (length > kPlistIdentifierAt) {
        int32_t n = length - kPlistIdentifierAt;
        if (n > kRaidIdentifierSize - 1) n = kRaidIdentifierSize - 1;
        memcpy(m->identifier, view + kPlistIdentifierAt, size_t(n));
    }
    const int32_t level = property_value(view, length, "AppleRAID-LevelName", "<string");
    if (level < 0) {
        result = -1;
    } else {
        const int32_t kind = level_kind(view + level, text_until_tag(view, length, level, 15));
        if (kind) m->kind = kind;
    }
    int64_t v;
    if (rs_plist_integer(view, length, "AppleRAID-SequenceNumber", &v) == 0)
        m->sequence = int32_t(v);
    else
        result = -1;
    if (rs_plist_integer(view, length, "AppleRAID-ChunkSize", &v) == 0)
        m->chunk_size = v;
    else
        result = -1;
    if (rs_plist_integer(view, length, "AppleRAID-ChunkCount", &v) == 0)
        m->chunk_count = v;
    else
        result = -1;
    int32_t listed = 0;
    const int32_t place = member_place(view, length, m->identifier, &listed);
    if (place < 0) {
        result = -1;
    } else {
        m->index = place;
        m->member_count = listed;
    }
    m->header_pos = view_offset;
    m->header_length = 0;
    if (!data_before_header(view_offset, m->chunk_size, m->chunk_count, &m->data_start))
        result = -1;
    return result;
}

int rs_parse_old_header(RaidComponent *m, const uint8_t *view, int32_t length,
                        int64_t view_offset) {
    if (!m || !view || length < kOldHeaderBytes) return -1;
    if (memcmp(view, kPlistSignature, kSignatureLength) != 0) return -1;
    if (get_u32_le(view + 20) != 0x10000) return -1;
    const uint32_t chunk_size = get_u32_le(view + 88);
    if (chunk_size & 0x3ff) return -1;
    int32_t kind;
    switch (get_u32_le(view + 28)) {
        case 0:
            kind = RAID_STRIPE;
            break;
        case 1:
            kind = RAID_MIRROR;
            break;
        case 256:
            kind = RAID_CONCAT;
            break;
        default:
            return -1;
    }
    const int32_t header_length = int32_t(get_u32_le(view + 16));
    if (header_length < 0) return -1;
    memcpy(m->identifier, view + 32, kRaidIdentifierSize - 1);
    m->identifier[kRaidIdentifierSize - 1] = 0;
    m->kind = kind;
    m->member_count = int32_t(get_u32_le(view + 80));
    m->index = m->sequence = int32_t(get_u32_le(view + 84));
    m->chunk_size = chunk_size;
    m->chunk_count = get_u32_le(view + 92);
    m->header_length = header_length;
    m->header_pos = view_offset;
    m->data_start = view_offset + header_length;
    return 0;
}

int rs_gpt_backup_header(const uint8_t *view, int32_t length, int64_t view_offset,
                         int64_t *entries_offset, uint64_t *own_block) {
    if (!view || length < kGptHeaderBytes || view_offset < 0) return -1;
    if (memcmp(view, kGptSignature, 8) != 0) return -1;
    const uint64_t own = get_u64_le(view + 24);
    const uint64_t entries = get_u64_le(view + 72);
    // A backup header: its entries lie before it, and on this member.
    if (entries >= own || own - entries > uint64_t(view_offset) / 512) return -1;
    *entries_offset = view_offset - int64_t(own - entries) * 512;
    *own_block = own;
    return 0;
}

int rs_gpt_raid_partition(const uint8_t *entries, int32_t length, int64_t header_offset,
                          uint64_t own_block, int64_t *data_start) {
    if (!entries || length <= 0 || header_offset < 0) return -1;
    int32_t count = length / kRaidGptEntrySize;
    if (count > kRaidGptMaxEntries) count = kRaidGptMaxEntries;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t *e = entries + i * kRaidGptEntrySize;
        if (memcmp(e, VX::kGuidAppleRAID.bytes().data(), 16) != 0) continue;
        const uint64_t first = get_u64_le(e + 32);
        if (first > own_block || own_block - first > uint64_t(header_offset) / 512) continue;
        *data_start = header_offset - int64_t(own_block - first) * 512;
        return 0;
    }
    return -1;
}
