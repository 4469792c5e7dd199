// Writes RAID set descriptions (a full one, one with a count out of range
// and an unterminated name) and a totals record.
#include "engine/include/node_info.h"
#include "engine/include/raid_set_info.h"

#include <cstdio>
#include <cstring>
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
    RaidSetInfo a{};
    strcpy(a.name, "Stripe A");
    a.type = 11;
    a.block_size = 65536;
    a.n = 2;
    a.media_id[0] = 3;
    a.media_id[1] = 4;
    RaidSetInfo b = a;
    b.n = 1000;
    memset(b.name, 'x', sizeof b.name);
    const TreeInfo ti = {3, 1, 123456};
    return write("raid", &a, sizeof a) && write("raid_bad", &b, sizeof b) &&
                   write("tree_info", &ti, sizeof ti)
               ? 0
               : 1;
}
