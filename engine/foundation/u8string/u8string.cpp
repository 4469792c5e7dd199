#include "engine/foundation/u8string/u8string.h"

#include "engine/foundation/u8string/u8string_detail.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace quorbit {

using detail::next_cp;
using detail::prior_cp;

const u8string u8string_bom(std::string("\xEF\xBB\xBF"), 1, false);

// ---- iterator ----

u8string::iterator::iterator(const char *pos, const char *start, const char *end, int64_t index)
    : pos_(pos), start_(start), end_(end), index_(index) {
    const auto p = reinterpret_cast<uintptr_t>(pos);
    if (p < reinterpret_cast<uintptr_t>(start) || p > reinterpret_cast<uintptr_t>(end))
        throw std::out_of_range("Invalid utf-8 iterator position");
}

uint32_t u8string::iterator::operator*() const {
    const char *p = pos_;
    return next_cp(p, end_);
}

u8string::iterator &u8string::iterator::operator++() {
    next_cp(pos_, end_);
    ++index_;
    return *this;
}

u8string::iterator u8string::iterator::operator++(int) {
    iterator before = *this;
    ++*this;
    return before;
}

u8string::iterator &u8string::iterator::operator--() {
    prior_cp(pos_, start_);
    --index_;
    return *this;
}

u8string::iterator u8string::iterator::operator--(int) {
    iterator before = *this;
    --*this;
    return before;
}

bool u8string::iterator::operator==(const iterator &other) const {
    if (!same_range(other))
        throw std::logic_error("Comparing utf-8 iterators defined with different ranges");
    return pos_ == other.pos_;
}

// ---- construction ----

u8string::u8string() : count_(0), ascii_(1) {}

u8string::u8string(const char *bytes, size_t length) : count_(-1), ascii_(0) {
    set_text(bytes, length);
}

u8string::u8string(const std::string &bytes) : count_(-1), ascii_(0) {
    set_text(bytes.c_str(), bytes.size());
}

u8string::u8string(const std::u16string &units) : count_(-1), ascii_(0) {
    set_utf16(units.data(), units.size());
}

u8string::u8string(const std::u32string &code_points) : count_(-1), ascii_(0) {
    set_utf32(code_points.data(), code_points.size());
}

u8string::u8string(const char16_t *units, size_t count) : count_(-1), ascii_(0) {
    if (!units) throw std::invalid_argument("u8string NULL");
    if (count == 0)
        while (units[count] != 0) ++count;
    set_utf16(units, count);
}

u8string::u8string(const char32_t *code_points, size_t count) : count_(-1), ascii_(0) {
    if (!code_points) throw std::invalid_argument("u8string NULL");
    if (count == 0)
        while (code_points[count] != 0) ++count;
    set_utf32(code_points, count);
}

u8string::u8string(const iterator &first, const iterator &last) : count_(-1), ascii_(0) {
    if (!first.same_range(last))
        throw std::logic_error("Comparing utf-8 iterators defined with different ranges");
    if (first.base() > last.base()) throw std::out_of_range("Invalid utf-8 iterator position");
    bytes_.assign(first.base(), last.base());
    ascii_ = scan_ascii(bytes_) ? 1 : 0;
}

u8string::u8string(std::string &&bytes, int64_t count, bool ascii_hint)
    : bytes_(std::move(bytes)), count_(count), ascii_(0) {
    ascii_ = (ascii_hint || scan_ascii(bytes_)) ? 1 : 0;
}

u8string::u8string(const u8string &other)
    : bytes_(other.bytes_), count_(other.count_.load()), ascii_(other.ascii_) {}

u8string::u8string(u8string &&other) noexcept
    : bytes_(std::move(other.bytes_)), count_(other.count_.load()), ascii_(other.ascii_) {
    other.bytes_.clear();
    other.count_.store(0);
    other.ascii_ = 1;
}

