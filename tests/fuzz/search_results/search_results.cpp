// The search result file comes from the backend: any bytes, compressed or
// not, give whole records only, every parent path within its 256 bytes, and
// the file is gone afterwards.
#include "gui/results/find/search_result_reader.h"

#include <QDir>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string dir = [] {
        std::string d = QDir::tempPath().toStdString() + "/fuzz_search_XXXXXX";
        if (!mkdtemp(d.data())) abort();
        static std::string remove;
        remove = d;
        atexit([] { rmdir(remove.c_str()); });
        return d;
    }();
    const std::string path = dir + "/search.0";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    const int32_t count = size >= 4 ? int32_t(uint32_t(data[0]) | uint32_t(data[1]) << 8 |
                                             uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24)
                                    : 0;
    const find::ReadResult r = find::readSearchResultFile(QString::fromStdString(path), count);
    if (!r.opened) abort();
    if (r.items.capacity() > find::kMaxReserve + r.items.size() * 2 + 16) abort();
    for (const CatItem::Ptr &item : r.items) {
        if (!item->is_temporary() || item->parent_name().toUtf8().size() > 256 * 3) abort();
        (void)item->name();
    }
    if (access(path.c_str(), F_OK) == 0) abort();
    return 0;
}
