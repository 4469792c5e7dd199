// Saved scans come from users' disks: every reader of the keyed archive is
// driven by names and blocks taken from the input itself.
#include "engine/foundation/archive/archive.h"

#include "engine/foundation/file/file.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/fuzz/support/scratch_dir.h"

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMaxDepth = 8;
constexpr size_t kMaxNames = 256;
// Blocks opened per input: keeps one input's work linear in its size.
constexpr int kMaxBlockOpens = 128;

// The input lives in a memory file opened by path, as a saved scan is.
struct Input {
    int fd = -1;
    char path[64] = {};
    std::string base;  // folder that reopened file states resolve in
};

Input &input() {
    static Input in = [] {
        Input i;
        i.fd = memfd_create("fuzz_archive", 0);
        if (i.fd < 0) abort();
        snprintf(i.path, sizeof i.path, "/proc/self/fd/%d", i.fd);
        i.base = fuzz_scratch_dir("fuzz_archive");
        return i;
    }();
    return in;
}

// Reopened file states may create files in the base folder.
void empty_base(const std::string &base) {
    DIR *d = opendir(base.c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

void read_items(Archive *a, const std::vector<std::string> &names, int level) {
    int kind = level;
    for (const std::string &n : names) {
        const char *name = n.c_str();
        int8_t c;
        int16_t h;
        int32_t l;
        int64_t q;
        float f;
        double d;
        const char *text;
        const void *data;
        int32_t length;
        uint8_t buf[24];
        switch (kind++ % 11) {
            case 0:
                unarchive_char(a, name, &c);
                break;
            case 1:
                unarchive_short(a, name, &h);
                break;
            case 2:
                unarchive_int(a, name, &l);
                break;
            case 3:
                unarchive_long(a, name, &q);
                break;
            case 4:
                unarchive_float(a, name, &f);
                break;
            case 5:
                unarchive_double(a, name, &d);
                break;
            case 6:
                // A NUL always follows the text in the scratch buffer.
                if (unarchive_string(a, name) == 0 &&
                    strnlen(a->scratch->data, size_t(a->scratch->capacity)) ==
                        size_t(a->scratch->capacity))
                    abort();
                break;
            case 7:
                unarchive_bytes(a, name);
                break;
            case 8:
                if (unarchive_string_ref(a, name, &text, &length) == 0 && text[length] != 0)
                    abort();
                break;
            case 9:
                if (unarchive_bytes_ref(a, name, &data, &length) == 0 && length > 0)
                    (void)static_cast<const volatile uint8_t *>(data)[length - 1];
                break;
            default:
                unarchive_bytes_copy(a, name, buf, int32_t(sizeof buf));
                break;
        }
        unarchive_peek_name(a);
    }
}

// Opens every block the table names at the next depth, reads inside it and
// goes deeper; starts and ends always come in pairs.
void walk(Archive *a, const std::vector<std::string> &names, int level, int &opens) {
    read_items(a, names, level);
    if (level >= kMaxDepth || !a->blocks) return;
    std::vector<std::string> blocks;
    const auto *e = reinterpret_cast<const ArchiveBlockEntry *>(a->blocks->data);
    for (int32_t i = 0; i < a->blocks->count; i++)
        if (e[i].depth == level + 1)
            blocks.emplace_back(e[i].name, strnlen(e[i].name, sizeof e[i].name));
    for (const std::string &b : blocks) {
        if (opens++ >= kMaxBlockOpens) return;
        if (archive_start_block(a, b.c_str(), 1) == 0) walk(a, names, level + 1, opens);
        archive_end_block(a, b.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input &in = input();
    if (ftruncate(in.fd, 0) != 0 || pwrite(in.fd, data, size, 0) != ssize_t(size)) abort();

    if (Archive *a = archive_new(in.path, 1, 0)) {
        std::vector<std::string> names;
        const auto *items = reinterpret_cast<const ArchiveItem *>(a->items->data);
        for (int32_t i = 0; i < a->items->count && names.size() < kMaxNames; i++)
            names.emplace_back(items[i].name);
        int opens = 0;
        walk(a, names, 0, opens);
        File *f = nullptr;
        unarchive_file_state(a, "", &f, in.base.c_str());
        file_free(&f);
        archive_free(&a);
        empty_base(in.base);
    }
    MemBuf *items = archive_read_items(in.path);
    membuf_destroy(&items);
    return 0;
}
