#include "engine/filemodules/builtin/ole_parse.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t kMaxRegular = 0xFFFFFFFBu;
constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;

uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}

struct Walker {
    const FmReader *r = nullptr;
    int64_t start = 0, lower = 0, upper = 0;
    int32_t ss = 0;
    uint32_t max_block = 0;
    std::vector<uint32_t> fat;
    OleWalk *w = nullptr;

    void see(uint32_t n) {
        if (n <= kMaxRegular && n > max_block) max_block = n;
    }
    int fail(const char *step, const char *reason) {
        w->step = step;
        w->reason = reason;
        return 2;
    }
    // Reads length bytes at pos inside the bounds: 0, 2 (out of bounds, the
    // reason noted) or a read error.
    int get(int64_t pos, int32_t length, const uint8_t **out, const char *step,
            const char *reason) {
        if (pos < lower || pos > upper - length) return fail(step, reason);
        const int rc = fmr_get(r, pos, length, out);
        if (rc == kFmrBeyondEnd) return fail(step, reason);
        return rc;
    }
    int64_t sector_pos(uint32_t n) const { return start + (int64_t(n) + 1) * ss; }
};

int walk(Walker &k) {
    const uint8_t *h = nullptr;
    if (int rc = k.get(k.start, kOleHeaderSize, &h, "ole_parse0", "start")) return rc;
    if (std::memcmp(h, kSignature, 8) != 0) return k.fail("ole_parse0", "start");
    const uint32_t dir_start = le32(h + kOleDirStartAt);
    const uint16_t shift = le16(h + kOleSectorShiftAt);
    if (shift < 9 || shift > 12) return k.fail("get_max_ole_block", "bbs");
    k.ss = 1 << shift;
    k.w->sector_size = k.ss;
    const uint16_t mini = le16(h + kOleMiniShiftAt);
    if (mini < 5 || mini > 7) return k.fail("get_max_ole_block", "sbs");
    const uint32_t n_fat = le32(h + kOleFatCountAt);
    const uint32_t difat_start = le32(h + kOleDifatStartAt);
    const uint32_t difat_count = le32(h + kOleDifatCountAt);
    if (n_fat > kOleMaxFatSectors) return k.fail("get_max_ole_block", "n_bats");
    uint32_t difat_head[109];
    for (int i = 0; i < 109; ++i) difat_head[i] = le32(h + kOleDifatAt + 4 * i);

    const uint32_t per_sector = uint32_t(k.ss / 4);
    k.fat.reserve(n_fat);
    for (uint32_t L = 0; L < n_fat; ++L) {
        uint32_t m = 0;
        if (L <= 108) {
            m = difat_head[L];
        } else {
            // DIFAT sectors are taken to follow one another.
            const uint32_t index = (L - 109) / (per_sector - 1);
            if (index >= difat_count) return k.fail("get_max_ole_block", "n");
            const uint32_t difat_sector = difat_start + index;
            k.see(difat_sector);
            const int64_t at =
                k.sector_pos(difat_sector) + 4 * int64_t((L - 109) % (per_sector - 1));
            const uint8_t *e = nullptr;
            if (int rc = k.get(at, 4, &e, "get_max_ole_block", "seek3")) return rc;
            m = le32(e);
        }
        k.see(m);
        k.fat.push_back(m);
        const uint8_t *s = nullptr;
        if (int rc = k.get(k.sector_pos(m), k.ss, &s, "get_max_ole_block", "seek4")) return rc;
        for (uint32_t i = 0; i < per_sector; ++i) k.see(le32(s + 4 * i));
    }
    if (uint64_t(k.max_block) >= uint64_t(k.ss) * k.fat.size() / 4)
        return k.fail("get_max_ole_block", "max_block");
    k.see(dir_start);

    uint32_t d = dir_start;
    for (int32_t count = 0;; ++count) {
        if (count >= kOleMaxDirSectors) return k.fail("get_max_ole_block", "PT_loop");
        if (d >= 0xFFFFFFFCu) return k.fail("get_next_bb", "bn");
        const uint32_t fat_index = d / per_sector;
        if (fat_index >= k.fat.size()) return k.fail("get_next_bb", "n");
        const uint8_t *s = nullptr;
        if (int rc = k.get(k.sector_pos(k.fat[fat_index]), k.ss, &s, "get_next_bb", "seek1"))
            return rc;
        const uint32_t next = le32(s + 4 * (d % per_sector));
        const int64_t dir_pos = k.sector_pos(d);
        if (int rc = k.get(dir_pos, k.ss, &s, "get_next_bb", "seek2")) return rc;
        k.see(next);
        for (int32_t off = 0; off < k.ss; off += kOleEntrySize) {
            const uint8_t *e = s + off;
            const uint16_t namelen = le16(e + kOleNameLenAt);
            // Unused entries are in nearly every file: skipped, not scored.
            if (e[kOleTypeAt] == 0 && (namelen == 0 || (e[0] == 0 && e[1] == 0))) continue;
            if (namelen > 64) return k.fail("parse_property", "namelen");
            const uint8_t type = e[kOleTypeAt];
            if (type != 0 && type != 1 && type != 2 && type != 5)
                return k.fail("parse_property", "type");
            if (e[kOleColorAt] > 1) return k.fail("parse_property", "color");
            if (type == 5 || le32(e + kOleSizeAt) >= 4096) k.see(le32(e + kOleStartAt));
            if (ole_entry_score(e) <= 0) return k.fail("parse_property", "score");
            if (k.w->kind != kOleWord) {
                char name[33] = {};
                for (int i = 0; i < namelen / 2 && i < 32; ++i) name[i] = char(e[2 * i]);
                if (std::strcmp(name, "WordDocument") == 0)
                    k.w->kind = kOleWord;
                else if (std::strcmp(name, "Workbook") == 0)
                    k.w->kind = kOleExcel;
                else if (std::strstr(name, "PowerPoint"))
                    k.w->kind = kOlePowerPoint;
                else if (std::strncmp(name, "Symbol", 6) == 0)
                    k.w->kind = kOleFlash;
            }
            const int64_t entry_end = dir_pos + off + kOleEntrySize;
            if (entry_end > k.w->fence) k.w->fence = entry_end;
        }
        if (next == kEndOfChain) return 0;
        d = next;
    }
}

}  // namespace