u8string &u8string::operator=(const u8string &other) {
    if (this != &other) {
        bytes_ = other.bytes_;
        count_.store(other.count_.load());
        ascii_ = other.ascii_;
    }
    return *this;
}

u8string &u8string::operator=(u8string &&other) noexcept {
    if (this != &other) {
        bytes_ = std::move(other.bytes_);
        count_.store(other.count_.load());
        ascii_ = other.ascii_;
        other.bytes_.clear();
        other.count_.store(0);
        other.ascii_ = 1;
    }
    return *this;
}

u8string &u8string::operator=(const std::string &bytes) {
    u8string made(bytes);
    swap(made);
    return *this;
}

u8string &u8string::operator=(const char *bytes) {
    u8string made(bytes);
    swap(made);
    return *this;
}

u8string &u8string::operator=(const std::u16string &units) {
    u8string made(units);
    swap(made);
    return *this;
}

void u8string::set_text(const char *bytes, size_t length) {
    if (!bytes) throw std::invalid_argument("u8string NULL");
    if (length == 0) length = std::strlen(bytes);
    const char *it = bytes;
    const char *end = bytes + length;
    int64_t n = 0;
    bool all_ascii = true;
    bool stable = true;
    while (it != end) {
        if (static_cast<unsigned char>(*it) < 0x80) {
            ++it;
        } else {
            all_ascii = false;
            const uint32_t cp = next_cp(it, end);
            if (stable && !detail::nfc_stable(cp)) stable = false;
        }
        ++n;
    }
    // Texts NFC leaves as they are are kept as given: the NFC pass would
    // cost a copy for nothing on nearly every file name. Anything else (a
    // mark, conjoining jamo, a singleton such as the angstrom sign) is
    // normalised, so that one text has one spelling, one order and one hash.
    if (all_ascii || stable) {
        bytes_.assign(bytes, length);
        count_.store(n);
        ascii_ = all_ascii ? 1 : 0;
    } else {
        normalized(bytes_, bytes, length, opt_nfc);
        count_.store(-1);
        ascii_ = 0;
    }
}

void u8string::set_utf16(const char16_t *units, size_t count) {
    std::string raw;
    raw.reserve(count);
    utf8::utf16to8(units, units + count, std::back_inserter(raw));
    normalized(bytes_, raw.c_str(), raw.size(), opt_nfc);
    count_.store(-1);
    ascii_ = bytes_.empty() ? 1 : 0;
}

void u8string::set_utf32(const char32_t *code_points, size_t count) {
    std::string raw;
    raw.reserve(count);
    for (size_t i = 0; i < count; ++i)
        utf8::append(static_cast<uint32_t>(code_points[i]), std::back_inserter(raw));
    normalized(bytes_, raw.c_str(), raw.size(), opt_nfc);
    count_.store(-1);
    ascii_ = bytes_.empty() ? 1 : 0;
}

// ---- queries and conversions ----

