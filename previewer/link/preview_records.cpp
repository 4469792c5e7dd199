/*
 * Decodes fixed-layout records from raw bytes into strings and values, and builds the link's
 * protocol objects from constant method tables. Sizes are checked before any copy, and character
 * arrays are read with a bound because a NUL may be missing.
 */
#include "previewer/link/preview_records.h"

#include <utf8cpp/utf8.h>

#include <cstring>
#include <iterator>

namespace skfp {

// A field filled to its width without a NUL is taken whole. Invalid UTF-8 sequences are replaced,
// so the result is always valid text.
std::string field_text(const char *field, size_t width) {
    const std::string raw(field, strnlen(field, width));
    if (utf8::is_valid(raw.begin(), raw.end())) return raw;
    std::string out;
    utf8::replace_invalid(raw.begin(), raw.end(), std::back_inserter(out));
    return out;
}

Selection read_selection(const uint8_t *data, size_t size) {
    Selection s;
    // Any other size, larger ones included, gives a default Selection, with no error reported.
    if (!data || size != sizeof(NewFileSelection)) return s;
    NewFileSelection r;
    memcpy(&r, data, sizeof r);
    s.keyref = r.keyref;
    s.suspect = r.suspect;
    s.state = r.state;
    s.size = r.size;
    s.rsize = r.rsize;
    s.modified_date = r.modified_date;
    s.name = field_text(r.name, sizeof r.name);
    s.kind = field_text(r.kind, sizeof r.kind);
    s.type = field_text(r.type, sizeof r.type);
    // A path is bytes to the file system: cut at its NUL, never rewritten.
    s.cache_path.assign(r.cache_path, strnlen(r.cache_path, sizeof r.cache_path));
    return s;
}

std::optional<std::string> read_result_path(const uint8_t *data, size_t size, std::string *why) {
    // Unlike read_selection, this accepts extra bytes after the record and ignores them.
    if (!data || size < sizeof(PreviewResult)) {
        if (why) *why = "short preview result";
        return std::nullopt;
    }
    PreviewResult r;
    // Copied out because data may not be aligned for the struct.
    memcpy(&r, data, sizeof r);
    const size_t n = strnlen(r.path, sizeof r.path);
    // Without its NUL the path was cut by the sender: it names another file.
    if (n == 0 || n == sizeof r.path) {
        if (why) *why = n ? "preview path without its end" : "empty preview path";
        return std::nullopt;
    }
    if (r.path[0] != '/') {
        if (why) *why = "preview path not absolute";
        return std::nullopt;
    }
    return std::string(r.path, n);
}

namespace {

// N is deduced from the array, so the loop covers the whole table without a separate count.
template <size_t N>
sklink::Protocol protocol_of(const char *name, const ScMethod (&table)[N]) {
    std::vector<sklink::Method> methods;
    for (const ScMethod &m : table)
        methods.push_back(
            {m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
    return sklink::Protocol(name, std::move(methods));
}

}  // namespace

sklink::Protocol previewer_protocol() {
    return protocol_of("PreviewerProtocol", kPreviewerProtocol);
}

sklink::Protocol ui_protocol_for_previewer() {
    return protocol_of("UiProtocolForPreviewer", kUiProtocolForPreviewer);
}

}  // namespace skfp
