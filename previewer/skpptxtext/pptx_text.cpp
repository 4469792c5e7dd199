/*
 * Pulls the text out of a slide deck, which is a zip archive of XML parts. deck_text reads the
 * slide ids in deck order, then the map from id to part name, then the slides, and passes
 * paragraphs to the sink as they close. Each part goes through read_part, whose XML reader is fed
 * by entry_read; the limits are counted there, with one running total for the whole deck. Damage
 * or a reached limit gives kCut, but text already passed to the sink stays. slide_text, slide_ids
 * and slide_targets run the same readers over XML in memory.
 */
#include "previewer/skpptxtext/pptx_text.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace skppt {
namespace {

// Office XML has two sets of namespace URIs, transitional and strict. Both are accepted, since a
// strict deck would otherwise give no text.
const char kDrawingNs[] = "http://schemas.openxmlformats.org/drawingml/2006/main";
const char kDrawingStrictNs[] = "http://purl.oclc.org/ooxml/drawingml/main";
const char kPresentationNs[] = "http://schemas.openxmlformats.org/presentationml/2006/main";
const char kPresentationStrictNs[] = "http://purl.oclc.org/ooxml/presentationml/main";
const char kRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char kRelStrictNs[] = "http://purl.oclc.org/ooxml/officeDocument/relationships";

// No DTD is loaded, no entity substituted, nothing fetched; the library's
// own size limits stay on (no XML_PARSE_HUGE).
constexpr int kXmlOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Nothing outside the part is ever read, whatever the document declares.
xmlParserInputPtr no_entity_loader(const char *, const char *, xmlParserCtxtPtr) { return nullptr; }

void quiet_errors(void *, const char *, ...) {}

void init_xml() {
    // The initializer of a local static runs once, even when several threads get here together.
    // The entity loader is a process-wide setting of libxml2.
    static const bool once = [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(no_entity_loader);
        xmlSetGenericErrorFunc(nullptr, quiet_errors);
        return true;
    }();
    (void)once;
}

const char *str(const xmlChar *s) { return reinterpret_cast<const char *>(s); }

bool is(xmlTextReaderPtr r, const char *local, const char *ns, const char *strict_ns) {
    // Compares the local name and the namespace, not the prefix, so a file may bind any prefix it
    // likes. An element without a namespace has a null uri and does not match.
    const char *name = str(xmlTextReaderConstLocalName(r));
    const char *uri = str(xmlTextReaderConstNamespaceUri(r));
    return name && uri && std::strcmp(name, local) == 0 &&
           (std::strcmp(uri, ns) == 0 || std::strcmp(uri, strict_ns) == 0);
}

struct Reader {
    xmlTextReaderPtr r;
    explicit Reader(xmlTextReaderPtr reader) : r(reader) {}
    ~Reader() {
        if (r) xmlFreeTextReader(r);
    }
};

// True when the slide was read to its end.
bool read_slide(xmlTextReaderPtr r, const Sink &sink) {
    // para gathers the runs of the open paragraph: the runs "Hello " and "World" reach the sink as
    // one line, "Hello World". in_text counts open t elements, so white space between other tags
    // is not taken for text.
    std::string para;
    bool in_para = false;
    int in_text = 0;
    int ret;
    while ((ret = xmlTextReaderRead(r)) == 1) {
        const int type = xmlTextReaderNodeType(r);
        if (type == XML_READER_TYPE_ELEMENT) {
            const bool empty = xmlTextReaderIsEmptyElement(r) == 1;
            if (is(r, "p", kDrawingNs, kDrawingStrictNs)) {
                // A paragraph that opens inside another one first hands over what the outer one
                // has gathered.
                if (in_para && !para.empty()) sink(para + "\n");
                para.clear();
                // The reader reports no end for a self-closed element, so an empty p must not
                // leave a paragraph open.
                in_para = !empty;
                in_text = 0;
            } else if (in_para && is(r, "t", kDrawingNs, kDrawingStrictNs)) {
                if (!empty) ++in_text;
            } else if (in_para && is(r, "br", kDrawingNs, kDrawingStrictNs)) {
                para += "\n";
            }
        } else if (type == XML_READER_TYPE_END_ELEMENT) {
            if (in_para && is(r, "t", kDrawingNs, kDrawingStrictNs)) {
                if (in_text > 0) --in_text;
            } else if (in_para && is(r, "p", kDrawingNs, kDrawingStrictNs)) {
                if (!para.empty()) sink(para + "\n");
                para.clear();
                in_para = false;
                in_text = 0;
            }
        } else if (in_text > 0 &&
                   (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
                    type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE ||
                    type == XML_READER_TYPE_WHITESPACE)) {
            const char *v = str(xmlTextReaderConstValue(r));
            if (v) para += v;
        }
    }
    // A paragraph is still open here only when the XML broke off inside it; its text so far is
    // passed on.
    if (in_para && !para.empty()) sink(para + "\n");
    // The reader returns 0 at the end of the document and a negative number on an error.
    return ret == 0;
}

bool read_ids(xmlTextReaderPtr r, uint32_t max_slides, std::vector<std::string> *ids,
              bool *too_many) {
    int ret;
    while ((ret = xmlTextReaderRead(r)) == 1) {
        if (xmlTextReaderNodeType(r) != XML_READER_TYPE_ELEMENT ||
            !is(r, "sldId", kPresentationNs, kPresentationStrictNs))
            continue;
        // A sldId also carries a plain id attribute. Asking by namespace gets the relationship id,
        // the key that read_targets stores.
        xmlChar *id = xmlTextReaderGetAttributeNs(r, BAD_CAST "id", BAD_CAST kRelNs);
        if (!id) id = xmlTextReaderGetAttributeNs(r, BAD_CAST "id", BAD_CAST kRelStrictNs);
        if (!id) continue;
        // Tested before adding, so a deck of exactly max_slides is not reported. The return value
        // stays true because the XML is not damaged; too_many alone tells of the cut.
        if (ids->size() >= max_slides) {
            xmlFree(id);
            *too_many = true;
            return true;
        }
        ids->push_back(str(id));
        xmlFree(id);
    }
    return ret == 0;
}

std::string resolve_target(const std::string &target) {
    // Archive names have no leading slash: "/ppt/slides/slide1.xml" and "slides/slide1.xml" both
    // become "ppt/slides/slide1.xml".
    if (!target.empty() && target[0] == '/') return target.substr(1);
    return "ppt/" + target;
}

bool read_targets(xmlTextReaderPtr r, std::map<std::string, std::string> *targets) {
    int ret;
    while ((ret = xmlTextReaderRead(r)) == 1) {
        if (xmlTextReaderNodeType(r) != XML_READER_TYPE_ELEMENT) continue;
        const char *name = str(xmlTextReaderConstLocalName(r));
        if (!name || std::strcmp(name, "Relationship") != 0) continue;
        xmlChar *id = xmlTextReaderGetAttribute(r, BAD_CAST "Id");
        xmlChar *target = xmlTextReaderGetAttribute(r, BAD_CAST "Target");
        // emplace keeps the first target when an id occurs twice.
        if (id && target) targets->emplace(str(id), resolve_target(str(target)));
        if (id) xmlFree(id);
        if (target) xmlFree(target);
    }
    return ret == 0;
}

xmlTextReaderPtr memory_reader(const char *xml, size_t size) {
    init_xml();
    // The library takes the size as an int, which a larger buffer would overflow.
    if (!xml || size > size_t(INT_MAX)) return nullptr;
    return xmlReaderForMemory(xml, int(size), nullptr, nullptr, kXmlOptions);
}

// An archive entry as the parser's input, counted against the limits.
struct EntrySource {
    // read counts this entry alone, while total points to the count shared by all parts of the
    // deck. ended is set only once the unzip library has returned no more bytes.
    unzFile zip;
    const Limits *limits;
    uint64_t read = 0;
    uint64_t *total;
    bool over = false;     // a limit was reached
    bool damaged = false;  // inflating failed
    bool ended = false;
};

int entry_read(void *context, char *buffer, int len) {
    EntrySource *s = static_cast<EntrySource *>(context);
    if (len <= 0) return 0;
    // No read asks for more than room, so neither count passes its limit and the subtractions
    // cannot wrap. With limits of 100 and 1000, 90 bytes read here and 950 in all, room is min(10,
    // 50) = 10.
    const uint64_t room = std::min(s->limits->entry_max - s->read, s->limits->total_max - *s->total);
    if (room == 0) {
        // At the limit: the entry may end right here.
        char c;
        // One more byte is tried: an entry of exactly the permitted size gives 0 and is complete,
        // any other answer stops the parser.
        const int n = unzReadCurrentFile(s->zip, &c, 1);
        if (n == 0) {
            s->ended = true;
            return 0;
        }
        s->over = true;
        return -1;
    }
    const unsigned want = unsigned(std::min<uint64_t>(uint64_t(len), room));
    const int n = unzReadCurrentFile(s->zip, buffer, want);
    if (n < 0) {
        s->damaged = true;
        return -1;
    }
    if (n == 0) s->ended = true;
    s->read += uint64_t(n);
    *s->total += uint64_t(n);
    return n;
}

// read_part closes the entry itself, as it needs the result of that close for the checksum.
int entry_close(void *) { return 0; }

enum class Part { Missing, Read, Cut };

// Opens the entry name and runs body over a reader of it.
template <typename Body>
Part read_part(unzFile zip, const std::string &name, const Limits &limits, uint64_t *total,
               Body body) {
    // The 1 asks for a case-sensitive match of the name.
    if (unzLocateFile(zip, name.c_str(), 1) != UNZ_OK) return Part::Missing;
    if (unzOpenCurrentFile(zip) != UNZ_OK) return Part::Cut;
    EntrySource src{zip, &limits, 0, total};
    bool well_formed;
    {
        // The inner block frees the reader before the entry is closed, as the reader draws its
        // bytes through src.
        Reader r(xmlReaderForIO(entry_read, entry_close, &src, nullptr, nullptr, kXmlOptions));
        if (!r.r) {
            unzCloseCurrentFile(zip);
            return Part::Cut;
        }
        well_formed = body(r.r);
    }
    const int closed = unzCloseCurrentFile(zip);
    if (!well_formed || src.over || src.damaged) return Part::Cut;
    // A checksum is only checked when the entry was read to its end.
    if (src.ended && closed == UNZ_CRCERROR) return Part::Cut;
    return Part::Read;
}

// The slide parts by their number, when the deck names none of them.
std::vector<std::string> numbered_slides(unzFile zip, uint32_t max_slides, bool *too_many) {
    std::vector<std::pair<unsigned long, std::string>> found;
    const char prefix[] = "ppt/slides/slide";
    for (int err = unzGoToFirstFile(zip); err == UNZ_OK; err = unzGoToNextFile(zip)) {
        char name[256];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        // A name that fills the buffer is cut short and may lack its NUL, so it is passed over
        // before strlen sees it.
        if (info.size_filename >= sizeof name) continue;
        const size_t n = std::strlen(name);
        // The prefix has 16 characters and sizeof counts its NUL, so names of up to 20 are
        // refused. "ppt/slides/slide1.xml" with its 21 is the shortest that leaves a digit.
        if (n <= sizeof prefix + 3 || std::strncmp(name, prefix, sizeof prefix - 1) != 0 ||
            std::strcmp(name + n - 4, ".xml") != 0)
            continue;
        const std::string digits(name + sizeof prefix - 1, name + n - 4);
        // Nine digits fit even a 32-bit unsigned long, so stoul below cannot throw.
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        found.emplace_back(std::stoul(digits), name);
        if (found.size() > max_slides) {
            *too_many = true;
            break;
        }
    }
    // Sorting by number puts slide2 before slide10. Of slide02.xml and slide2.xml, which share a
    // number, slide02.xml sorts first and is the one kept.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end(),
                            [](const auto &a, const auto &b) { return a.first == b.first; }),
                found.end());
    if (found.size() > max_slides) found.resize(max_slides);
    std::vector<std::string> names;
    for (auto &f : found) names.push_back(std::move(f.second));
    return names;
}

