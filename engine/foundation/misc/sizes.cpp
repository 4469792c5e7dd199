#include "engine/foundation/misc/sizes.h"

#include "engine/foundation/loc/loc.h"

#include <strings.h>
#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<int> g_decimal_units{0};

constexpr int kSizeTextBytes = 32;

char *next_size_buffer() {
    thread_local char buffers[4][kSizeTextBytes];
    thread_local unsigned next = 0;
    return buffers[next++ & 3];
}

}  // namespace

void set_decimal_units(int flag) {
    g_decimal_units = flag;
}
int decimal_units() {
    return g_decimal_units;
}

int size_string(int64_t bytes, int bytes_form, char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    static const char *const kFormats[4] = {"%.1fTB", "%.1fGB", "%.1fMB", "%.1fKB"};
    const bool decimal = g_decimal_units != 0;
    const int64_t steps[4] = {decimal ? 1000000000000LL : 1LL << 40,
                              decimal ? 1000000000LL : 1LL << 30, decimal ? 1000000LL : 1LL << 20,
                              decimal ? 1000LL : 1LL << 10};
    int n = -1;
    for (int i = 0; i < 4; ++i) {
        if (bytes > steps[i]) {
            float value = float(bytes) / float(steps[i]);
            n = snprintf(buffer, size, loc_str_format(kFormats[i]), double(value));
            break;
        }
    }
    if (n < 0) {
        if (bytes >= INT_MIN)
            n = snprintf(buffer, size, bytes_form ? loc_str_format("%d bytes") : "%d", int(bytes));
        else
            n = snprintf(buffer, size, bytes_form ? "%lld bytes" : "%lld", (long long)bytes);
    }
    if (n < 0) {
        buffer[0] = 0;
        return 0;
    }
    return size_t(n) < size ? n : int(size - 1);
}

void size_string_buf(int64_t bytes, char *buffer, size_t size) {
    size_string(bytes, 1, buffer, size);
}

const char *size_text(int64_t bytes) {
    return size_text_flag(bytes, 1);
}

const char *size_text_flag(int64_t bytes, int bytes_form) {
    char *b = next_size_buffer();
    size_string(bytes, bytes_form, b, kSizeTextBytes);
    return b;
}

int64_t size_parse(const char *text) {
    if (!text) return -1;
    double value = 0;
    int used = 0;
    if (sscanf(text, "%lf%n", &value, &used) != 1 || !std::isfinite(value)) return -1;
    const char *p = text + used;
    int power = 0;
    switch (*p) {
        case 'K':
        case 'k':
            power = 1;
            break;
        case 'M':
        case 'm':
            power = 2;
            break;
        case 'G':
        case 'g':
            power = 3;
            break;
        case 'T':
        case 't':
            power = 4;
            break;
        default:
            break;
    }
    if (power) {
        const bool binary = g_decimal_units == 0 || p[1] == 'i';
        value *= std::pow(binary ? 1024.0 : 1000.0, power);
    }
    // Beyond the 64-bit range the truncation has no meaning.
    if (!(value > -9.2233720368547758e18 && value < 9.2233720368547758e18)) return -1;
    return int64_t(value);
}

int64_t str_parse_uint(const char *text) {
    if (!text || !*text) return -1;
    int64_t v = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        int d = *p - '0';
        if (v > (INT64_MAX - d) / 10) return -1;
        v = v * 10 + d;
    }
    return v;
}

int64_t words_to_number(const char *text) {
    struct Word {
        const char *word;
        int value;
    };
    // Longer words first where one is a prefix of another.
    static const Word kWords[] = {
        {"eighteen", 18},     {"eighty", 80},    {"eight", 8},       {"eleven", 11},
        {"fifteen", 15},      {"fifty", 50},     {"five", 5},        {"forty", 40},
        {"fourty", 40},       {"fourteen", 14},  {"four", 4},        {"hundred", 100},
        {"million", 1000000}, {"nineteen", 19},  {"ninety", 90},     {"nine", 9},
        {"one", 1},           {"seventeen", 17}, {"seventy", 70},    {"seven", 7},
        {"sixteen", 16},      {"sixty", 60},     {"six", 6},         {"ten", 10},
        {"thirteen", 13},     {"thirty", 30},    {"thousand", 1000}, {"three", 3},
        {"twelve", 12},       {"twenty", 20},    {"two", 2},         {"zero", 0},
    };
    if (!text) return -1;
    int64_t millions = 0, thousands = 0, hundreds = 0, units = 0;
    const char *p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        const Word *w = nullptr;
        for (const Word &cand : kWords) {
            size_t n = strlen(cand.word);
            if (strncasecmp(p, cand.word, n) == 0) {
                w = &cand;
                p += n;
                break;
            }
        }
        if (!w) break;
        if (w->value < 10) {
            if (units % 10) return -1;
            units += w->value;
        } else if (w->value < 100) {
            if (units) return -1;
            units = w->value;
        } else if (w->value == 100) {
            if (hundreds) return -1;
            hundreds = units;
            units = 0;
        } else if (w->value == 1000) {
            if (thousands) return -1;
            thousands = hundreds * 100 + units;
            hundreds = units = 0;
        } else {
            if (millions) return -1;
            millions = hundreds * 100 + units;
            hundreds = units = 0;
        }
    }
    return millions * 1000000 + thousands * 1000 + hundreds * 100 + units;
}

int roman_to_number(const char *text, int *count) {
    auto digit = [](char c) {
        switch (c) {
            case 'i':
            case 'I':
                return 1;
            case 'v':
            case 'V':
                return 5;
            case 'x':
            case 'X':
                return 10;
            case 'l':
            case 'L':
                return 50;
            case 'c':
            case 'C':
                return 100;
            case 'd':
            case 'D':
                return 500;
            case 'm':
            case 'M':
                return 1000;
            default:
                return 0;
        }
    };
    const int max = (count && *count > 0) ? *count : INT_MAX;
    int n = 0;
    if (text)
        while (n < max && digit(text[n])) ++n;
    if (count) *count = n;
    int64_t total = 0;
    for (int i = 0; i < n; ++i) {
        int v = digit(text[i]);
        if (i + 1 < n && v < digit(text[i + 1])) {
            total -= v;
            // "IIX": an equal digit just before the subtracted one is taken off too.
            if (i > 0 && digit(text[i - 1]) == v) total -= 2 * v;
        } else {
            total += v;
        }
    }
    return total > INT_MAX ? INT_MAX : total < INT_MIN ? INT_MIN : int(total);
}
