// quorbit::u8string: text held as valid UTF-8, normalised to NFC where a
// combining mark could make two spellings of one text, counted and indexed
// by code point. Shared by the backend and the tools; misuse and malformed
// input are reported by exceptions (utf8::invalid_utf8, utf8::invalid_utf16,
// utf8::invalid_code_point, utf8::not_enough_room and the std ones).
#pragma once

#include <atomic>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

#include <utf8cpp/utf8.h>

namespace quorbit {

// An iterator over raw bytes (char).
template <class It>
using iterator_byte_t = std::remove_cv_t<typename std::iterator_traits<It>::value_type>;
// clang-format off
template <class It>
concept byte_iterator = std::same_as<iterator_byte_t<It>, char>;
// clang-format on

class u8string {
  public:
    using size_type = std::string::size_type;
    // Code-point positions and counts; npos as a count means "to the end",
    // as a result "not found".
    static constexpr size_type npos = std::string::npos;
    // Largest number of code points one code point decomposes into.
    static constexpr int decomp_max = 32;

    // A validating code-point iterator over one string's bytes. Stepping
    // past either end throws utf8::not_enough_room; iterators of different
    // ranges may not be compared.
    class iterator {
      public:
        using value_type = uint32_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const uint32_t *;
        using reference = uint32_t;
        using iterator_category = std::bidirectional_iterator_tag;

        iterator() = default;
        // Throws std::out_of_range "Invalid utf-8 iterator position" when
        // pos lies outside [start, end].
        iterator(const char *pos, const char *start, const char *end, int64_t index);

        uint32_t operator*() const;
        iterator &operator++();
        iterator operator++(int);
        iterator &operator--();
        iterator operator--(int);
        // Throws std::logic_error when the ranges differ.
        bool operator==(const iterator &other) const;

        const char *base() const { return pos_; }
        const char *range_start() const { return start_; }
        const char *range_end() const { return end_; }
        // The code-point index of the position within its range.
        int64_t index() const { return index_; }
        bool same_range(const iterator &other) const {
            return start_ == other.start_ && end_ == other.end_;
        }

      private:
        const char *pos_ = nullptr;
        const char *start_ = nullptr;
        const char *end_ = nullptr;
        int64_t index_ = 0;
    };

    // ---- construction ----
    u8string();
    // Text: validated and normalised; length 0 means up to the NUL.
    u8string(const char *bytes, size_t length = 0);
    u8string(const std::string &bytes);
    u8string(const std::u16string &units);
    u8string(const std::u32string &code_points);
    // Count 0 means up to a zero unit / code point.
    explicit u8string(const char16_t *units, size_t count = 0);
    explicit u8string(const char32_t *code_points, size_t count = 0);
    // The bytes between two code-point iterators of one string, copied as
    // they are (no validation, no normalisation).
    u8string(const iterator &first, const iterator &last);
    // A raw byte range, copied as it is.
    template <byte_iterator It>
    u8string(It first, It last) : bytes_(first, last), count_(-1), ascii_(0) {
        ascii_ = scan_ascii(bytes_) ? 1 : 0;
    }
    // Adopts bytes known to be valid with their code-point count (-1 when
    // unknown); ascii_hint set means they are known to be all ASCII.
    u8string(std::string &&bytes, int64_t count, bool ascii_hint);

    u8string(const u8string &other);
    u8string(u8string &&other) noexcept;
    u8string &operator=(const u8string &other);
    u8string &operator=(u8string &&other) noexcept;
    u8string &operator=(const std::string &bytes);
    u8string &operator=(const char *bytes);
    u8string &operator=(const std::u16string &units);

    // ---- queries and conversions ----
    size_type length() const;
    bool is_ascii() const { return ascii_ != 0; }
    bool empty() const { return bytes_.empty(); }
    // Number of bytes of the UTF-8 text.
    size_type size_bytes() const { return bytes_.size(); }
    const char *c_str() const { return bytes_.c_str(); }
    const std::string &bytes() const { return bytes_; }
    // The code point at index, or 0xFFFFFFFF when index >= length().
    uint32_t at(size_type index) const;
    std::string str() const { return bytes_; }
    std::string decomposed() const;
    std::u16string to_u16string() const;
    std::u32string to_u32string() const;
    void swap(u8string &other) noexcept;
    void clear();
    void reset_length() { count_.store(-1); }

    iterator begin() const;
    iterator end() const;

    // ---- comparison (positions and counts in code points) ----
    // ignore_case is 0 or 1.
    int compare(const u8string &other, int ignore_case = 0) const;
    int compare(size_type pos, size_type count, const u8string &other, int ignore_case = 0) const;
    int compare(size_type pos, size_type count, const u8string &other, size_type other_pos,
                size_type other_count, int ignore_case = 0) const;

