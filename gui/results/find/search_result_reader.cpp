/*
 * Reads fixed-size SearchResult records through zlib into catalog items and then tries to remove
 * the file, whether or not it could be opened. The work and the progress callback both run in the
 * caller's thread.
 */
#include "gui/results/find/search_result_reader.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/include/search_result.h"

#include <QFile>

#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace find {

// Caps the memory set aside on the word of the count alone; the list still grows past it as
// records arrive.
size_t reserveFor(int32_t count) {
    return count <= 0 ? 0 : std::min(size_t(count), kMaxReserve);
}

namespace {

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The descriptor of the result file, or -1: no link is followed, and only a
// regular file of ours (or of root, who runs the backend) is read.
int openResultFile(const QByteArray &path) {
    // O_NONBLOCK keeps the open from waiting on a pipe, which the type test then refuses. fstat
    // asks about the open descriptor, so the file tested is the file read.
    const int fd = open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != getuid() && st.st_uid != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

ReadResult readSearchResultFile(const QString &path, int32_t count, const ReadOptions &options) {
    ReadResult result;
    const QByteArray name = QFile::encodeName(path);
    const std::function<double()> clock = options.clock ? options.clock : steadySeconds;
    const int fd = name.isEmpty() ? -1 : openResultFile(name);
    gzFile gz = fd >= 0 ? gzdopen(fd, "rb") : nullptr;
    // A failed gzdopen leaves the descriptor open; after a success gzclose closes it.
    if (fd >= 0 && !gz) close(fd);
    if (gz) {
        result.opened = true;
        result.items.reserve(reserveFor(count));
        double last = clock();
        SearchResult record;
        size_t n = 0;
        // A short record, the end of the file and an error (-1) all end the loop; what was read so
        // far is kept.
        while (gzread(gz, &record, sizeof record) == int(sizeof record)) {
            const double now = clock();
            if (options.progress && now - last >= kProgressInterval) {
                // n counts the records before this one: 50 of 200 reports 25.
                options.progress(count > 0 ? double(n) / double(count) * 100.0 : 0.0);
                last = now;
            }
            result.items.push_back(
                CatItem::withSearchResult(reinterpret_cast<const char *>(&record), sizeof record));
            n++;
        }
        gzclose(gz);
    } else {
        VXLog("Could not open the search results %s", name.constData());
    }
    // Removes the name only: a link there is removed, never what it names.
    if (!name.isEmpty() && unlink(name.constData()) != 0 && errno != ENOENT)
        VXLog("Could not remove the search results %s", name.constData());
    return result;
}

}  // namespace find
