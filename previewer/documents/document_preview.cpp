/*
 * Turns a path and a lower-case extension into preview text or HTML. A table gives for each
 * extension the converter, its arguments and the way the file reaches it; run_route builds a
 * ChildRun from that row, runs it and sorts the outcome into a DocumentPreview, while web archives
 * are parsed in process. Both entry points that take an extension check it against a list of their
 * own before looking in the table, so adding a row alone makes no new type previewable. A refused
 * type or failed converter comes back with ok false and the reason in log.
 */
#include "previewer/documents/document_preview.h"

#include "previewer/documents/emlx.h"
#include "previewer/documents/webarchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace skfp {
namespace {

constexpr const char *kNoPreview = "No preview available.";
// Stands for the fixed name of the link to the file in the argument list.
constexpr const char *kLinkArg = "\x01";

// Stdin feeds the whole file to the tool, Link lets it open the file under the row's link_name,
// and EmlxMessage feeds standard input only the byte range that emlx_split finds.
enum class Input { Stdin, Link, EmlxMessage };

// tool is a key into Converters::paths, not a program path, and link_name counts only for
// Input::Link.
struct Route {
    std::vector<std::string> exts;
    const char *tool;
    std::vector<std::string> args;
    Input input;
    const char *link_name;
    PreviewFormat format;
};

// Every converter writes UTF-8 text on its standard output, but unrtf, whose
// HTML names its own character set.
const std::vector<Route> &routes() {
    // Built once and never changed, so the pointers route_for hands out stay valid.
    static const std::vector<Route> table = {
        {{"rtf", "rtfd"}, "unrtf", {"--nopict", "--html"}, Input::Stdin, "", PreviewFormat::Html},
        {{"odt"}, "odt2txt", {"--encoding=UTF-8", "--width=-1", kLinkArg}, Input::Link, "in.odt",
         PreviewFormat::Text},
        {{"doc"}, "catdoc", {"-w", "-d", "utf-8", kLinkArg}, Input::Link, "in.doc",
         PreviewFormat::Text},
        {{"xls"}, "xls2csv", {"-d", "utf-8", kLinkArg}, Input::Link, "in.xls", PreviewFormat::Text},
        {{"ppt", "pps"}, "catppt", {"-d", "utf-8", kLinkArg}, Input::Link, "in.ppt",
         PreviewFormat::Text},
        // docx2txt puts its file name into a shell line: it only ever gets
        // this one.
        {{"docx", "dotx", "dotm", "docm"}, "docx2txt", {kLinkArg, "-"}, Input::Link, "in.docx",
         PreviewFormat::Text},
        {{"xlsx", "xlsm", "xltx", "xltm"}, "xlsx2csv", {"-a", "-d", "tab", kLinkArg}, Input::Link,
         "in.xlsx", PreviewFormat::Text},
        {{"eml"}, "mshow", {"-"}, Input::Stdin, "", PreviewFormat::Text},
        {{"emlx"}, "mshow", {"-"}, Input::EmlxMessage, "", PreviewFormat::Text},
        {{"pptx", "ppsx", "ppsm", "potm", "pptm"}, "skpptxtext", {kLinkArg}, Input::Link,
         "in.pptx", PreviewFormat::Text},
    };
    return table;
}

// The types shown as thumbnails.
bool quicklook_type(const std::string &ext) {
    // "xlsb" and "webarchive" have no row in routes(), so quicklook_preview must handle both
    // itself. "rtf", "rtfd" and "odt" have rows but are refused here.
    static const char *const kTypes[] = {
        "doc",  "docx", "dotm", "dotx", "docm", "xls", "xlsx", "xlsm", "xltx", "xltm", "xlsb",
        "ppt",  "pptx", "pps",  "ppsx", "ppsm", "potm", "pptm", "eml", "emlx", "webarchive"};
    for (const char *t : kTypes)
        if (ext == t) return true;
    return false;
}

// Null when no row names the extension, as for "xlsb"; callers must rule that out before
// dereferencing.
const Route *route_for(const std::string &ext) {
    for (const Route &r : routes())
        for (const std::string &e : r.exts)
            if (e == ext) return &r;
    return nullptr;
}

DocumentPreview failure(const std::string &log) {
    DocumentPreview p;
    p.log = log;
    return p;
}

bool blank(const std::string &s) {
    for (unsigned char c : s)
        if (!std::isspace(c)) return false;
    return true;
}

// The character set an HTML head names, "" when none.
std::string html_charset(const std::string &html) {
    // Only the first 4096 bytes are searched. The lowered copy keeps every byte's position, so an
    // index found in it also fits head, from which the name is returned in its own case:
    // "CHARSET=UTF-8;" gives "UTF-8".
    const std::string head = html.substr(0, 4096);
    std::string lower(head);
    for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("charset=");
    if (at == std::string::npos) return "";
    size_t i = at + 8, j = i;
    while (j < head.size() && (std::isalnum(static_cast<unsigned char>(head[j])) ||
                               head[j] == '-' || head[j] == '_'))
        ++j;
    return head.substr(i, j - i);
}

// The byte at max is the first one dropped. If it continues a character, the cut moves back to
// that character's lead byte, which goes too: 61 C3 A9 cut at 2 steps back from A9 to C3 and
// leaves only 61.
void cut_utf8(std::string *text, size_t max) {
    if (text->size() <= max) return;
    size_t at = max;
    while (at > 0 && (static_cast<unsigned char>((*text)[at]) & 0xC0) == 0x80) --at;
    text->resize(at);
}

bool read_head(const std::string &path, std::string *head, uint64_t *size, uint64_t max,
               std::string *why) {
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer. The type is then
    // checked on the open descriptor, so it is that of the very file being read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) *why = "not a regular file";
    if (ok) {
        *size = uint64_t(st.st_size);
        // size reports the whole file while head holds at most max bytes: a 5000-byte file read
        // with max 64 gives size 5000 and 64 bytes.
        head->resize(size_t(std::min<uint64_t>(*size, max)));
        size_t done = 0;
        while (done < head->size()) {
            const ssize_t got = ::pread(fd, head->data() + done, head->size() - done, off_t(done));
            if (got <= 0) break;
            done += size_t(got);
        }
        // A read error or a file that shrank leaves head shorter and still returns true; a caller
        // that needs every byte must compare the sizes.
        head->resize(done);
    }
    ::close(fd);
    return ok;
}

DocumentPreview run_route(const Route &route, const std::string &path, const std::string &ext,
                          const Converters &converters) {
    ChildRun run;
    run.limits = converters.limits;
    run.argv.push_back(converters.path(route.tool));
    // The marker is swapped for the row's link name, so the docx arguments become "in.docx" and
    // "-", and the file's real name never reaches the command line.
    for (const std::string &a : route.args) run.argv.push_back(a == kLinkArg ? route.link_name : a);

    // An "rtfd" that is a plain file is passed on as it is.
    std::string input = path;
    // A text bundle keeps its text in a file of its own inside.
    if (ext == "rtfd" && std::filesystem::is_directory(path)) input = path + "/TXT.rtf";
    switch (route.input) {
    case Input::Stdin:
        run.input_path = input;
        break;
    case Input::Link: {
        std::error_code ec;
        // The link lies in the child's private folder, so its target must not depend on the
        // previewer's working folder.
        const std::filesystem::path abs = std::filesystem::absolute(input, ec);
        if (ec) return failure(std::string(route.tool) + ": " + ec.message());
        run.link_name = route.link_name;
        run.link_target = abs.string();
        break;
    }
    case Input::EmlxMessage: {
        std::string head, why;
        uint64_t size = 0, offset = 0, length = 0;
        if (!read_head(input, &head, &size, kEmlxHeadMax, &why))
            return failure("emlx: " + why);
        // The head is at most 64 bytes, but the count is checked against the whole file's size. A
        // first line of "1200" and a line feed gives offset 5 and length 1200, which keeps the
        // trailing property list from the converter.
        if (emlx_split(reinterpret_cast<const uint8_t *>(head.data()), head.size(), size, &offset,
                       &length) != 0)
            return failure("emlx: the first line gives no byte count that fits the file");
        run.input_path = input;
        run.input_offset = offset;
        // The length fits in the file, whose size came from a signed off_t, so it cannot turn into
        // the -1 that means no limit.
        run.input_length = int64_t(length);
        break;
    }
    }

    ChildResult r = run_child(run);
    DocumentPreview p;
    p.child_started = r.outcome != ChildOutcome::StartFailed;
    p.format = route.format;
    // Exit status 2 from skpptxtext counts as a cut text whose output is kept; from any other tool
    // it is a failure.
    const bool slide_reader_cut =
        std::string(route.tool) == "skpptxtext" && r.outcome == ChildOutcome::Exited && r.exit_code == 2;
    // A timeout, a signal or another exit status discards whatever the child had printed.
    if (!r.succeeded() && r.outcome != ChildOutcome::OutputCut && !slide_reader_cut) {
        p.log = r.log;
        return p;
    }
    // A converter can exit with 0 and print only white space, or nothing; that is reported as a
    // failure, with child_started still true.
    if (blank(r.output)) {
        p.log = std::string(route.tool) + ": no text";
        return p;
    }
    p.ok = true;
    p.cut = r.outcome == ChildOutcome::OutputCut || slide_reader_cut;
    p.bytes = std::move(r.output);
    p.encoding = route.format == PreviewFormat::Html ? html_charset(p.bytes) : "UTF-8";
    return p;
}

DocumentPreview webarchive_preview(const std::string &path) {
    struct stat st;
    // Checked before reading, since read_head would stop at the limit and the file would be
    // reported as not read whole. If stat fails, read_head's own open gives the reason.
    if (::stat(path.c_str(), &st) == 0 && uint64_t(st.st_size) > kWebArchiveMaxSize)
        return failure("webarchive: larger than 64 MiB");
    std::string bytes, why;
    uint64_t size = 0;
    if (!read_head(path, &bytes, &size, kWebArchiveMaxSize, &why))
        return failure("webarchive: " + why);
    if (size != bytes.size()) return failure("webarchive: could not be read whole");
    WebArchivePage page;
    if (webarchive_read(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &page,
                        &why) != 0)
        return failure("webarchive: " + why);
    if (blank(page.html)) return failure("webarchive: no text");
    DocumentPreview p;
    p.ok = true;
    p.format = PreviewFormat::Html;
    p.bytes = std::move(page.html);
    p.encoding = page.encoding;
    return p;
}

std::string lower_extension(const std::string &path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".doc" gives "", while "a.tar.GZ" gives
    // "gz".
    if (dot == std::string::npos || dot == 0) return "";
    std::string ext = name.substr(dot + 1);
    for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

// The names must match the tool fields in routes(), as path() gives "" for one that is not here.
// The limits keep their defaults.
Converters Converters::system(const std::string &helpers_dir) {
    Converters c;
    for (const char *tool :
         {"unrtf", "odt2txt", "catdoc", "xls2csv", "catppt", "docx2txt", "xlsx2csv", "mshow"})
        c.paths[tool] = std::string("/usr/bin/") + tool;
    c.paths["skpptxtext"] = helpers_dir + "/skpptxtext";
    return c;
}

std::string Converters::path(const std::string &name) const {
    const auto it = paths.find(name);
    return it == paths.end() ? std::string() : it->second;
}

DocumentPreview document_preview(const std::string &path, const std::string &ext,
                                 const Converters &converters) {
    if (ext.rfind("scpt", 0) == 0) return failure(kNoPreview);
    // This list also guards the dereference below: each of the three has a row in routes(), and an
    // extension let through without one would dereference null.
    if (ext != "rtf" && ext != "rtfd" && ext != "odt")
        return failure("no document reader for \"" + ext + "\"");
    return run_route(*route_for(ext), path, ext, converters);
}

DocumentPreview quicklook_preview(const std::string &path, const std::string &ext,
                                  const Converters &converters) {
    if (!quicklook_type(ext)) return failure("no thumbnail reader for \"" + ext + "\"");
    // Returns before the size cut below, so a web archive's HTML is not shortened.
    if (ext == "webarchive") return webarchive_preview(path);
    const Route *route = route_for(ext);
    // No small reader of the binary workbook exists.
    if (!route) return failure(kNoPreview);
    DocumentPreview p = run_route(*route, path, ext, converters);
    // The child may print up to limits.output, 16 MiB by default, so text over 1 MiB is shortened
    // here even when the converter finished normally.
    if (p.ok && p.bytes.size() > kQuickLookTextMax) {
        cut_utf8(&p.bytes, kQuickLookTextMax);
        p.cut = true;
    }
    return p;
}

DocumentPreview quicklook_preview_for_path(const std::string &path, const Converters &converters) {
    if (path.empty() || path[0] != '/') throw std::invalid_argument("Invalid file url.");
    return quicklook_preview(path, lower_extension(path), converters);
}

}  // namespace skfp