uint32_t ole_head_score(const uint8_t *head, int64_t length) {
    return length >= 8 && std::memcmp(head, kSignature, 8) == 0 ? 0x400040u : 0x400000u;
}

void ole_start_bytes(int position, uint8_t *flags) {
    if (position < 0 || position > 7) return;
    for (int v = 0; v < 256; ++v) flags[v] = v == kSignature[position];
}

int32_t ole_entry_score(const uint8_t *e) {
    int32_t name = 0;
    for (int i = 0; i < 64; ++i) {
        const uint8_t c = e[i];
        if (i % 2 == 0)
            name += (c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                     (c >= 'a' && c <= 'z'))
                        ? 1
                        : -1;
        else
            name += c == 0 ? 1 : -1;
    }
    int32_t score = name / 8;
    const uint16_t namelen = le16(e + kOleNameLenAt);
    score += (namelen >= 2 && namelen <= 64 && e[namelen - 2] == 0 && e[namelen - 1] == 0) ? 1 : -1;
    const uint8_t type = e[kOleTypeAt];
    if (type == 5 || le32(e + kOleSizeAt) >= 4096) {
        for (int at : {kOleLeftAt, kOleRightAt}) {
            const uint32_t s = le32(e + at);
            score += (s < 0xFFFF || s == 0xFFFFFFFFu) ? 1 : -1;
        }
    }
    if (type == 2) score += le32(e + kOleChildAt) == 0xFFFFFFFFu ? 2 : -2;
    return int16_t(score);
}

int ole_walk(const FmReader *r, int64_t start, int64_t max_file_size, OleWalk *w) {
    *w = OleWalk{};
    w->step = w->reason = "";
    w->end = w->fence = start;
    Walker k;
    k.r = r;
    k.start = k.lower = start;
    k.upper = start + (max_file_size > 0 ? max_file_size : kOleNoMaximum);
    k.w = w;
    const int result = walk(k);
    w->max_block = k.max_block;
    // Without a sector size nothing can be sized: no span.
    if (k.ss == 0) return result;
    w->written = 1;
    const int64_t size = (int64_t(k.max_block) + 2) * k.ss;
    w->damaged = result != 0;
    if (max_file_size > 0 && max_file_size < size) {
        w->end = start + max_file_size;
        w->damaged = 1;
    } else if (size > r->size - start) {
        w->end = r->size;
        w->damaged = 1;
    } else {
        w->end = start + size;
    }
    return result;
}