    // ---- editing ----
    u8string &append(const u8string &other);
    u8string &push_back(uint32_t cp);
    u8string &pop_back();
    u8string &erase(size_type pos, size_type count = npos);
    iterator erase(const iterator &first, const iterator &last);
    u8string &insert(size_type pos, const u8string &other);
    iterator insert(const iterator &at, uint32_t cp);
    iterator insert(const iterator &at, const iterator &first, const iterator &last);
    u8string &replace(size_type pos, size_type count, const u8string &other);
    u8string &replace(const iterator &first, const iterator &last, const u8string &other);
    u8string &replace(const iterator &first, const iterator &last, const iterator &first2,
                      const iterator &last2);
    u8string substr(size_type pos, size_type count = npos) const;

    // ---- searching: code-point index or npos ----
    size_type find(const u8string &needle, size_type pos = 0) const;
    size_type find(uint32_t cp, size_type pos = 0) const;
    size_type find(const std::string &needle, size_type pos = 0) const;
    size_type find(const char *needle, size_type pos = 0) const;
    size_type rfind(const u8string &needle, size_type pos = npos) const;
    size_type rfind(uint32_t cp, size_type pos = npos) const;
    size_type rfind(const std::string &needle, size_type pos = npos) const;
    size_type rfind(const char *needle, size_type pos = npos) const;
    size_type find_first_of(const u8string &set, size_type pos = 0) const;
    size_type find_first_of(uint32_t cp, size_type pos = 0) const;
    size_type find_first_of(const std::string &set, size_type pos = 0) const;
    size_type find_first_of(const char *set, size_type pos = 0) const;
    size_type find_last_of(const u8string &set, size_type pos = npos) const;
    size_type find_last_of(uint32_t cp, size_type pos = npos) const;
    size_type find_last_of(const std::string &set, size_type pos = npos) const;
    size_type find_last_of(const char *set, size_type pos = npos) const;

    // ---- static helpers ----
    // Maps bytes through utf8proc with the given option bits (the NUL
    // terminator bit is added when length is 0).
    static void normalized(std::string &out, const char *bytes, size_t length, int options);
    // True when the whole text decodes; *ascii (if given) is set when it is
    // valid and every byte is below 0x80. A null text is not valid.
    static bool is_valid_utf8(const char *text, bool *ascii = nullptr);
    static bool is_valid_utf8(const std::string &text);
    static bool is_valid_utf8(const std::string &text, bool &ascii);
    static bool has_bom(const std::string &text);
    // True when every byte is below 0x80; *stop receives where the scan
    // stopped (the first byte that is not, or the size).
    static bool ascii_prefix(const std::string &text, size_t *stop = nullptr);
    static bool code_point_info(uint32_t cp, bool *ascii = nullptr);
    static uint32_t to_lower(uint32_t cp);
    static uint32_t to_upper(uint32_t cp);
    static int compare_code_points(uint32_t a, uint32_t b, int ignore_case);
    static int decompose_code_point(uint32_t cp, int32_t (&out)[decomp_max], int options);

    // utf8proc option words.
    static constexpr int opt_nfc = 10;
    static constexpr int opt_nfc_casefold = 1034;
    static constexpr int opt_nfd = 18;

  private:
    static bool scan_ascii(const std::string &s);
    // Byte offset of the code point index positions from the start;
    // utf8::not_enough_room when the text is shorter.
    size_t offset_of(size_type index) const;
    iterator iterator_at_offset(size_t offset) const;
    size_t checked_offset(const iterator &it) const;
    size_type index_of_offset(size_t offset) const;
    void set_text(const char *bytes, size_t length);
    void set_utf16(const char16_t *units, size_t count);
    void set_utf32(const char32_t *code_points, size_t count);
    void renormalise();
    iterator insert_bytes(size_t offset, const std::string &src);
    u8string &replace_bytes(size_t first, size_t last, const std::string &src);

    std::string bytes_;
    mutable std::atomic<int64_t> count_;
    uint8_t ascii_;
};

bool operator==(const u8string &a, const u8string &b);
std::weak_ordering operator<=>(const u8string &a, const u8string &b);

// The byte-order mark EF BB BF, built once at start-up.
extern const u8string u8string_bom;

}  // namespace quorbit

// Hashes the bytes up to the first NUL, as std::hash of a byte string of
// those bytes does.
template <>
struct std::hash<quorbit::u8string> {
    size_t operator()(const quorbit::u8string &s) const noexcept {
        return std::hash<std::string_view>()(std::string_view(s.c_str()));
    }
};
