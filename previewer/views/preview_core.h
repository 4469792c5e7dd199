// What the preview views decide without drawing: a file's kind, the failed
// paths, the hex page text, and the bounded text and property-list reads.
// The file is a recovered one, so every read is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace skfp {

enum PreviewKind : int { kKindNone = 0, kKindText = 1, kKindImage = 2, kKindMovie = 3, kKindPdf = 4,
                         kKindQuickLook = 5 };

// Text kinds are read up to here; the rest is said to be cut.
constexpr size_t kTextPreviewMax = size_t(8) << 20;

const std::vector<std::string> &text_file_types();
const std::vector<std::string> &quicklook_file_types();

// The lists the toolkit knows (image formats and their quoted HFS types, the
// movie extensions), given once by the view layer.
struct KindTables {
    std::set<std::string> image_types;
    std::set<std::string> movie_types;
};

// ext is a lower-case extension or a quoted HFS type ("'JPEG'").
int determine_file_type(const std::string &type, const KindTables &tables);

// "'TYPE'" from the file's AppleDouble companion, "" when it has none.
std::string hfs_type_of_file(const std::string &path);

// The lower-case extension, "" when there is none.
std::string lower_extension(const std::string &path);

// The kind by extension, then by HFS type.
int file_kind(const std::string &path, const KindTables &tables);

// Paths whose preview failed; not tried again until cleared.
class FailedPaths {
  public:
    bool contains(const std::string &p) const { return paths_.count(p) != 0; }
    void add(const std::string &p) { paths_.insert(p); }
    void clear() { paths_.clear(); }
    size_t size() const { return paths_.size(); }

  private:
    std::set<std::string> paths_;
};

// One page of a fork (at most 512 bytes) as the hex view shows it.
std::string hex_page(const uint8_t *data, size_t size, int64_t offset);

struct TextRead {
    bool ok = false;
    std::string bytes;  // raw, at most max
    bool cut = false;
};

// Reads at most max bytes of a regular file.
TextRead read_bounded(const std::string &path, size_t max);
// How many times read_bounded opened a file (tests count reads with it).
uint64_t bounded_read_count();

// UTF-16 by its byte-order mark, UTF-8 when the bytes are valid UTF-8 (an
// end cut inside a sequence is dropped), else ISO-8859-1; the result is UTF-8.
// encoding gets "UTF-16LE", "UTF-16BE", "UTF-8" or "ISO-8859-1".
std::string decode_text(const std::string &bytes, bool cut, std::string *encoding = nullptr);

// The line ending a text that was cut.
std::string cut_notice(size_t max);

// A binary or XML property list, checked before parsing, as XML text; false
// for anything refused or unparsable.
bool plist_to_xml(const std::string &bytes, std::string *xml);

}  // namespace skfp