bool u8string::scan_ascii(const std::string &s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

u8string::size_type u8string::length() const {
    const int64_t known = count_.load();
    if (known >= 0) return static_cast<size_type>(known);
    int64_t n = 0;
    if (ascii_) {
        n = static_cast<int64_t>(bytes_.size());
    } else {
        const char *it = bytes_.data();
        const char *end = it + bytes_.size();
        while (it != end) {
            next_cp(it, end);
            ++n;
        }
    }
    count_.exchange(n);
    return static_cast<size_type>(n);
}

uint32_t u8string::at(size_type index) const {
    if (index >= length()) return 0xFFFFFFFFu;
    if (ascii_) return static_cast<unsigned char>(bytes_[index]);
    const char *it = bytes_.data();
    const char *end = it + bytes_.size();
    for (size_type i = 0; i < index; ++i) next_cp(it, end);
    return next_cp(it, end);
}

std::string u8string::decomposed() const {
    std::string out;
    normalized(out, bytes_.c_str(), bytes_.size(), opt_nfd);
    return out;
}

std::u16string u8string::to_u16string() const {
    // Decoded with checks all the same: a string made from a raw byte range
    // may hold anything, and a truncated sequence must not read past the end.
    std::u16string out;
    out.reserve(bytes_.size());
    const char *it = bytes_.data();
    const char *end = it + bytes_.size();
    while (it != end) {
        const uint32_t cp = next_cp(it, end);
        if (cp > 0xFFFF) {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::u32string u8string::to_u32string() const {
    std::u32string out;
    out.reserve(bytes_.size());
    const char *it = bytes_.data();
    const char *end = it + bytes_.size();
    while (it != end) out.push_back(static_cast<char32_t>(next_cp(it, end)));
    return out;
}

void u8string::swap(u8string &other) noexcept {
    bytes_.swap(other.bytes_);
    const int64_t mine = count_.load();
    count_.store(other.count_.exchange(mine));
    std::swap(ascii_, other.ascii_);
}

void u8string::clear() {
    bytes_.clear();
    count_.store(0);
    ascii_ = 1;
}

u8string::iterator u8string::begin() const {
    const char *p = bytes_.data();
    return iterator(p, p, p + bytes_.size(), 0);
}

u8string::iterator u8string::end() const {
    const char *p = bytes_.data();
    return iterator(p + bytes_.size(), p, p + bytes_.size(), static_cast<int64_t>(length()));
}

// ---- comparison ----

int u8string::compare(const u8string &other, int ignore_case) const {
    return compare(0, npos, other, 0, npos, ignore_case);
}

int u8string::compare(size_type pos, size_type count, const u8string &other,
                      int ignore_case) const {
    return compare(pos, count, other, 0, npos, ignore_case);
}

namespace {

// The part [pos, pos + count) of a text as byte pointers; the position
// must lie within the text, the count is cut at its end.
void code_point_part(const std::string &s, u8string::size_type pos, u8string::size_type count,
                     const char *&first, const char *&last) {
    const char *it = s.data();
    const char *end = it + s.size();
    for (u8string::size_type i = 0; i < pos; ++i) next_cp(it, end);
    first = it;
    if (count == u8string::npos) {
        last = end;
        return;
    }
    for (u8string::size_type i = 0; i < count && it != end; ++i) next_cp(it, end);
    last = it;
}

}  // namespace

int u8string::compare(size_type pos, size_type count, const u8string &other, size_type other_pos,
                      size_type other_count, int ignore_case) const {
    if (ignore_case == 0 && ascii_ && other.ascii_) {
        const int r = bytes_.compare(pos, count, other.bytes_, other_pos, other_count);
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    const char *a, *a_end, *b, *b_end;
    code_point_part(bytes_, pos, count, a, a_end);
    code_point_part(other.bytes_, other_pos, other_count, b, b_end);
    while (a != a_end && b != b_end) {
        const uint32_t ca = next_cp(a, a_end);
        const uint32_t cb = next_cp(b, b_end);
        const int r = compare_code_points(ca, cb, ignore_case);
        if (r != 0) return r;
    }
    if (a == a_end && b == b_end) return 0;
    return a == a_end ? -1 : 1;
}

bool operator==(const u8string &a, const u8string &b) {
    return a.compare(b, 0) == 0;
}

std::weak_ordering operator<=>(const u8string &a, const u8string &b) {
    const int r = a.compare(b, 0);
    if (r < 0) return std::weak_ordering::less;
    if (r > 0) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

// ---- static helpers ----

void u8string::normalized(std::string &out, const char *bytes, size_t length, int options) {
    if (!bytes) throw std::invalid_argument("u8string NULL");
    if (length == 0) options |= UTF8PROC_NULLTERM;
    utf8proc_uint8_t *mapped = nullptr;
    const utf8proc_ssize_t r = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(bytes),
                                            static_cast<utf8proc_ssize_t>(length), &mapped,
                                            static_cast<utf8proc_option_t>(options));
    if (r < 0) {
        std::free(mapped);
        if (r == UTF8PROC_ERROR_NOMEM) throw std::bad_alloc();
        throw utf8::invalid_utf8(static_cast<uint8_t>(length ? bytes[0] : 0));
    }
    out.assign(reinterpret_cast<const char *>(mapped), static_cast<size_t>(r));
    std::free(mapped);
}

bool u8string::is_valid_utf8(const char *text, bool *ascii) {
    if (ascii) *ascii = false;
    if (!text) return false;
    const char *end = text + std::strlen(text);
    bool all_ascii = true;
    for (const char *it = text; it != end;) {
        if (static_cast<unsigned char>(*it) < 0x80) {
            ++it;
            continue;
        }
        all_ascii = false;
        if (utf8::internal::validate_next(it, end) != utf8::internal::UTF8_OK) return false;
    }
    if (ascii) *ascii = all_ascii;
    return true;
}

bool u8string::is_valid_utf8(const std::string &text) {
    bool ascii;
    return is_valid_utf8(text, ascii);
}

bool u8string::is_valid_utf8(const std::string &text, bool &ascii) {
    ascii = false;
    const char *end = text.data() + text.size();
    bool all_ascii = true;
    for (const char *it = text.data(); it != end;) {
        if (static_cast<unsigned char>(*it) < 0x80) {
            ++it;
            continue;
        }
        all_ascii = false;
        if (utf8::internal::validate_next(it, end) != utf8::internal::UTF8_OK) return false;
    }
    ascii = all_ascii;
    return true;
}

bool u8string::has_bom(const std::string &text) {
    return text.size() > 2 && text.compare(0, 3, "\xEF\xBB\xBF") == 0;
}

bool u8string::ascii_prefix(const std::string &text, size_t *stop) {
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    if (stop) *stop = i;
    return i == text.size();
}

bool u8string::code_point_info(uint32_t cp, bool *ascii) {
    if (ascii) *ascii = cp < 128;
    return cp < 0x110000 && (cp < 0xD800 || cp > 0xDFFF);
}

uint32_t u8string::to_lower(uint32_t cp) {
    return static_cast<uint32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
}

uint32_t u8string::to_upper(uint32_t cp) {
    return static_cast<uint32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp)));
}

int u8string::compare_code_points(uint32_t a, uint32_t b, int ignore_case) {
    if (a < 128 && b < 128) {
        if (ignore_case == 1) {
            // ASCII case folding is a plain A-Z to a-z map; no table lookups.
            if (a >= 'A' && a <= 'Z') a += 'a' - 'A';
            if (b >= 'A' && b <= 'Z') b += 'a' - 'A';
        }
        return a == b ? 0 : (a > b ? 1 : -1);
    }
    if (!code_point_info(a) || !code_point_info(b)) return -1;
    int32_t da[decomp_max], db[decomp_max];
    const int options = ignore_case ? opt_nfc_casefold : opt_nfc;
    const int na = decompose_code_point(a, da, options);
    const int nb = decompose_code_point(b, db, options);
    const int n = std::min({na, nb, 8});
    for (int i = 0; i < n; ++i)
        if (da[i] != db[i]) return da[i] > db[i] ? 1 : -1;
    return na == nb ? 0 : (na > nb ? 1 : -1);
}

int u8string::decompose_code_point(uint32_t cp, int32_t (&out)[decomp_max], int options) {
    int boundclass = 0;
    const utf8proc_ssize_t r =
        utf8proc_decompose_char(static_cast<utf8proc_int32_t>(cp), out, decomp_max,
                                static_cast<utf8proc_option_t>(options), &boundclass);
    if (r > decomp_max) throw std::runtime_error("UTF decomp buffer overflow");
    if (r == UTF8PROC_ERROR_NOMEM) throw std::bad_alloc();
    if (r < 0) throw std::runtime_error("Unknown UTF decomp error");
    return static_cast<int>(r);
}

}  // namespace quorbit
