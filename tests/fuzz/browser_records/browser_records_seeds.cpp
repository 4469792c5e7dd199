// Writes readiness reports (slots in and out of range) and marked totals.
#include "engine/include/node_info.h"
#include "engine/include/scan_info.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    auto write = [&](const char *name, const void *p, size_t n) {
        const std::string path = std::string(argv[1]) + "/" + name;
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) return false;
        const bool ok = fwrite(p, 1, n, f) == n;
        return fclose(f) == 0 && ok;
    };
    const ScanReadinessInfo r[] = {{1, 2, 1}, {15, 4, 2}, {16, 2, 1}, {-1, 3, 0}, {0, 2, 4}};
    const TreeInfo ti = {3, 1, 123456};
    return write("readiness", r, sizeof r) && write("tree_info", &ti, sizeof ti) ? 0 : 1;
}
