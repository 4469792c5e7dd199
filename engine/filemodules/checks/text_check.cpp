// Text: a text file cannot hold the start of another one. A sector inside
// the found length that begins as a text file does (a document type, an
// XML declaration, an HTML, RTF or PostScript head) is where another file
// begins: the file's first piece ran on into it.
#include "engine/filemodules/checks/span_checks.h"

#include <cstring>

namespace {

constexpr int64_t kSector = 512;

bool text_start(const uint8_t *p, int32_t n) {
    static const char *const kHeads[] = {"<!DOCTYPE", "<!doctype", "<?xml ", "<html", "<HTML",
                                         "{\\rtf",    "%!PS"};
    for (const char *h : kHeads) {
        const size_t k = std::strlen(h);
        if (size_t(n) >= k && std::memcmp(p, h, k) == 0) return true;
    }
    return false;
}

}  // namespace

SpanCheck text_check(const FmReader *r, int64_t start, int64_t end, int64_t limit) {
    if (!r || start < 0 || end <= start) return span_check_unchecked("no data");
    const int64_t stop = limit < end ? limit : end;
    for (int64_t at = (start / kSector + 1) * kSector; at < stop; at += kSector) {
        const uint8_t *p = nullptr;
        const int32_t n = fmr_get_some(r, at, int32_t(stop - at < 16 ? stop - at : 16), &p);
        if (n < 0) return span_check_unchecked("unreadable");
        if (text_start(p, n)) return span_check_damaged(at, "another text file's start");
    }
    if (stop < end) return span_check_unchecked("checked up to the size limit");
    return span_check_good();
}
