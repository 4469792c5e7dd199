// The previewer's readers of the application's records: the whole input as
// a selection record and as a preview result, and the input laid into a
// record of the right length. A selection reads every number at its offset,
// each text field as valid UTF-8 without a NUL (as sent when it was valid),
// the path as its bytes; texts the application writes come back as written.
#include "previewer/link/preview_records.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(const std::string &s) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = p[i];
        size_t len;
        uint32_t v;
        if (c < 0x80) { i++; continue; }
        if (c >= 0xC2 && c <= 0xDF) { len = 2; v = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; v = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; v = c & 0x07; }
        else return false;
        if (n - i < len) return false;
        for (size_t k = 1; k < len; k++) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            v = v << 6 | (p[i + k] & 0x3F);
        }
        if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
            (v >= 0xD800 && v <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

void check_text(const char *field, size_t width, const std::string &read) {
    const std::string raw(field, strnlen(field, width));
    if (!valid_utf8(read) || read.find('\0') != std::string::npos) abort();
    if (valid_utf8(raw) && read != raw) abort();
    if (read.size() > 3 * raw.size()) abort();
}

template <typename T>
T at(const uint8_t *p, size_t offset) {
    T v;
    memcpy(&v, p + offset, sizeof v);
    return v;
}

void check_selection(const uint8_t *rec) {
    const skfp::Selection s = skfp::read_selection(rec, sizeof(NewFileSelection));
    NewFileSelection r;
    memcpy(&r, rec, sizeof r);
    if (s.keyref != at<int64_t>(rec, 0) || s.suspect != at<int32_t>(rec, 8) ||
        s.state != at<int32_t>(rec, 12) || s.size != at<int64_t>(rec, 16) ||
        s.rsize != at<int64_t>(rec, 24) || s.modified_date != at<int64_t>(rec, 32))
        abort();
    check_text(r.name, sizeof r.name, s.name);
    check_text(r.kind, sizeof r.kind, s.kind);
    check_text(r.type, sizeof r.type, s.type);
    if (s.cache_path != std::string(r.cache_path, strnlen(r.cache_path, sizeof r.cache_path)))
        abort();
}

// The application's writers, then the reader: valid texts come back whole
// or cut at a character's start, the path whole when it fits.
void check_written(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    NewFileSelection r{};
    nfs_copy_text(r.name, sizeof r.name, text);
    nfs_copy_text(r.type, sizeof r.type, text);
    const bool path_fits = nfs_copy_path(r.cache_path, sizeof r.cache_path, text);
    const skfp::Selection s =
        skfp::read_selection(reinterpret_cast<const uint8_t *>(&r), sizeof r);
    if (path_fits != (s.cache_path == text)) abort();
    if (!valid_utf8(text) || text.find('\0') != std::string::npos) return;
    for (const auto &[read, width] : {std::pair{&s.name, sizeof r.name}, {&s.type, sizeof r.type}}) {
        if (read->size() >= width || text.compare(0, read->size(), *read) != 0) abort();
        if (read->size() < text.size() &&
            ((static_cast<unsigned char>(text[read->size()]) & 0xC0) == 0x80 ||
             read->size() + 4 < width - 1))
            abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const skfp::Selection s = skfp::read_selection(data, size);
    if (size != sizeof(NewFileSelection) &&
        (s.keyref || s.suspect || s.state || s.size || s.rsize || s.modified_date ||
         !s.name.empty() || !s.kind.empty() || !s.type.empty() || !s.cache_path.empty()))
        abort();
    uint8_t rec[sizeof(NewFileSelection)] = {};
    memcpy(rec, data, size < sizeof rec ? size : sizeof rec);
    check_selection(rec);
    check_written(data, size);
    std::string why;
    const auto path = skfp::read_result_path(data, size, &why);
    if (path && (path->empty() || (*path)[0] != '/')) __builtin_trap();
    if (!path && size >= sizeof(PreviewResult) && why.empty()) abort();
    return 0;
}
