// The restore tool's output through the progress parser, in pieces as the
// pseudo-terminal hands them over. The first byte gives the piece length, the
// second how many times each piece is repeated, so that small inputs reach
// lines past the parser's length limit.
#include "tools/vxdiskimager/configure/configure_kvthumb.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const size_t piece = size_t(data[0]) + 1;
    const unsigned repeats = unsigned(data[1]) + 1;
    VX::RestoreProgressParser parser([](double) { return true; });
    for (size_t at = 2; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        for (unsigned r = 0; r < repeats; r++) parser(reinterpret_cast<const char *>(data + at), n);
    }
    parser("", 0);
    (void)parser.lastProgress();
    return 0;
}
