// Translated formats. A translation comes from a file, so it is used as a
// printf format only when it consumes exactly the arguments its key does: a
// wrong conversion in a table must not read the caller's arguments wrongly.
#include "engine/foundation/loc/loc.h"

#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf_bridge.h"
#include "engine/foundation/membuf/membuf_text.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads digits followed by '$' (an argument number, 1-based) at p.
int argument_number(const char *&p) {
    const char *q = p;
    int n = 0;
    while (isdigit(static_cast<unsigned char>(*q)) && n < 1000) n = n * 10 + (*q++ - '0');
    if (q == p || *q != '$' || n < 1) return 0;
    p = q + 1;
    return n;
}

// The length modifiers the C library reads as one; anything else (such as
// "lt", which it skips) makes the conversion unreadable.
bool known_modifier(const std::string &m, char conversion) {
    static const char *const kInteger[] = {"", "hh", "h", "l", "ll", "q", "j", "z", "t"};
    if (strchr("diouxX", conversion)) {
        for (const char *k : kInteger)
            if (m == k) return true;
        return false;
    }
    if (strchr("eEfFgGaA", conversion)) return m.empty() || m == "l" || m == "L";
    if (strchr("csp", conversion)) return m.empty() || (m == "l" && conversion != 'p');
    return false;
}

// The arguments a format consumes, one entry per argument in argument order:
// its length modifier and conversion exactly as written ("*" for a width or
// precision); false for a format that cannot be checked (%n, unknown
// conversions or modifiers, sequential and numbered arguments mixed,
// numbering gaps).
bool format_arguments(const char *fmt, std::vector<std::string> *classes) {
    std::vector<std::string> by_number;
    int next = 0;
    int style = 0;  // 1 sequential, 2 numbered
    auto take = [&](int number, const std::string &cls) {
        const int wanted = number > 0 ? 2 : 1;
        if (style && style != wanted) return false;
        style = wanted;
        const size_t index = number > 0 ? size_t(number - 1) : size_t(next++);
        if (by_number.size() <= index) by_number.resize(index + 1);
        if (!by_number[index].empty() && by_number[index] != cls) return false;
        by_number[index] = cls;
        return true;
    };
    for (const char *p = fmt; *p; p++) {
        if (*p != '%') continue;
        if (*++p == '%') continue;
        const int number = argument_number(p);
        while (*p && strchr("-+ #0'I", *p)) p++;
        for (int part = 0; part < 2; part++) {  // width, then precision
            if (part == 1) {
                if (*p != '.') break;
                p++;
            }
            if (*p == '*') {
                p++;
                if (!take(argument_number(p), "*")) return false;
            } else {
                while (isdigit(static_cast<unsigned char>(*p))) p++;
            }
        }
        std::string modifier;
        while (*p && strchr("hlqjztL", *p)) modifier += *p++;
        if (*p == 'm' && modifier.empty()) continue;  // the text of errno, no argument
        if (!*p || !known_modifier(modifier, *p)) return false;
        if (!take(number, modifier + *p)) return false;
    }
    for (const std::string &c : by_number)
        if (c.empty()) return false;
    *classes = by_number;
    return true;
}

}  // namespace

int loc_format_matches(const char *key, const char *translation) {
    if (!key || !translation) return 0;
    std::vector<std::string> want, have;
    return format_arguments(key, &want) && format_arguments(translation, &have) && want == have;
}

const char *loc_str_format(const char *key) {
    const char *translation = loc_str(key);
    if (!key || translation == key) return key;
    if (loc_format_matches(key, translation)) return translation;
    log_printf("Localized format does not match its key: \"%s\" = \"%s\"", key, translation);
    return key;
}

std::string loc_string_vformat(const std::string &format_key, va_list ap) {
    MemBuf *mb = membuf_new();
    membuf_vprintf(mb, loc_str_format(format_key.c_str()), ap);
    return string_from_membuf_free(mb);
}

std::string loc_string_format(const char *format_key, ...) {
    if (!format_key) return std::string();
    va_list ap;
    va_start(ap, format_key);
    std::string text = loc_string_vformat(format_key, ap);
    va_end(ap);
    return text;
}

char *loc_membuf_printf(MemBuf *mb, const char *format_key, ...) {
    if (!mb || !format_key) return nullptr;
    va_list ap;
    va_start(ap, format_key);
    char *text = membuf_vprintf(mb, loc_str_format(format_key), ap);
    va_end(ap);
    return text;
}
