// Writes seed archives with the project's writer: make_seeds FOLDER.
// Every item type, nested blocks, a saved file state, an archive without
// blocks and one whose trailer is cut off (read in cursor mode).
#include "engine/foundation/archive/archive.h"

#include "engine/foundation/file/file.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

bool write_scan(const std::string &path) {
    Archive *a = archive_new(path.c_str(), 0, 0);
    if (!a) return false;
    int rc = archive_start_block(a, "scx", 1);
    rc |= archive_int(a, "compat_version", 4);
    rc |= archive_char(a, "flags", -3);
    rc |= archive_short(a, "kind", 700);
    rc |= archive_start_block(a, "media", 1);
    rc |= archive_long(a, "media_id", 7);
    rc |= archive_string(a, "name", "disk0");
    const unsigned char sig[] = {0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 'J', 'F', 'I', 'F'};
    rc |= archive_bytes(a, "signature", sig, sizeof sig);
    rc |= archive_start_block(a, "extent", 2);
    rc |= archive_long(a, "start", 4096);
    rc |= archive_long(a, "length", 1 << 20);
    rc |= archive_end_block(a, "extent");
    rc |= archive_end_block(a, "media");
    rc |= archive_float(a, "progress", 0.5f);
    rc |= archive_double(a, "rate", 12.25);
    rc |= archive_string(a, "empty", nullptr);
    rc |= archive_bytes(a, "none", nullptr, 0);
    rc |= archive_end_block(a, "scx");
    archive_free(&a);
    return rc == 0;
}

// A File open in a folder, saved relative to it: the reader reopens only
// names below its base.
bool write_file_state(const std::string &path, const std::string &folder) {
    const std::string data = folder + "/data.bin";
    File *f = file_open(data.c_str(), "w", FILE_TYPE_STDIO);
    if (!f) return false;
    Archive *a = archive_new(path.c_str(), 0, 0);
    int rc = a ? archive_file_state(a, "", f, folder.c_str()) : -1;
    archive_free(&a);
    file_free(&f);
    unlink(data.c_str());
    a = archive_new((path + "-none").c_str(), 0, 0);
    rc |= a ? archive_file_state(a, "", nullptr, folder.c_str()) : -1;
    archive_free(&a);
    return rc == 0;
}

bool write_flat(const std::string &path) {
    Archive *a = archive_new(path.c_str(), 0, 0);
    if (!a) return false;
    int rc = archive_int(a, "a", 1);
    rc |= archive_int(a, "a", 2);
    rc |= archive_string(a, "b", "twice");
    archive_free(&a);
    return rc == 0;
}

// The writer's archive without its trailer.
bool write_cut(const std::string &path) {
    if (!write_scan(path)) return false;
    FILE *f = fopen(path.c_str(), "r+");
    if (!f || fseek(f, 0, SEEK_END) != 0) return false;
    const long size = ftell(f);
    fclose(f);
    return size > long(sizeof(ArchiveTrailer)) &&
           truncate(path.c_str(), size - long(sizeof(ArchiveTrailer))) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const bool ok = write_scan(dir + "/scan") && write_file_state(dir + "/file_state", dir) &&
                    write_flat(dir + "/flat") && write_cut(dir + "/cut");
    if (!ok) fprintf(stderr, "%s: could not write the seeds in %s\n", argv[0], dir.c_str());
    return ok ? 0 : 1;
}
