/*
 * Measures a ZIP archive by stepping from record to record, from a local file header to the end
 * record, and works out the document kind from its members on the way. pkzp_walk drives this: a
 * deflated "[Content_Types].xml" member goes through content_types to pkzp_inflate_raw and then to
 * pkzp_content_types_kind, whose SAX callback maps Override elements to a kind. search4 finds the
 * data descriptors of members whose sizes follow their data. Each step must move forward and stay
 * within the current limit. Progress is kept in locals and in the caller's PkzpWalkOut, not in
 * shared state.
 */
#include "engine/filemodules/archives/archive_walks.h"

#include "engine/foundation/misc/byteorder.h"

#include <libxml/parser.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One read covers a record's fixed header and up to 482 bytes of a member name (512 - 30).
constexpr int32_t kHeadRead = 512;
// Compared as little-endian 32-bit values: the bytes 50 4B 03 04 on the medium read as 0x04034B50.
constexpr uint32_t kLocal = 0x04034B50, kDescriptor = 0x08074B50, kExtraData = 0x08064B50,
                   kCentral = 0x02014B50, kSignature = 0x05054B50, kZip64End = 0x06064B50,
                   kZip64Locator = 0x07064B50, kEnd = 0x06054B50;

bool has_prefix(const uint8_t *name, int64_t length, const char *prefix) {
    const size_t n = std::strlen(prefix);
    return int64_t(n) <= length && std::memcmp(name, prefix, n) == 0;
}

// The first match of pattern (4 bytes) at or after from and before to, or -1.
int64_t search4(const FmReader *r, int64_t from, int64_t to, const uint8_t *pattern, int *error) {
    *error = 0;
    to = std::min(to, r->size);
    while (from + 4 <= to) {
        const uint8_t *b = nullptr;
        const int32_t want = int32_t(std::min<int64_t>(fmr_long_piece(r, from), to - from));
        const int32_t got = fmr_get_some(r, from, want, &b);
        if (got < 0) {
            *error = got;
            return -1;
        }
        if (got < 4) return -1;
        // A piece of 100 bytes is tested at offsets 0 to 96 and the next one starts at 97. With at
        // least 4 bytes in a piece, the search moves on by at least 1.
        for (int32_t i = 0; i + 4 <= got; ++i)
            if (b[i] == pattern[0] && std::memcmp(b + i, pattern, 4) == 0) return from + i;
        // The pattern may straddle two pieces.
        from += got - 3;
    }
    return -1;
}

// Evidence that does not settle a kind by itself. It is gathered over the whole walk and judged
// after the end record, so member order does not matter.
struct Names {
    bool index = false, history = false, chart = false;
    int32_t mail = 0, project = 0;
};

struct Override {
    int32_t kind;
};

// The part name picks the document family and the content type the variant, with a default for
// each family: a workbook part of an unlisted type gives 5. Part names are compared as prefixes.
// The result is fed back in as kind, so the last Override with a matching part decides.
int32_t kind_of_override(const char *part, const char *type, int32_t kind) {
    auto is = [&](const char *t) { return std::strcmp(type, t) == 0; };
    if (std::strncmp(part, "/ppt/presentation.xml", 21) == 0) {
        if (is("application/vnd.openxmlformats-officedocument.presentationml.slideshow.main+xml"))
            return 11;
        if (is("application/vnd.ms-powerpoint.slideshow.macroEnabled.main+xml")) return 12;
        if (is("application/vnd.ms-powerpoint.template.macroEnabled.main+xml")) return 13;
        if (is("application/vnd.ms-powerpoint.presentation.macroEnabled.main+xml")) return 14;
        return 10;
    }
    if (std::strncmp(part, "/xl/workbook.xml", 16) == 0) {
        if (is("application/vnd.ms-excel.template.macroEnabled.main+xml")) return 6;
        if (is("application/vnd.ms-excel.sheet.macroEnabled.main+xml")) return 7;
        if (is("application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml"))
            return 9;
        return 5;
    }
    if (std::strncmp(part, "/xl/worksheets/sheet1.bin", 25) == 0) return 8;
    if (std::strncmp(part, "/word/document.xml", 18) == 0) {
        if (is("application/vnd.ms-word.document.macroEnabled.main+xml")) return 2;
        if (is("application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml"))
            return 3;
        if (is("application/vnd.ms-word.template.macroEnabledTemplate.main+xml")) return 4;
        return 1;
    }
    return kind;
}

