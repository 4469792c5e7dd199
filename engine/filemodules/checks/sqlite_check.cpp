// SQLite: a database has no end mark, and its pieces in place of other data
// keep the right size, so its b-trees are walked from the schema instead.
// Every page a tree, an overflow chain or the free list names must be one
// of the kind it is named as (b-tree page types of the tree's family, cell
// pointers inside the page, row ids in their parents' bounds, overflow
// chains of their length) and named once; the first page that is not makes
// the file damaged there. Pages no one names are not judged.
#include "engine/filemodules/checks/span_checks.h"

#include <cstring>
#include <vector>

namespace {

uint32_t be16(const uint8_t *p) {
    return uint32_t(p[0]) << 8 | p[1];
}
uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A varint at p of at most n bytes: its length, or 0 when cut.
int varint(const uint8_t *p, int64_t n, int64_t *v) {
    uint64_t x = 0;
    for (int i = 0; i < 9; ++i) {
        if (i >= n) return 0;
        if (i == 8) {
            x = x << 8 | p[i];
            *v = int64_t(x);
            return 9;
        }
        x = x << 7 | (p[i] & 0x7F);
        if (!(p[i] & 0x80)) {
            *v = int64_t(x);
            return i + 1;
        }
    }
    return 0;
}

// Bytes of a record column of that serial type.
int64_t serial_size(int64_t t) {
    static const int kSizes[12] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, -1, -1};
    if (t < 0) return -1;
    if (t < 12) return kSizes[t];
    return (t - 12) / 2;
}

enum Family { kTable, kIndex, kAny };

struct Visit {
    uint32_t page;
    Family family;
    int64_t low, high;  // a table page's row ids lie in (low, high]
    bool schema;        // the schema table's tree: its rows name the roots
};

constexpr int64_t kNoLow = INT64_MIN, kNoHigh = INT64_MAX;
constexpr int64_t kMostPages = int64_t(1) << 26;

class Walk {
  public:
    Walk(const FmReader *r, int64_t start, int64_t end, int64_t limit, uint32_t page_size,
         uint32_t usable)
        : r_(r), start_(start), end_(end), stop_(limit < end ? limit : end), page_(page_size),
          usable_(usable),
          pages_(uint32_t((end - start) / page_size)), named_(size_t(pages_) + 1, 0),
          buf_(page_size) {}

    SpanCheck run(const uint8_t *head) {
        named_[1] = 1;
        stack_.push_back({1, kTable, kNoLow, kNoHigh, true});
        free_list(be32(head + 32), be32(head + 36));
        while (!stack_.empty() && !failed_) {
            const Visit v = stack_.back();
            stack_.pop_back();
            btree_page(v);
        }
        if (failed_) return span_check_unchecked("unreadable");
        if (bad_ >= 0) return span_check_damaged(bad_, why_);
        if (cut_ || stop_ < end_) return span_check_unchecked("checked up to the size limit");
        return span_check_good();
    }

  private:
    int64_t pos(uint32_t page) const { return start_ + int64_t(page - 1) * page_; }
    void bad(int64_t at, const char *why) {
        if (bad_ < 0 || at < bad_) {
            bad_ = at;
            why_ = why;
        }
    }
    // A page named by the page at `from`: whether it is to be read.
    bool name(uint32_t page, uint32_t from) {
        if (page < 1 || page > pages_) {
            bad(pos(from), "a page number past the end");
            return false;
        }
        if (named_[page]) {
            bad(pos(page), "a page named twice");
            return false;
        }
        named_[page] = 1;
        if (pos(page) + page_ > stop_) {
            cut_ = true;
            return false;
        }
        return true;
    }
    // The page's bytes in buf_, or false on a read error.
    bool read(uint32_t page) {
        const uint8_t *p = nullptr;
        if (fmr_get(r_, pos(page), int32_t(page_), &p) != 0) {
            failed_ = true;
            return false;
        }
        std::memcpy(buf_.data(), p, page_);
        return true;
    }

    // The free list's trunk pages and the pages they hold, as many as the
    // header counts.
    void free_list(uint32_t trunk, uint32_t count) {
        uint32_t from = 1, seen = 0;
        while (trunk != 0 && !failed_) {
            if (!name(trunk, from) || !read(trunk)) return;
            const uint32_t leaves = be32(buf_.data() + 4);
            if (leaves > usable_ / 4 - 2 || seen + 1 + leaves > count) {
                bad(pos(trunk), "a free-list page out of shape");
                return;
            }
            for (uint32_t i = 0; i < leaves; ++i) name(be32(buf_.data() + 8 + 4 * i), trunk);
            seen += 1 + leaves;
            from = trunk;
            trunk = be32(buf_.data());
        }
        if (seen != count && !failed_) bad(pos(from), "a free list shorter than its count");
    }

    // An overflow chain of the payload's bytes past the local ones.
    void overflow(uint32_t first, int64_t rest, uint32_t from) {
        int64_t count = (rest + usable_ - 5) / (usable_ - 4);
        std::vector<uint8_t> keep(buf_);  // the page being walked
        uint32_t page = first;
        while (count-- > 0 && !failed_) {
            if (!name(page, from) || !read(page)) break;
            const uint32_t next = be32(buf_.data());
            if ((count == 0) != (next == 0)) {
                bad(pos(page), "an overflow chain of the wrong length");
                break;
            }
            from = page;
            page = next;
        }
        buf_ = keep;
    }