struct Zip {
    unzFile z;
    explicit Zip(const char *path) : z(unzOpen64(path)) {}
    ~Zip() {
        if (z) unzClose(z);
    }
};

}  // namespace

bool slide_text(const char *xml, size_t size, const Sink &sink) {
    Reader r(memory_reader(xml, size));
    return r.r && read_slide(r.r, sink);
}

bool slide_ids(const char *xml, size_t size, uint32_t max_slides, std::vector<std::string> *ids,
               bool *too_many) {
    Reader r(memory_reader(xml, size));
    return r.r && read_ids(r.r, max_slides, ids, too_many);
}

bool slide_targets(const char *xml, size_t size, std::map<std::string, std::string> *targets) {
    Reader r(memory_reader(xml, size));
    return r.r && read_targets(r.r, targets);
}

Status deck_text(const char *path, const Limits &limits, const Sink &sink) {
    init_xml();
    Zip zip(path);
    if (!zip.z) return kFailed;
    uint64_t total = 0;
    bool cut = false;

    std::vector<std::string> ids;
    bool too_many = false;
    const Part order = read_part(zip.z, "ppt/presentation.xml", limits, &total,
                                 [&](xmlTextReaderPtr r) { return read_ids(r, limits.max_slides, &ids, &too_many); });
    // An archive without this part is no deck. A damaged one goes on with the ids read so far.
    if (order == Part::Missing) return kFailed;
    if (order == Part::Cut) cut = true;
    std::map<std::string, std::string> targets;
    if (read_part(zip.z, "ppt/_rels/presentation.xml.rels", limits, &total,
                  [&](xmlTextReaderPtr r) { return read_targets(r, &targets); }) == Part::Cut)
        cut = true;

    std::vector<std::string> slides;
    for (const std::string &id : ids) {
        const auto it = targets.find(id);
        // An id without a target is left out and does not mark the result as cut.
        if (it != targets.end()) slides.push_back(it->second);
    }
    // Reached when no id led to a part, for example because the relationships part is missing.
    if (slides.empty()) slides = numbered_slides(zip.z, limits.max_slides, &too_many);
    if (too_many) cut = true;

    bool first = true;
    for (const std::string &name : slides) {
        // The total is used up with a slide still to read, so the text is incomplete.
        if (total >= limits.total_max) {
            cut = true;
            break;
        }
        bool any = false;
        const Part p = read_part(zip.z, name, limits, &total, [&](xmlTextReaderPtr r) {
            return read_slide(r, [&](const std::string &line) {
                // The blank line is written only when a later slide has its first text. A slide
                // without text thus adds no blank line: "Hi", nothing and "Bye" come out as "Hi",
                // one blank line, "Bye".
                if (!any && !first) sink("\n");
                any = true;
                sink(line);
            });
        });
        if (any) first = false;
        if (p == Part::Missing) continue;
        if (p == Part::Cut) {
            cut = true;
            break;
        }
    }
    return cut ? kCut : kComplete;
}

}  // namespace skppt
