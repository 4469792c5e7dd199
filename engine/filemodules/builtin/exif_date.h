// The date of an Exif or TIFF DateTime value.
#pragma once

#include <cstdint>

// The 20 bytes at text: "YYYY:MM:DD HH:MM:SS" and a NUL, read as local time
// without daylight saving. Unix seconds, or 0 when text is NULL, byte 19 is
// not NUL, or the text is not a whole date of that form.
int64_t tiff_exif_date(const char *text);