    // The root page of a schema row, or 0.
    uint32_t root_of(const uint8_t *payload, int64_t local) {
        int64_t header = 0;
        int n = varint(payload, local, &header);
        if (!n || header > local) return 0;
        int64_t types[4];
        for (int64_t &t : types) {
            const int k = varint(payload + n, header - n, &t);
            if (!k) return 0;
            n += k;
        }
        int64_t at = header;
        for (int i = 0; i < 3; ++i) {
            const int64_t s = serial_size(types[i]);
            if (s < 0) return 0;
            at += s;
        }
        const int64_t s = serial_size(types[3]);
        if (types[3] < 1 || types[3] > 6 || at + s > local) return 0;
        int64_t v = int8_t(payload[at]);
        for (int64_t i = 1; i < s; ++i) v = v << 8 | payload[at + i];
        return v > 0 && v <= int64_t(pages_) ? uint32_t(v) : 0;
    }

    void btree_page(const Visit &v) {
        if (!read(v.page)) return;
        const uint8_t *p = buf_.data();
        const int64_t at = pos(v.page);
        const uint32_t h = v.page == 1 ? 100 : 0;
        const uint8_t type = p[h];
        const bool table = type == 5 || type == 13, leaf = type == 10 || type == 13;
        if ((type != 2 && type != 5 && type != 10 && type != 13) ||
            (v.family == kTable && !table) || (v.family == kIndex && table)) {
            bad(at, "not a b-tree page of its tree");
            return;
        }
        const uint32_t cells = be16(p + h + 3);
        const uint32_t content = be16(p + h + 5) ? be16(p + h + 5) : 65536;
        const uint32_t pointers = h + (leaf ? 8 : 12);
        if (pointers + 2 * cells > content || content > usable_) {
            bad(at, "a b-tree page header out of shape");
            return;
        }
        const Family family = table ? kTable : kIndex;
        const int64_t max_local = table && leaf ? usable_ - 35 : (usable_ - 12) * 64 / 255 - 23;
        const int64_t min_local = (usable_ - 12) * 32 / 255 - 23;
        int64_t low = v.low;
        std::vector<Visit> children;
        for (uint32_t i = 0; i < cells; ++i) {
            const uint32_t cell = be16(p + pointers + 2 * i);
            if (cell < pointers + 2 * cells || cell >= usable_) {
                bad(at, "a cell outside its page");
                return;
            }
            const uint8_t *c = p + cell;
            int64_t room = usable_ - cell;
            uint32_t child = 0;
            if (!leaf) {
                if (room < 4) return bad(at, "a cell outside its page");
                child = be32(c);
                c += 4;
                room -= 4;
            }
            int64_t payload = 0, key = 0;
            int n = 0;
            if (!(table && !leaf)) {
                n = varint(c, room, &payload);
                if (!n || payload < 0) return bad(at, "a cell outside its page");
                c += n;
                room -= n;
            }
            if (table) {
                n = varint(c, room, &key);
                if (!n) return bad(at, "a cell outside its page");
                c += n;
                room -= n;
                // Row ids rise through the page and stay in the parent's bounds.
                if (key <= low || key > v.high) return bad(at, "row ids out of order");
            }
            const int64_t above = low;
            if (table) low = key;
            if (!leaf) children.push_back({child, family, above, table ? key : kNoHigh, v.schema});
            if (table && !leaf) continue;
            int64_t local = payload;
            if (payload > max_local) {
                const int64_t k = min_local + (payload - min_local) % (usable_ - 4);
                local = k <= max_local ? k : min_local;
            }
            if (local + (local < payload ? 4 : 0) > room) return bad(at, "a cell outside its page");
            if (v.schema && leaf)
                if (const uint32_t root = root_of(c, local))
                    children.push_back({root, kAny, kNoLow, kNoHigh, false});
            if (local < payload) overflow(be32(c + local), payload - local, v.page);
            p = buf_.data();
        }
        if (!leaf) children.push_back({be32(p + h + 8), family, low, v.high, v.schema});
        // Walked in page order, the lowest first.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if (name(it->page, v.page)) stack_.push_back(*it);
    }

    const FmReader *r_;
    int64_t start_, end_, stop_;
    uint32_t page_, usable_, pages_;
    std::vector<uint8_t> named_;
    std::vector<uint8_t> buf_;
    std::vector<Visit> stack_;
    int64_t bad_ = -1;
    const char *why_ = "";
    bool failed_ = false, cut_ = false;
};

}  // namespace

SpanCheck sqlite_check(const FmReader *r, int64_t start, int64_t end, int64_t limit) {
    if (!r || start < 0 || end <= start) return span_check_unchecked("no data");
    const uint8_t *h = nullptr;
    if (fmr_get(r, start, 100, &h) != 0) return span_check_unchecked("unreadable");
    if (std::memcmp(h, "SQLite format 3", 16) != 0)
        return span_check_damaged(start, "no SQLite header");
    const uint32_t page = be16(h + 16);
    if (page < 512 || page > 32768 || (page & (page - 1)) != 0 || h[20] > page - 480)
        return span_check_damaged(start, "no SQLite header");
    if (end - start < 2 * int64_t(page)) return span_check_unchecked("less than two pages");
    // One byte of bookkeeping per page.
    if ((end - start) / page > kMostPages) return span_check_unchecked("too many pages");
    uint8_t head[100];
    std::memcpy(head, h, sizeof head);
    Walk walk(r, start, end, limit, page, page - h[20]);
    return walk.run(head);
}
