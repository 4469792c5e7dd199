// Editing and searching of quorbit::u8string. Each operation takes a
// byte-wise path when the strings are flagged ASCII and a code-point path
// otherwise.
#include "engine/foundation/u8string/u8string.h"

#include "engine/foundation/u8string/u8string_detail.h"

#include <algorithm>
#include <stdexcept>

namespace quorbit {

using detail::next_cp;
using detail::prior_cp;

namespace {

const char *different_ranges = "Comparing utf-8 iterators defined with different ranges";

}  // namespace

// ---- positions ----

size_t u8string::offset_of(size_type index) const {
    if (ascii_) {
        if (index > bytes_.size()) throw utf8::not_enough_room();
        return index;
    }
    const char *start = bytes_.data();
    const char *it = start;
    const char *end = start + bytes_.size();
    for (size_type i = 0; i < index; ++i) next_cp(it, end);
    return static_cast<size_t>(it - start);
}

u8string::size_type u8string::index_of_offset(size_t offset) const {
    if (ascii_) return offset;
    size_type n = 0;
    for (size_t i = 0; i < offset; ++i)
        if (!detail::is_trail(bytes_[i])) ++n;
    return n;
}

u8string::iterator u8string::iterator_at_offset(size_t offset) const {
    const char *p = bytes_.data();
    if (offset > bytes_.size()) throw std::out_of_range("Invalid utf-8 iterator position");
    return iterator(p + offset, p, p + bytes_.size(),
                    static_cast<int64_t>(index_of_offset(offset)));
}

// An iterator handed to an edit must be one of this string as it is now;
// anything else would point into other memory.
size_t u8string::checked_offset(const iterator &it) const {
    const char *p = bytes_.data();
    if (it.range_start() != p || it.range_end() != p + bytes_.size())
        throw std::logic_error(different_ranges);
    return static_cast<size_t>(it.base() - p);
}

void u8string::renormalise() {
    std::string out;
    normalized(out, bytes_.c_str(), bytes_.size(), opt_nfc);
    bytes_.swap(out);
    count_.store(-1);
    ascii_ = 0;
}

// ---- editing ----

u8string &u8string::append(const u8string &other) {
    if (ascii_ && other.ascii_) {
        bytes_.append(other.bytes_);
        count_.store(static_cast<int64_t>(bytes_.size()));
        return *this;
    }
    if (other.length() == 0) return *this;
    const size_t old = bytes_.size();
    ascii_ = 0;
    count_.store(-1);
    bytes_.append(other.bytes_);
    // A leading combining mark may compose with our last character.
    if (detail::starts_with_mark(bytes_.data() + old, bytes_.data() + bytes_.size())) renormalise();
    return *this;
}

u8string &u8string::push_back(uint32_t cp) {
    if (cp < 128 && ascii_) {
        bytes_.push_back(static_cast<char>(cp));
        count_.store(static_cast<int64_t>(bytes_.size()));
        return *this;
    }
    const char32_t one[1] = {static_cast<char32_t>(cp)};
    return append(u8string(std::u32string(one, 1)));
}

u8string &u8string::pop_back() {
    const size_type n = length();
    if (n <= 1) {
        clear();
        return *this;
    }
    if (!ascii_ && static_cast<unsigned char>(bytes_.back()) >= 0x80) {
        const char *start = bytes_.data();
        const char *it = start + bytes_.size();
        prior_cp(it, start);
        bytes_.erase(static_cast<size_t>(it - start));
    } else {
        bytes_.pop_back();
    }
    count_.store(static_cast<int64_t>(n - 1));
    return *this;
}

u8string &u8string::erase(size_type pos, size_type count) {
    if (ascii_) {
        bytes_.erase(pos, count);
        count_.store(static_cast<int64_t>(bytes_.size()));
        return *this;
    }
    const size_type len = length();
    const size_t first = offset_of(pos);
    size_t last = bytes_.size();
    if (count != npos && count <= len - pos) {
        const char *it = bytes_.data() + first;
        const char *end = bytes_.data() + bytes_.size();
        for (size_type i = 0; i < count; ++i) next_cp(it, end);
        last = static_cast<size_t>(it - bytes_.data());
    }
    count_.store(-1);
    bytes_.erase(first, last - first);
    return *this;
}

u8string::iterator u8string::erase(const iterator &first, const iterator &last) {
    const size_t f = checked_offset(first);
    const size_t l = checked_offset(last);
    if (l < f) throw std::out_of_range("Invalid utf-8 iterator position");
    bytes_.erase(f, l - f);
    count_.store(ascii_ ? static_cast<int64_t>(bytes_.size()) : -1);
    return iterator_at_offset(f);
}

u8string::iterator u8string::insert_bytes(size_t offset, const std::string &src) {
    bytes_.insert(offset, src);
    ascii_ = 0;
    count_.store(-1);
    const char *start = bytes_.data();
    if (!src.empty() && detail::starts_with_mark(start + offset, start + offset + src.size())) {
        // The mark joins the character before it; the combined character
        // starts where that one started.
        size_t combined = 0;
        if (offset > 0) {
            const char *p = start + offset;
            prior_cp(p, start);
            combined = static_cast<size_t>(p - start);
        }
        renormalise();
        combined = std::min(combined, bytes_.size());
        while (combined > 0 && combined < bytes_.size() && detail::is_trail(bytes_[combined]))
            --combined;
        return iterator_at_offset(combined);
    }
    return iterator_at_offset(offset);
}

u8string::iterator u8string::insert(const iterator &at, uint32_t cp) {
    if (cp < 128 && ascii_) {
        const size_t off = checked_offset(at);
        bytes_.insert(off, 1, static_cast<char>(cp));
        count_.store(static_cast<int64_t>(bytes_.size()));
        return iterator_at_offset(off);
    }
    const char32_t one[1] = {static_cast<char32_t>(cp)};
    const u8string made(std::u32string(one, 1));
    return insert_bytes(checked_offset(at), made.bytes_);
}

u8string::iterator u8string::insert(const iterator &at, const iterator &first,
                                    const iterator &last) {
    if (!first.same_range(last)) throw std::logic_error(different_ranges);
    const size_t off = checked_offset(at);
    if (first.base() > last.base()) throw std::out_of_range("Invalid utf-8 iterator position");
    // Copied first: the range may lie in this very string.
    const std::string src(first.base(), last.base());
    return insert_bytes(off, src);
}

u8string &u8string::insert(size_type pos, const u8string &other) {
    if (ascii_ && other.ascii_) {
        bytes_.insert(pos, other.bytes_);
        count_.store(static_cast<int64_t>(bytes_.size()));
        return *this;
    }
    if (pos > length()) throw std::out_of_range("u8string insert");
    const size_t off = offset_of(pos);
    if (&other == this) {
        const std::string copy(bytes_);
        insert_bytes(off, copy);
    } else {
        insert_bytes(off, other.bytes_);
    }
    return *this;
}

u8string &u8string::replace_bytes(size_t first, size_t last, const std::string &src) {
    bytes_.replace(first, last - first, src);
    count_.store(-1);
    ascii_ = 0;
    return *this;
}

u8string &u8string::replace(size_type pos, size_type count, const u8string &other) {
    const size_type len = length();
    if (pos == len) return append(other);
    if (ascii_ && other.ascii_) {
        bytes_.replace(pos, count, other.bytes_);
        count_.store(static_cast<int64_t>(bytes_.size()));
        return *this;
    }
    if (pos > len) throw std::out_of_range("u8string replace");
    const size_t first = offset_of(pos);
    size_t last = bytes_.size();
    if (count != npos && count < len - pos) {
        const char *it = bytes_.data() + first;
        const char *end = bytes_.data() + bytes_.size();
        for (size_type i = 0; i < count; ++i) next_cp(it, end);
        last = static_cast<size_t>(it - bytes_.data());
    }
    if (&other == this) return replace_bytes(first, last, std::string(bytes_));
    return replace_bytes(first, last, other.bytes_);
}

u8string &u8string::replace(const iterator &first, const iterator &last, const u8string &other) {
    const size_t f = checked_offset(first);
    const size_t l = checked_offset(last);
    if (l < f) throw std::out_of_range("Invalid utf-8 iterator position");
    if (&other == this) return replace_bytes(f, l, std::string(bytes_));
    return replace_bytes(f, l, other.bytes_);
}

u8string &u8string::replace(const iterator &first, const iterator &last, const iterator &first2,
                            const iterator &last2) {
    if (!first2.same_range(last2)) throw std::logic_error(different_ranges);
    const size_t f = checked_offset(first);
    const size_t l = checked_offset(last);
    if (l < f || first2.base() > last2.base())
        throw std::out_of_range("Invalid utf-8 iterator position");
    return replace_bytes(f, l, std::string(first2.base(), last2.base()));
}

u8string u8string::substr(size_type pos, size_type count) const {
    const size_type len = length();
    if (pos >= len) return u8string(std::string(), -1, true);
    const size_type n = std::min({count, len, len - pos});
    if (ascii_) return u8string(bytes_.substr(pos, n), static_cast<int64_t>(n), true);
    const size_t first = offset_of(pos);
    const char *it = bytes_.data() + first;
    const char *end = bytes_.data() + bytes_.size();
    for (size_type i = 0; i < n; ++i) next_cp(it, end);
    const size_t last = static_cast<size_t>(it - bytes_.data());
    return u8string(bytes_.substr(first, last - first), static_cast<int64_t>(n), false);
}

// ---- searching for texts ----

// Both texts being valid UTF-8, a byte match can only begin on a code-point
// boundary, so the byte search gives the exact code-point answer.
u8string::size_type u8string::find(const u8string &needle, size_type pos) const {
    if (ascii_ && needle.ascii_) return bytes_.find(needle.bytes_, pos);
    const size_type len = length();
    const size_type start = std::min(pos, len);
    if (needle.bytes_.empty()) return start < len ? start : npos;
    const size_t from = offset_of(start);
    const size_t hit = bytes_.find(needle.bytes_, from);
    return hit == std::string::npos ? npos : index_of_offset(hit);
}

u8string::size_type u8string::rfind(const u8string &needle, size_type pos) const {
    if (ascii_ && needle.ascii_) return bytes_.rfind(needle.bytes_, pos);
    const size_type len = length();
    if (len == 0 || needle.bytes_.empty()) return npos;
    const size_t from = offset_of(std::min(pos, len - 1));
    const size_t hit = bytes_.rfind(needle.bytes_, from);
    return hit == std::string::npos ? npos : index_of_offset(hit);
}

namespace {

bool in_set(const std::u32string &set, uint32_t cp) {
    return set.find(static_cast<char32_t>(cp)) != std::u32string::npos;
}

}  // namespace

u8string::size_type u8string::find_first_of(const u8string &set, size_type pos) const {
    if (ascii_ && set.ascii_) return bytes_.find_first_of(set.bytes_, pos);
    const size_type len = length();
    if (set.bytes_.empty() || pos >= len) return npos;
    const std::u32string members = set.to_u32string();
    const char *it = bytes_.data() + offset_of(pos);
    const char *end = bytes_.data() + bytes_.size();
    for (size_type i = pos; it != end; ++i)
        if (in_set(members, next_cp(it, end))) return i;
    return npos;
}

u8string::size_type u8string::find_last_of(const u8string &set, size_type pos) const {
    if (ascii_ && set.ascii_) return bytes_.find_last_of(set.bytes_, pos);
    const size_type len = length();
    if (set.bytes_.empty() || len == 0) return npos;
    const std::u32string members = set.to_u32string();
    const size_type last = std::min(pos, len - 1);
    const char *start = bytes_.data();
    const char *it = start + offset_of(last + 1);
    for (size_type i = last + 1; it != start;) {
        --i;
        if (in_set(members, prior_cp(it, start))) return i;
    }
    return npos;
}

// Texts given as bytes are searched for only when they are valid UTF-8,
// and in their normalised form.
u8string::size_type u8string::find(const std::string &needle, size_type pos) const {
    return is_valid_utf8(needle) ? find(u8string(needle), pos) : npos;
}

u8string::size_type u8string::rfind(const std::string &needle, size_type pos) const {
    return is_valid_utf8(needle) ? rfind(u8string(needle), pos) : npos;
}

u8string::size_type u8string::find_first_of(const std::string &set, size_type pos) const {
    return is_valid_utf8(set) ? find_first_of(u8string(set), pos) : npos;
}

u8string::size_type u8string::find_last_of(const std::string &set, size_type pos) const {
    return is_valid_utf8(set) ? find_last_of(u8string(set), pos) : npos;
}

u8string::size_type u8string::find(const char *needle, size_type pos) const {
    return is_valid_utf8(needle) ? find(u8string(needle), pos) : npos;
}

u8string::size_type u8string::rfind(const char *needle, size_type pos) const {
    return is_valid_utf8(needle) ? rfind(u8string(needle), pos) : npos;
}

u8string::size_type u8string::find_first_of(const char *set, size_type pos) const {
    return is_valid_utf8(set) ? find_first_of(u8string(set), pos) : npos;
}

u8string::size_type u8string::find_last_of(const char *set, size_type pos) const {
    return is_valid_utf8(set) ? find_last_of(u8string(set), pos) : npos;
}

// ---- searching for a code point ----

namespace {

// The code point cp's canonical decomposition, when it has more than one
// code point (so that it can match a decomposed spelling in the text).
struct Needle {
    uint32_t cp;
    int32_t parts[u8string::decomp_max];
    int n = 0;

