// The parse of an HFS leaf span: the input's first 12 bytes are the span's
// payload (node code, node size, non-sequential count, which a saved scan
// may hold in any form), the rest the medium's bytes at the span.
#include "tests/fuzz/support/hfs_deep_scan.h"

#include "engine/filesystems/hfs/hfs_scan.h"
#include "engine/media/readahead/readahead.h"

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static skfuzz::HfsDeepScan deep = [] {
        skfuzz::HfsDeepScan d;
        cbr_scan_end(d.scan->cbr);
        hfs_parse_begin(d.module);
        return d;
    }();
    if (size < 12) return 0;
    constexpr int64_t at = 0x10000;
    // The node's bytes on the medium at the span, the rest of a node size
    // zeroed; a fresh reader, so nothing of the last input is cached.
    static const int fd = open(deep.path.c_str(), O_WRONLY);
    static uint8_t zeros[32768];
    const size_t n = size - 12 < sizeof zeros ? size - 12 : sizeof zeros;
    if (fd < 0 || pwrite(fd, zeros, sizeof zeros, at) != ssize_t(sizeof zeros) ||
        pwrite(fd, data + 12, n, at) != ssize_t(n))
        abort();
    Media *m = deep.media;
    if (!media_retain_fp(m)) return 0;
    media_close_reader(m);
    if (setup_reader(m, nullptr, 0, nullptr) != 0) abort();
    m->max_read = rd_max_request(m->rd);
    SpanRecord *s = cbr_current_span(deep.scan->cbr);
    memset(s, 0, sizeof *s);
    s->start = s->end = at;
    s->fm_id = fm_code("hfs ");
    s->subtype = HFS_SPAN_LEAF;
    memcpy(reinterpret_cast<uint8_t *>(s) + kHfsSpanNodeCode, data, 12);
    hfs_parse(deep.module);
    media_release_fp(m);
    return 0;
}
