/*
 * Parses a fixed-width date text with strptime and converts it with mktime, giving 0 on failure.
 */
#include "engine/filemodules/builtin/exif_date.h"

#include <ctime>

int64_t tiff_exif_date(const char *text) {
    if (!text || text[19] != '\0') return 0;
    struct tm tm = {};
    const char *rest = strptime(text, "%Y:%m:%d %H:%M:%S", &tm);
    // strptime also takes shorter fields, so the end position must be checked too.
    if (!rest || rest != text + 19) return 0;
    tm.tm_isdst = 0;
    const time_t t = mktime(&tm);
    return t == time_t(-1) ? 0 : int64_t(t);
}
