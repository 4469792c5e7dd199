// Decoding steps shared by the string's own source files.
#pragma once

#include <cstdint>

#include <utf8cpp/utf8.h>
#include <utf8proc.h>

namespace quorbit::detail {

inline bool is_trail(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Decodes the code point at it and moves past it. At the end:
// utf8::not_enough_room; a malformed sequence: utf8::invalid_utf8 carrying
// the byte where decoding stopped.
inline uint32_t next_cp(const char *&it, const char *end) {
    if (it == end) throw utf8::not_enough_room();
    const unsigned char c = static_cast<unsigned char>(*it);
    if (c < 0x80) {
        ++it;
        return c;
    }
    uint32_t cp = 0;
    if (utf8::internal::validate_next(it, end, cp) != utf8::internal::UTF8_OK)
        throw utf8::invalid_utf8(static_cast<uint8_t>(*it));
    return cp;
}

// Steps back to the lead byte of the code point before it and decodes it.
inline uint32_t prior_cp(const char *&it, const char *start) {
    if (it == start) throw utf8::not_enough_room();
    const char *end = it;
    while (is_trail(*--it))
        if (it == start) throw utf8::invalid_utf8(static_cast<uint8_t>(*it));
    const char *p = it;
    const uint32_t cp = next_cp(p, end);
    if (p != end) throw utf8::invalid_utf8(static_cast<uint8_t>(*it));
    return cp;
}

inline int combining_class(uint32_t cp) {
    return utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->combining_class;
}

// True for a code point that NFC keeps as it is whatever surrounds it, from
// blocks without singletons, excluded compositions or second parts of a
// composition: Latin to U+02FF, Cyrillic, kana, CJK ideographs, Hangul
// syllables. Marks (combining class above 0) never are.
inline bool nfc_stable(uint32_t cp) {
    if (cp < 0x300) return true;
    const bool block = (cp >= 0x400 && cp < 0x500) || (cp >= 0x4E00 && cp < 0xA000) ||
                       (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0x3040 && cp < 0x3100);
    return block && combining_class(cp) == 0;
}

// True when the text in [p, end) begins with a code point NFC may join to
// what stands before it (a mark, a conjoining jamo, ...).
inline bool starts_with_mark(const char *p, const char *end) {
    if (p == end) return false;
    return !nfc_stable(next_cp(p, end));
}

}  // namespace quorbit::detail
