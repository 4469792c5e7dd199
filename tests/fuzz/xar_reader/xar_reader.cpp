// A XAR archive from outside as the XAR wrapper reads it: the table of
// contents into entries, each name and link target checked for extraction,
// and every entry's data read through.
#include <archive.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "VXCommon/XarKit/xar_archive.h"

namespace {

// The link check as extraction uses it, on the entry's cleaned name: a link
// it lets through, joined to the link's folder below a root and resolved
// by text alone, stays below that root; a plain relative target (no "..")
// is never refused.
void check_link(const std::string &rel, const std::string &target) {
    const bool inside = xarkit::linkStaysInside(rel, target);
    if (target.empty() || target[0] == '/') {
        if (inside) abort();
        return;
    }
    const std::filesystem::path root = "/r/o/o/t";
    const std::filesystem::path folder = (root / rel).parent_path();
    // Each ".." is taken one step at a time, so that a walk above the root
    // and back into it still counts as leaving.
    std::filesystem::path at = folder;
    bool left = false, dotdot = false;
    size_t from = 0;
    while (from <= target.size()) {
        size_t end = target.find('/', from);
        if (end == std::string::npos) end = target.size();
        const std::string part = target.substr(from, end - from);
        from = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            dotdot = true;
            if (at == root) left = true;
            at = at.parent_path();
        } else {
            at /= part;
        }
        if (left) break;
    }
    const std::string r = root.string() + "/";
    const std::string a = at.lexically_normal().string() + "/";
    if (inside && (left || a.compare(0, r.size(), r) != 0)) abort();
    if (!inside && !dotdot) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    struct archive *a = xarkit::newReader();
    if (!a) return 0;
    if (archive_read_open_memory(a, data, size) == ARCHIVE_OK) {
        std::vector<std::shared_ptr<XarFile>> files;
        std::vector<XarError> errors;
        xarkit::readEntries(a, files, errors);
        if (files.size() > xarkit::kMaxEntries) abort();
        for (const auto &f : files) {
            if (f->path().size() > xarkit::kMaxPathLength) abort();
            auto rel = xarkit::safeRelativePath(f->path());
            if (rel) {
                const std::string r = "/" + *rel + "/";
                if (rel->empty() || (*rel)[0] == '/' || r.find("/../") != std::string::npos ||
                    r.find("/./") != std::string::npos || r.find("//") != std::string::npos)
                    abort();
            }
            if (auto link = f->valueForKey("link"); link && rel) check_link(*rel, *link);
            (void)f->propEnumerator();
        }
    }
    archive_read_free(a);
    // The data of every entry, as extraction reads it.
    a = xarkit::newReader();
    if (a && archive_read_open_memory(a, data, size) == ARCHIVE_OK) {
        struct archive_entry *e;
        size_t entries = 0;
        while (archive_read_next_header(a, &e) >= ARCHIVE_WARN && ++entries <= 64) {
            const void *block;
            size_t n;
            la_int64_t offset;
            size_t total = 0;
            while (archive_read_data_block(a, &block, &n, &offset) == ARCHIVE_OK &&
                   (total += n) < (64u << 20)) {
            }
        }
    }
    if (a) archive_read_free(a);
    return 0;
}
