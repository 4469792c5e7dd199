// Containers (saved scans among them) come from users' disks: reading the
// kind, extracting every member below a folder and taking one member out.
#include "engine/foundation/filearch/filearch.h"

#include "engine/foundation/fsutil/dirs.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/fuzz/support/scratch_dir.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Place {
    int fd = -1;
    char path[64] = {};
    std::string dest;
};

Place &place() {
    static Place p = [] {
        Place q;
        q.fd = memfd_create("fuzz_filearch", 0);
        if (q.fd < 0) abort();
        snprintf(q.path, sizeof q.path, "/proc/self/fd/%d", q.fd);
        q.dest = fuzz_scratch_dir("fuzz_filearch");
        return q;
    }();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Place &p = place();
    if (ftruncate(p.fd, 0) != 0 || pwrite(p.fd, data, size, 0) != ssize_t(size)) return 0;
    char kind[9];
    filearch_read_kind(p.path, kind);
    filearch_extract_all(p.path, p.dest.c_str());
    remove_tree_contents(p.dest.c_str());
    MemBuf *m = filearch_extract_member(p.path, "ScanInfoList", nullptr);
    if (m) membuf_free(m);
    return 0;
}
