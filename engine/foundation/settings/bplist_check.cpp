#include "engine/foundation/settings/bplist_check.h"

#include <cstring>
#include <vector>

namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;

uint64_t read_be(const uint8_t *p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) v = (v << 8) | p[i];
    return v;
}

struct Layout {
    const uint8_t *data;
    size_t objects_end;  // objects lie in [kHeaderSize, objects_end)
    size_t offset_size, ref_size;
    uint64_t count, top, table;
};

// The object's offset, or 0 when its table entry points outside the objects.
size_t offset_of(const Layout &l, uint64_t ref) {
    uint64_t off = read_be(l.data + l.table + ref * l.offset_size, l.offset_size);
    return off >= kHeaderSize && off < l.objects_end ? size_t(off) : 0;
}

// Reads an object's element count at p (inside the object at `at`): the low
// nibble, or a following integer object when the nibble is 0xF. Advances p.
bool element_count(const Layout &l, size_t &p, uint8_t nibble, uint64_t *count) {
    if (nibble != 0xF) {
        *count = nibble;
        return true;
    }
    if (p >= l.objects_end) return false;
    uint8_t marker = l.data[p++];
    if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) return false;
    size_t n = size_t(1) << (marker & 0x0F);
    if (n > l.objects_end - p) return false;
    *count = read_be(l.data + p, n);
    p += n;
    return true;
}

// True when `bytes` more bytes from p stay inside the objects.
bool fits(const Layout &l, size_t p, uint64_t bytes) {
    return p <= l.objects_end && bytes <= l.objects_end - p;
}

struct Frame {
    size_t refs;    // offset of the next child reference
    uint64_t left;  // children still to visit
    uint64_t keys;  // of them, a dictionary's keys still to visit (they come first)
};

// A dictionary key the library can hand out: a string without a NUL
// character (its key getters assert the text's length matches strlen).
bool key_ok(const uint8_t *body, uint8_t kind, uint64_t n) {
    if (kind == 0x5) return std::memchr(body, 0, n) == nullptr;
    if (kind != 0x6) return false;
    for (uint64_t i = 0; i < n; i++)
        if (body[2 * i] == 0 && body[2 * i + 1] == 0) return false;
    return true;
}

}  // namespace

int bplist_check(const uint8_t *data, size_t size) {
    if (!data || size < kHeaderSize + kTrailerSize + 1) return -1;
    if (std::memcmp(data, "bplist00", kHeaderSize) != 0) return -1;
    const uint8_t *t = data + size - kTrailerSize;
    Layout l{};
    l.data = data;
    l.offset_size = t[6];
    l.ref_size = t[7];
    l.count = read_be(t + 8, 8);
    l.top = read_be(t + 16, 8);
    l.table = read_be(t + 24, 8);
    if (l.offset_size < 1 || l.offset_size > 8 || l.ref_size < 1 || l.ref_size > 8) return -1;
    const size_t table_room = size - kTrailerSize;
    if (l.count == 0 || l.top >= l.count || l.table < kHeaderSize || l.table >= table_room)
        return -1;
    if (l.count > (table_room - l.table) / l.offset_size) return -1;
    l.objects_end = size_t(l.table);

    std::vector<Frame> stack;
    uint64_t nodes = 0;
    uint64_t next = l.top;  // the object to visit, or count when none
    bool is_key = false;    // next is a dictionary's key
    for (;;) {
        if (next < l.count) {
            if (++nodes > kBplistMaxNodes) return -1;
            size_t at = offset_of(l, next);
            if (at == 0) return -1;
            size_t p = at + 1;
            const uint8_t marker = data[at];
            const uint8_t nibble = marker & 0x0F;
            uint64_t n = 0;
            switch (marker >> 4) {
                case 0x0:  // null, booleans, fill
                    if (nibble != 0 && nibble != 8 && nibble != 9 && nibble != 0xF) return -1;
                    break;
                case 0x1:  // integer of 2^nibble bytes
                    if (nibble > 4 || !fits(l, p, uint64_t(1) << nibble)) return -1;
                    break;
                case 0x2:  // real
                    if (nibble < 2 || nibble > 3 || !fits(l, p, uint64_t(1) << nibble)) return -1;
                    break;
                case 0x3:  // date
                    if (nibble != 3 || !fits(l, p, 8)) return -1;
                    break;
                case 0x4:  // data
                case 0x5:  // ASCII string
                    if (!element_count(l, p, nibble, &n) || !fits(l, p, n)) return -1;
                    break;
                case 0x6:  // UTF-16 string
                    if (!element_count(l, p, nibble, &n) || n > UINT64_MAX / 2 ||
                        !fits(l, p, n * 2))
                        return -1;
                    break;
                case 0x8:  // uid
                    if (!fits(l, p, uint64_t(nibble) + 1)) return -1;
                    break;
                case 0xA:    // array
                case 0xC:    // set
                case 0xD: {  // dictionary: keys, then values
                    if (!element_count(l, p, nibble, &n)) return -1;
                    uint64_t refs = n;
                    if ((marker >> 4) == 0xD) {
                        if (n > UINT64_MAX / 2) return -1;
                        refs = n * 2;
                    }
                    if (refs > l.objects_end / l.ref_size || !fits(l, p, refs * l.ref_size))
                        return -1;
                    // The stack holds the container's ancestors.
                    if (stack.size() + 1 > kBplistMaxDepth) return -1;
                    if (refs > 0) stack.push_back({p, refs, refs - n});
                    break;
                }
                default:
                    return -1;
            }
            if (is_key && !key_ok(data + p, marker >> 4, n)) return -1;
        }
        // The next child of the innermost container with children left.
        while (!stack.empty() && stack.back().left == 0) stack.pop_back();
        if (stack.empty()) return 0;
        Frame &f = stack.back();
        next = read_be(data + f.refs, l.ref_size);
        if (next >= l.count) return -1;
        f.refs += l.ref_size;
        f.left--;
        is_key = f.keys > 0;
        if (is_key) f.keys--;
    }
}