    explicit Needle(uint32_t c) : cp(c) {
        if (u8string::code_point_info(c))
            n = u8string::decompose_code_point(c, parts, u8string::opt_nfc);
    }

    // Whether the text at p spells cp: the code point itself (or one that
    // compares equal), or a run of code points whose decompositions make up
    // cp's decomposition.
    bool matches(const char *p, const char *end) const {
        const char *it = p;
        if (u8string::compare_code_points(next_cp(it, end), cp, 0) == 0) return true;
        if (n < 2) return false;
        int done = 0;
        it = p;
        while (done < n && it != end) {
            int32_t piece[u8string::decomp_max];
            const int m =
                u8string::decompose_code_point(next_cp(it, end), piece, u8string::opt_nfc);
            if (m <= 0 || done + m > n) return false;
            for (int i = 0; i < m; ++i)
                if (piece[i] != parts[done + i]) return false;
            done += m;
        }
        return done == n;
    }
};

}  // namespace

u8string::size_type u8string::find(uint32_t cp, size_type pos) const {
    if (ascii_) return cp >= 128 ? npos : bytes_.find(static_cast<char>(cp), pos);
    const size_type len = length();
    const Needle needle(cp);
    const char *it = bytes_.data() + offset_of(std::min(pos, len));
    const char *end = bytes_.data() + bytes_.size();
    for (size_type i = std::min(pos, len); it != end; ++i) {
        if (needle.matches(it, end)) return i;
        next_cp(it, end);
    }
    return npos;
}

u8string::size_type u8string::rfind(uint32_t cp, size_type pos) const {
    if (ascii_) return cp >= 128 ? npos : bytes_.rfind(static_cast<char>(cp), pos);
    const size_type len = length();
    if (len == 0) return npos;
    const Needle needle(cp);
    const size_type last = std::min(pos, len - 1);
    const char *start = bytes_.data();
    const char *end = start + bytes_.size();
    const char *it = start + offset_of(last);
    for (size_type i = last;; --i) {
        if (needle.matches(it, end)) return i;
        if (it == start) break;
        prior_cp(it, start);
    }
    return npos;
}

u8string::size_type u8string::find_first_of(uint32_t cp, size_type pos) const {
    return find(cp, pos);
}

u8string::size_type u8string::find_last_of(uint32_t cp, size_type pos) const {
    return rfind(cp, pos);
}

}  // namespace quorbit
