// The restore tool's output through the progress parser, in pieces as the
// pseudo-terminal hands them over. The first byte gives the piece length, the
// second how many times each piece is repeated, so that small inputs reach
// lines past the parser's length limit. Where the pieces end must not
// matter: the same output whole gives the same values and phases, and each
// value is -1 or a finite share of at least 0.
#include "tools/vxdiskimager/configure/configure_kvthumb.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Run {
    std::vector<double> values;
    unsigned phases = 0;
    double last = -1.0;
};

Run parse(const std::vector<std::string> &pieces) {
    Run run;
    VX::RestoreProgressParser parser([&](double v) {
        if (!(v == -1.0 || (std::isfinite(v) && v >= 0))) abort();
        run.values.push_back(v);
        return true;
    });
    for (const std::string &p : pieces)
        if (!parser(p.data(), p.size())) abort();
    parser("", 0);
    run.phases = parser.phasesDone();
    run.last = parser.lastProgress();
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const size_t piece = size_t(data[0]) + 1;
    const unsigned repeats = unsigned(data[1]) + 1;
    std::vector<std::string> pieces;
    std::string whole;
    for (size_t at = 2; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        for (unsigned r = 0; r < repeats; r++) {
            pieces.emplace_back(reinterpret_cast<const char *>(data + at), n);
            whole += pieces.back();
        }
    }
    const Run split = parse(pieces);
    const Run one = parse({whole});
    if (split.values != one.values || split.phases != one.phases ||
        !(split.last == one.last || (std::isnan(split.last) && std::isnan(one.last))))
        abort();
    return 0;
}
