// The mount table as the volumes code reads it from /proc/self/mountinfo,
// whose mount points users name. The input is read as a table: every record
// holds NUL-ended texts, one per well-formed line at most. Then a line the
// kernel would write for a mount point, source and options made of the
// input (space, tab, line feed and backslash as \ooo) must read back as
// those names and flags.
#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/fuzz/support/scratch_dir.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string kernel_escape(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            char b[5];
            std::snprintf(b, sizeof b, "\\%03o", c);
            out += b;
        } else {
            out += char(c);
        }
    }
    return out;
}

bool ended(const char *field, size_t size) { return memchr(field, 0, size) != nullptr; }

void put(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

MemBuf *table_of(const std::string &path, const std::string &text) {
    put(path, text);
    MemBuf *mb = membuf_new();
    if (fs_mount_table(mb) != 0) abort();
    return mb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = fuzz_scratch_dir("mountinfo") + "/mountinfo";
    static const bool set = (fs_set_mountinfo_path(path.c_str()), true);
    (void)set;
    if (size > (64u << 10)) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);

    MemBuf *mb = table_of(path, text);
    const size_t lines = size_t(std::count(text.begin(), text.end(), '\n')) + 1;
    if (size_t(mb->count) > lines) abort();
    for (int32_t i = 0; i < mb->count; i++) {
        const auto *r = reinterpret_cast<const MountRecord *>(mb->data) + i;
        if (!ended(r->fs_type, sizeof r->fs_type) || !ended(r->mount_point, sizeof r->mount_point) ||
            !ended(r->device, sizeof r->device))
            abort();
    }
    membuf_free(mb);

    // One line the kernel would write. No NUL can be in a name.
    std::string name = text.substr(size ? 1 : 0);
    name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
    if (name.size() > 1000) name.resize(1000);
    const std::string mp = "/" + name;
    const std::string source = "src" + std::string(name.rbegin(), name.rend());
    const uint8_t pick = size ? data[0] : 0;
    std::string opts = pick & 1 ? "ro" : "rw";
    if (pick & 2) opts += ",nosuid";
    if (pick & 4) opts += ",x-gvfs-hide";
    std::string super = pick & 8 ? "ro" : "rw";
    if (pick & 16) super += ",x-gvfs-hide";
    const std::string optional = pick & 32 ? " shared:1 master:2" : "";
    const std::string line = "36 35 0:42 / " + kernel_escape(mp) + " " + opts + optional +
                             " - fuse.x " + kernel_escape(source) + " " + super + "\n";
    mb = table_of(path, line);
    if (mb->count != 1) abort();
    const auto *r = reinterpret_cast<const MountRecord *>(mb->data);
    if (mp != r->mount_point || source != r->device || strcmp(r->fs_type, "fuse.x") != 0 ||
        r->dev_major != 0 || r->dev_minor != 42)
        abort();
    if (((pick & 1) || (pick & 8)) && !(r->flags & FS_FLAG_RDONLY)) abort();
    if ((pick & 2) && !(r->flags & FS_FLAG_NOSUID)) abort();
    if (bool(pick & 20) != bool(r->flags & FS_FLAG_HIDDEN)) abort();
    membuf_free(mb);
    return 0;
}
