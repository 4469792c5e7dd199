// The previewer's document layer: the text or HTML of a recovered document,
// made by a small converter run as a bounded child (child_runner.h), by our
// own slide reader "skpptxtext", or read from a web archive in process.
#pragma once

#include "previewer/documents/child_runner.h"

#include <map>
#include <string>

namespace skfp {

// Text the thumbnail's scroll view shows is cut here.
constexpr size_t kQuickLookTextMax = size_t(1) << 20;

// Where each converter lives, by its name ("unrtf", "odt2txt", "catdoc",
// "xls2csv", "catppt", "docx2txt", "xlsx2csv", "mshow", "skpptxtext").
struct Converters {
    std::map<std::string, std::string> paths;
    ChildLimits limits;
    // The system's converters in /usr/bin, and skpptxtext in helpers_dir.
    static Converters system(const std::string &helpers_dir);
    std::string path(const std::string &name) const;
};

enum class PreviewFormat { Text, Html };

struct DocumentPreview {
    bool ok = false;
    PreviewFormat format = PreviewFormat::Text;
    std::string bytes;
    std::string encoding;  // of bytes, as the converter gives it ("" for the view to find)
    bool cut = false;      // bytes end before the document does
    std::string log;       // on failure: one line saying why
    bool child_started = false;
};

// The document path of the text previews: "rtf" and "rtfd" as HTML, "odt" as
// text. ext is the lower-case extension. Others fail; an extension beginning
// with "scpt" (a compiled script) fails at once.
DocumentPreview document_preview(const std::string &path, const std::string &ext,
                                 const Converters &converters);

// The thumbnail path: the text of the Office, mail and web-archive types,
// text cut at kQuickLookTextMax. "xlsb" fails without starting anything.
DocumentPreview quicklook_preview(const std::string &path, const std::string &ext,
                                  const Converters &converters);

// The same for a file given by its path alone (a file URL's local path, ""
// for a URL that is not a file's): throws std::invalid_argument with
// "Invalid file url." for an empty or relative path.
DocumentPreview quicklook_preview_for_path(const std::string &path, const Converters &converters);

}  // namespace skfp
