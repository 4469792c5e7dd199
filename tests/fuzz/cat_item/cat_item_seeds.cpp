// Writes child listings of folders and files, with names at their field's
// edges, and one search result.
#include "engine/include/node_info.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// A path that cannot be opened is skipped without a report, so main still returns 0 with that seed
// absent.
static void write(const std::string &path, const void *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(data, 1, size, f);
    fclose(f);
}

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    std::vector<NodeInfo> recs(3);
    memset(recs.data(), 0, recs.size() * sizeof(NodeInfo));
    for (size_t i = 0; i < recs.size(); i++) {
        recs[i].keyref = int64_t(100 + i);
        recs[i].parent_keyref = -2;
        recs[i].n_dextents = int32_t(i + 1);
        recs[i].n_rextents = 2;
        recs[i].dsize = 4096;
        recs[i].modified_date = 1700000000;
        recs[i].type_code = 0x54455854;
    }
    recs[0].flags = NI_FOLDER;
    recs[0].n_children = 5;
    strcpy(recs[0].name, " Folder\n");
    // Fills the whole field and leaves no terminator, so a reader has to stop at the field's size.
    memset(recs[1].name, 'n', sizeof recs[1].name);
    strcpy(recs[2].name, "caf\xc3\xa9.jpg");
    const std::string dir = argv[1];
    write(dir + "/listing", recs.data(), recs.size() * sizeof(NodeInfo));
    // One whole record, then 100 bytes of the second, so a loader has to drop the incomplete tail.
    write(dir + "/partial", recs.data(), sizeof(NodeInfo) + 100);
    // Bytes after the copied record stay 'p' with no NUL, so text there runs unterminated to the
    // end.
    std::vector<char> sr(640, 'p');
    memcpy(sr.data(), &recs[2], sizeof(NodeInfo));
    write(dir + "/search_result", sr.data(), sr.size());
    return 0;
}
