// Writes seed containers with the project's writer: make_seeds FOLDER.
// A plain and a gzip container with a member, a folder and a nested file.
#include "engine/foundation/file/file.h"
#include "engine/foundation/filearch/filearch.h"
#include "engine/foundation/membuf/membuf.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace {

// Each writing step runs only while rc is 0, so the first failure skips the steps after it.
bool write_container(const std::string &path, uint32_t type, const std::string &base) {
    FileArchWriter *w = filearch_new(path.c_str(), base.c_str());
    if (!w) return false;
    MemBuf *info = membuf_new();
    membuf_append(info, "scan list", 9);
    int rc = filearch_write_header(w, type, "SK3scan");
    if (rc == 0) rc = filearch_add_data(w, "ScanInfoList", info);
    if (rc == 0) rc = filearch_add_dir_in_base(w, "Scan.01", 1);
    // Finishing runs even after a failed step, and it can only turn rc into -1, so its success
    // never hides an earlier error.
    if (filearch_finish(w) != 0) rc = -1;
    filearch_free(&w);
    membuf_free(info);
    return rc == 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    const std::string out = argv[1];
    const std::string base = out + "/.base";
    mkdir(base.c_str(), 0700);
    mkdir((base + "/Scan.01").c_str(), 0700);
    FILE *f = fopen((base + "/Scan.01/keys").c_str(), "wb");
    if (!f) return 1;
    fputs("0123456789abcdef", f);
    fclose(f);
    // If the plain container fails, && skips the gzip one, but the source tree below is still
    // removed.
    bool ok = write_container(out + "/plain.skscan", FILE_TYPE_STDIO, base) &&
              write_container(out + "/gzip.skscan", FILE_TYPE_GZIP, base);
    // rmdir takes only empty folders, so removal goes from the inside out: keys, Scan.01, then the
    // base.
    remove((base + "/Scan.01/keys").c_str());
    rmdir((base + "/Scan.01").c_str());
    rmdir(base.c_str());
    return ok ? 0 : 1;
}