void on_start_element(void *ctx, const xmlChar *localname, const xmlChar *, const xmlChar *, int,
                      const xmlChar **, int n_attributes, int, const xmlChar **attributes) {
    Override *o = static_cast<Override *>(ctx);
    if (std::strncmp(reinterpret_cast<const char *>(localname), "Override", 8) != 0) return;
    std::string part, type;
    bool has_part = false, has_type = false;
    // Five pointers per attribute: local name, prefix, URI, value, value end.
    for (int i = 0; i < n_attributes; ++i) {
        const xmlChar *const *a = attributes + 5 * i;
        const char *name = reinterpret_cast<const char *>(a[0]);
        // libxml2 passes the value as a start and an end pointer without a terminator, so it is
        // copied before strcmp can work on it.
        const std::string value(reinterpret_cast<const char *>(a[3]),
                                reinterpret_cast<const char *>(a[4]));
        if (std::strncmp(name, "PartName", 8) == 0) {
            part = value;
            has_part = true;
        } else if (std::strncmp(name, "ContentType", 11) == 0) {
            type = value;
            has_type = true;
        }
    }
    if (has_part && has_type) o->kind = kind_of_override(part.c_str(), type.c_str(), o->kind);
}

void quiet(void *, const char *, ...) {}

// The "[Content_Types].xml" member: C bytes at D inflated and parsed; the
// kind stays when anything fails.
int content_types(const FmReader *r, int64_t data, int64_t packed, int32_t *kind) {
    // The caller admits at most kPkzpTypesMaxPacked bytes, which holds this buffer to 1 MiB.
    std::vector<uint8_t> in(static_cast<size_t>(packed));
    for (int64_t done = 0; done < packed;) {
        const uint8_t *b = nullptr;
        const int32_t want = int32_t(std::min<int64_t>(kFmrMaxRequest, packed - done));
        const int e = fmr_get(r, data + done, want, &b);
        // A member reaching past the medium's end just yields no kind here; other read errors end
        // the walk.
        if (e != 0) return e == kFmrBeyondEnd ? 0 : e;
        std::memcpy(in.data() + done, b, size_t(want));
        done += want;
    }
    uint8_t *text = nullptr;
    size_t length = 0;
    if (pkzp_inflate_raw(in.data(), in.size(), size_t(kPkzpTypesMaxText), &text, &length) == 0)
        *kind = pkzp_content_types_kind(text, length, *kind);
    std::free(text);
    return 0;
}

}  // namespace

int pkzp_signature(const uint8_t *h, int64_t length) {
    // Ten bytes are needed to reach the compression method at offset 8; a method above 20 is
    // refused.
    return h && length >= 10 && get_u32_le(h) == kLocal && get_u16_le(h + 8) <= 20;
}

void pkzp_start_bytes(int position, uint8_t *flags) {
    // Only the four signature bytes restrict the table: position 0 admits just 0x50, position 1
    // just 0x4B. For other positions flags is left as it came.
    if (position < 0 || position > 3) return;
    const uint8_t want = uint8_t(kLocal >> (8 * position));
    for (int v = 0; v < 256; ++v) flags[v] = v == want;
}

int pkzp_inflate_raw(const uint8_t *packed, size_t length, size_t max_out, uint8_t **out,
                     size_t *out_length) {
    *out = nullptr;
    *out_length = 0;
    z_stream z = {};
    // Negative window bits select raw deflate, as ZIP members carry no zlib header or trailer.
    if (inflateInit2(&z, -15) != Z_OK) return -1;
    // The first guess is one and a half times the input plus 64: 1000 packed bytes give 1564, and
    // the first growth gives 2128, each held to max_out.
    size_t capacity = std::min(max_out, length + length / 2 + 64);
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(capacity ? capacity : 1));
    if (!buf) {
        inflateEnd(&z);
        return -1;
    }
    z.next_in = const_cast<uint8_t *>(packed);
    z.avail_in = uInt(length);
    size_t used = 0;
    int status = Z_OK;
    for (;;) {
        if (used == capacity) {
            // Past the cap the text is no content-types member we read.
            if (capacity >= max_out) break;
            const size_t grown = std::min(max_out, capacity + length / 2 + 64);
            uint8_t *bigger = static_cast<uint8_t *>(std::realloc(buf, grown));
            // A failed realloc leaves buf valid; status is still Z_OK, so buf is freed below and
            // the call fails.
            if (!bigger) break;
            buf = bigger;
            capacity = grown;
        }
        z.next_out = buf + used;
        z.avail_out = uInt(capacity - used);
        status = inflate(&z, Z_SYNC_FLUSH);
        used = capacity - z.avail_out;
        if (status != Z_OK) break;
        if (z.avail_in == 0 && z.avail_out != 0) break;  // input ended before the stream
    }
    const bool ended = status == Z_STREAM_END;
    // inflateEnd stands first in the condition so that zlib's state is released on success and
    // failure alike. A stream that stopped short of its own end gives no output, even if some text
    // was inflated.
    if (inflateEnd(&z) != Z_OK || !ended) {
        std::free(buf);
        return -1;
    }
    *out = buf;
    *out_length = used;
    return 0;
}

