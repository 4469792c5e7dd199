// A XAR archive from outside as the XAR wrapper reads it: the table of
// contents into entries, each name and link target checked for extraction,
// and every entry's data read through.
#include <archive.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "VXCommon/XarKit/xar_archive.h"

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
            if (auto link = f->valueForKey("link")) (void)xarkit::linkStaysInside(f->path(), *link);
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
