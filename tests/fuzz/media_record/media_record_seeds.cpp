// Writes device records the way the backend sends them, each followed by
// two clone-target records.
#include "engine/include/clone_target_info.h"
#include "engine/include/dev_info.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Builds three sample records, a partitioned drive, a disk image and a plain file, and writes each
// to its own file in the directory given as the argument. One DevInfo is cleared and refilled for
// each sample, and the clone-target answers appended to it take their ids from that record. The
// structs go out as raw memory, so the files fit only the struct layout this program was built
// with.
void text(char *field, size_t n, const char *s) {
    std::snprintf(field, n, "%s", s);
}

void write(const std::string &path, const DevInfo &r) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(&r, sizeof r, 1, f);
    CloneTargetInfo t[2] = {};
    t[0].media_id = r.media_id;
    t[0].usability = kCloneTargetFine;
    // A record with no volumes filled in gives id 0 here, as file.bin does; drive.bin gives 6.
    t[1].media_id = r.vol_info[0].media_id;
    t[1].usability = kCloneTargetWarn;
    text(t[1].message, sizeof t[1].message, "Same drive as the source");
    std::fwrite(t, sizeof t, 1, f);
    std::fclose(f);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    const std::string dir = argv[1];
    auto r = std::make_unique<DevInfo>();

    // The whole struct is written out, so fields left unset below must already be zero.
    std::memset(r.get(), 0, sizeof *r);
    text(r->name, sizeof r->name, "Generic Flash Disk Media");
    text(r->dev, sizeof r->dev, "/dev/sdb");
    text(r->bus, sizeof r->bus, "USB");
    text(r->location, sizeof r->location, "External");
    text(r->serial, sizeof r->serial, "0123456789");
    r->stop = r->size = 8000000000;
    r->media_id = 5;
    r->content_type = 2;
    r->n_volumes = 2;
    for (int i = 0; i < 2; i++) {
        VolInfo &v = r->vol_info[i];
        text(v.name, sizeof v.name, i ? "sdb2" : "sdb1");
        text(v.dev, sizeof v.dev, i ? "/dev/sdb2" : "/dev/sdb1");
        std::snprintf(reinterpret_cast<char *>(v.hfs_name), sizeof v.hfs_name, "Volume %d", i);
        v.os = 1;
        v.media_id = 6 + i;
        v.fs_type = i ? 81 : 67;
        // The volumes meet at 4000000000 and together fill the 8000000000-byte drive; the LL
        // suffix keeps the product in 64 bits.
        v.start = i * 4000000000LL;
        v.stop = v.start + 4000000000LL;
        v.size = 4000000000LL;
    }
    write(dir + "/drive.bin", *r);

    std::memset(r.get(), 0, sizeof *r);
    text(r->name, sizeof r->name, "loop0");
    text(r->dev, sizeof r->dev, "/dev/loop0");
    text(r->bus, sizeof r->bus, "Disk Image");
    text(r->location, sizeof r->location, "Internal");
    text(r->virtual_path, sizeof r->virtual_path, "/tmp/card.img");
    r->stop = r->size = 64 << 20;
    r->media_id = 9;
    r->content_type = 4;
    r->fs_type = 68;
    r->n_volumes = 1;
    text(r->vol_info[0].dev, sizeof r->vol_info[0].dev, "/dev/loop0");
    r->vol_info[0].media_id = 10;
    write(dir + "/image.bin", *r);

    // Without this, the image's virtual path and its one volume would carry over into the file
    // record.
    std::memset(r.get(), 0, sizeof *r);
    text(r->name, sizeof r->name, "dump.bin");
    text(r->file, sizeof r->file, "/tmp/dump.bin");
    text(r->location, sizeof r->location, "File");
    r->stop = r->size = 1 << 20;
    r->media_id = 12;
    r->content_type = 5;
    write(dir + "/file.bin", *r);
    return 0;
}