int32_t pkzp_content_types_kind(const uint8_t *text, size_t length, int32_t kind) {
    if (!text || length == 0 || length > size_t(INT32_MAX)) return 0;
    xmlSAXHandler sax = {};
    // Without this value libxml2 does not call the namespace-aware startElementNs handler.
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = on_start_element;
    sax.warning = quiet;
    sax.error = quiet;
    Override o = {kind};
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, &o, nullptr, 0, nullptr);
    if (!ctxt) return 0;
    // No entity substitution, no DTD loading, no network.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // The whole text goes in as one final chunk. A kind set by elements ahead of a syntax error is
    // dropped, since the return requires a well-formed document.
    const int e = xmlParseChunk(ctxt, reinterpret_cast<const char *>(text), int(length), 1);
    const bool ok = e == 0 && ctxt->wellFormed;
    // A document type declaration makes the parser build a document even
    // without tree callbacks; it is ours to free.
    if (ctxt->myDoc) {
        xmlFreeDoc(ctxt->myDoc);
        ctxt->myDoc = nullptr;
    }
    xmlFreeParserCtxt(ctxt);
    return ok ? o.kind : 0;
}

int pkzp_walk(const FmReader *r, const PkzpWalkIn *in, PkzpWalkOut *out) {
    *out = PkzpWalkOut{};
    const int64_t start = in->start;
    out->fence = start;
    // Two limits work together: size_limit stays fixed, while limit is pulled in to the next found
    // start and pushed out again when that start proves to lie inside a member.
    const int64_t size_limit = fmr_limit(r, start, in->max_file_size);
    int64_t limit = size_limit;
    int64_t next_start = -1, next_end = -1;
    if (in->next && in->next(in->ctx, start, limit, &next_start, &next_end)) {
        if (next_start > start && next_start < limit) limit = next_start;
    } else {
        next_start = -1;
    }
    int32_t kind = 0;
    Names names;
    int64_t p = start;
    for (;;) {
        const uint8_t *b = nullptr;
        const int32_t got = fmr_get_some(r, p, kHeadRead, &b);
        if (got < 0) return got;
        if (got < 4) return kArcRefused;
        auto limit_of_kind = [&] {
            return kind == 0 ? limit : std::min(limit, start + in->kind_max[kind]);
        };
        // Kind 0 may still change, so it gets no maximum of its own here; parse checks that one
        // after the walk. A kind learned from a member's name or content binds from the next
        // record on.
        int64_t kind_limit = limit_of_kind();
        const uint32_t signature = get_u32_le(b);
        int64_t q = -1;
        // Near the medium's end got can be less than 512, so a record's fixed size is checked
        // before its fields are read.
        auto need = [&](int32_t n) { return got >= n; };
        if (signature == kEnd) {
            if (!need(22)) return kArcRefused;
            out->fence = p + 4;
            // 22 fixed bytes plus the comment: with a 5-byte comment the archive ends at p + 27.
            q = p + 22 + get_u16_le(b + 20);
            if (q < start || q > kind_limit) return kArcRefused;
            out->end = q;
            break;
        }
        switch (signature) {
        case kLocal: {
            if (!need(30)) return kArcRefused;
            out->fence = p + 4;
            const uint16_t flags = get_u16_le(b + 6), method = get_u16_le(b + 8);
            int64_t packed = get_u32_le(b + 18);
            int64_t unpacked = get_u32_le(b + 22);
            const int32_t n = get_u16_le(b + 26), x = get_u16_le(b + 28);
            // Both sizes must be saturated, and the extra area must have room for a 4-byte field
            // header and two 8-byte sizes, 20 bytes together.
            if (packed == 0xFFFFFFFF && unpacked == 0xFFFFFFFF && (x & ~3) >= 20) {
                // The zip64 sizes: the extra field of ID 1, wherever it lies
                // among the header's extra fields.
                const uint8_t *e = nullptr;
                const int g = fmr_get(r, p + 30 + n, x, &e);
                if (g != 0) return g == kFmrBeyondEnd ? kArcRefused : g;
                bool found = false;
                for (int32_t at = 0; at + 4 <= x;) {
                    const uint16_t id = get_u16_le(e + at), len = get_u16_le(e + at + 2);
                    // A field running past the extra area stops the scan, and the archive is
                    // refused below because no sizes were found.
                    if (at + 4 + len > x) break;
                    if (id == 1 && len >= 16) {
                        const uint64_t u = get_u64_le(e + at + 4), c = get_u64_le(e + at + 12);
                        // Keeping the sizes to half the range leaves room for the additions to p
                        // below without overflow.
                        if (u > uint64_t(INT64_MAX / 2) || c > uint64_t(INT64_MAX / 2))
                            return kArcRefused;
                        unpacked = int64_t(u);
                        packed = int64_t(c);
                        found = true;
                        break;
                    }
                    at += 4 + len;
                }
                if (!found) return kArcRefused;
            }
            (void)unpacked;
            const int64_t data = p + 30 + n + x;
            const int64_t member_end = data + packed;
            // A found start inside this member's data does not cut the archive.
            if (next_start >= 0 && member_end > kind_limit && next_start >= data &&
                next_end <= member_end && in->next) {
                // Say a found span from 5000 to 5200 set the limit and this member's data runs
                // from 100 to 9000: the span then lies inside the member. The search is repeated
                // from 9000, and the limit becomes the start found there or, failing that,
                // size_limit.
                if (in->next(in->ctx, member_end, size_limit, &next_start, &next_end) &&
                    next_start > member_end && next_start < size_limit) {
                    limit = next_start;
                } else {
                    limit = size_limit;
                    next_start = next_end = -1;
                }
                kind_limit = limit_of_kind();
            }
            // Names as far as the header block holds them.
            const uint8_t *name = b + 30;
            const int64_t nl = std::min<int64_t>(n, got - 30);
            if (has_prefix(name, nl, "[Content_Types].xml")) {
                // Read only when deflated (method 8) and small enough; otherwise the kind is left
                // to the names of other members.
                if (kind == 0 && packed <= kPkzpTypesMaxPacked && method == 8) {
                    const int e = content_types(r, data, packed, &kind);
                    if (e != 0) return e;
                }
            } else if (has_prefix(name, nl, "word/_rels/document.xml.rels") ||
                       has_prefix(name, nl, "word/document.xml")) {
                // A fallback for when the content types gave no kind. A docm already recognised as
                // 2 stays 2 here.
                if (kind == 0) kind = 1;
            } else if (has_prefix(name, nl, "xl/_rels/workbook.xml.rels") ||
                       has_prefix(name, nl, "xl/workbook.xml")) {
                if (kind == 0) kind = 5;
            } else if (has_prefix(name, nl, "ppt/slides/_rels/slide1.xml.rels") ||
                       has_prefix(name, nl, "ppt/_rels/presentation.xml.rels") ||
                       has_prefix(name, nl, "ppt/presentation.xml")) {
                if (kind == 0) kind = 10;
            } else if (nl >= 8 && has_prefix(name, nl, "mimetype") &&
                       p + 30 + 8 + x + 20 <= p + got &&
                       // a stored "mimetype" member and its content
                       n == 8 &&
                       std::memcmp(b + 30 + 8 + x, "application/epub+zip", 20) == 0) {
                // Replaces a kind found earlier, unlike the Office names above; the member name
                // and 20 bytes of its content both had to match.
                kind = 16;
            } else if (has_prefix(name, nl, "refs.MYD") || has_prefix(name, nl, "refs.FRM")) {
                kind = 17;
            } else if (has_prefix(name, nl, "index.apxl")) {
                kind = 18;
            } else if (has_prefix(name, nl, "index.xml")) {
                names.index = true;
            } else if (has_prefix(name, nl, "buildVersionHistory.plist")) {
                names.history = true;
            } else if (nl > 32 && has_prefix(name + 32, nl - 32, ".chrtshr")) {
                // ".chrtshr" is looked for after exactly 32 characters of the name; after the walk
                // it separates kind 20 from 19.
                names.chart = true;
            } else if (has_prefix(name, nl, "Payload/")) {
                kind = 21;
                if (!out->name[0]) {
                    const uint8_t *t = name + 8;
                    // With at most 255 bytes scanned, i is at most 251, so the name, ".ipa" and
                    // the terminator fit the 256-byte field. "Payload/Game.app/" gives "Game.ipa".
                    const int64_t left = std::min<int64_t>(nl - 8, 255);
                    for (int64_t i = 0; i + 4 <= left; ++i)
                        if (std::memcmp(t + i, ".app", 4) == 0) {
                            std::snprintf(out->name, sizeof out->name, "%.*s.ipa", int(i), t);
                            break;
                        }
                }
            } else if (has_prefix(name, nl, "Executables/")) {
                kind = 22;
                if (!out->name[0]) {
                    const uint8_t *t = name + 12;
                    // The part before the first underscore is used: "Executables/Maze_1/" gives
                    // "Maze.ipg". The precision in the format bounds the read, since t has no
                    // terminator.
                    const int64_t left = std::min<int64_t>(nl - 12, 255);
                    for (int64_t i = 0; i < left; ++i)
                        if (t[i] == '_') {
                            std::snprintf(out->name, sizeof out->name, "%.*s.ipg", int(i), t);
                            break;
                        }
                }
            } else if (has_prefix(name, nl, "META-INF/manifest.xml")) {
                kind = 23;
            } else if (has_prefix(name, nl, "META-INF/MANIFEST.MF")) {
                kind = 24;
            } else if (has_prefix(name, nl, "Categories.xml") ||
                       has_prefix(name, nl, "Local/Address Book/") ||
                       has_prefix(name, nl, "Local/com.microsoft.__Messages/")) {
                // Each matching member counts, so three files under one of these folders are
                // enough to pass the test after the walk.
                names.mail += 1;
            } else if (has_prefix(name, nl, "project.rdf") || has_prefix(name, nl, "local.rdf")) {
                names.project += 1;
            }
            if (flags & 8) {
                // The sizes follow the data: find the descriptor.
                static const uint8_t kDd[4] = {0x50, 0x4B, 0x07, 0x08};
                int64_t from = p;
                for (;;) {
                    int e = 0;
                    const int64_t at = search4(r, from, limit, kDd, &e);
                    if (e != 0) return e;
                    if (at < 0) return kArcRefused;
                    // A 16-byte descriptor, or the 24-byte one of zip64 sizes.
                    const uint8_t *d = nullptr;
                    // A hit is accepted only if the "PK" of a following record stands right behind
                    // it: for a hit at 1000, at 1016 or else at 1024. Otherwise the bytes are
                    // taken for member data and the search resumes 16 bytes further on.
                    int32_t dn = fmr_get_some(r, at + 16, 2, &d);
                    if (dn < 0) return dn;
                    if (dn == 2 && d[0] == 'P' && d[1] == 'K') {
                        q = at + 16;
                        break;
                    }
                    dn = fmr_get_some(r, at + 24, 2, &d);
                    if (dn < 0) return dn;
                    if (dn == 2 && d[0] == 'P' && d[1] == 'K') {
                        q = at + 24;
                        break;
                    }
                    from = at + 16;
                }
            } else {
                q = member_end;
            }
            break;
        }
        case kExtraData:
            if (!need(8)) return kArcRefused;
            q = p + int64_t(get_u32_le(b + 4)) + 8;
            break;
        case kCentral:
            if (!need(46)) return kArcRefused;
            q = p + 46 + get_u16_le(b + 28) + get_u16_le(b + 30) + get_u16_le(b + 32);
            break;
        case kSignature:
            if (!need(6)) return kArcRefused;
            q = p + get_u16_le(b + 4) + 6;
            break;
        case kZip64End: {
            if (!need(12)) return kArcRefused;
            const uint64_t n = get_u64_le(b + 4);
            if (n > uint64_t(INT64_MAX / 2)) return kArcRefused;
            // The stored size leaves out the signature and the size field itself, 4 + 8 = 12
            // bytes.
            q = p + int64_t(n) + 12;
            break;
        }
        case kZip64Locator:
            q = p + 20;
            break;
        default:
            return kArcRefused;
        }
        if (signature != kLocal) out->fence = p + 4;
        // Every record moves the walk forward, within the limit.
        if (q <= p || q < start || q > kind_limit) return kArcRefused;
        p = q;
    }
    // The index and history pair and the project count override a kind found earlier, while the
    // mail count applies only to a still plain ZIP. The project test needs exactly two hits. Names
    // are collected from local headers only, so the central directory does not double the counts.
    if (names.index && names.history)
        kind = names.chart ? 20 : 19;
    else if (names.mail > 2 && kind == 0)
        kind = 15;
    else if (names.project == 2)
        kind = 25;
    out->kind = kind;
    return 0;
}
