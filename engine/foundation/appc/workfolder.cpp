// The work folder and its sixteen numbered scratch files.
#include "engine/foundation/appc/appc.h"

#include "engine/foundation/fsutil/dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kScratchFiles = 16;

// The "." lets paths be formed before ws_set_base has run. The array sizes are the limits copy_cut
// cuts to: a sub-folder name keeps at most 31 characters.
struct WorkFolder {
    char base[1024] = ".";
    char subdir[32] = "";
    char start_dir[1024] = "";
    bool started = false;
};

WorkFolder &wf() {
    static WorkFolder w;
    return w;
}

void copy_cut(char *dst, size_t size, const char *src) {
    snprintf(dst, size, "%s", src ? src : "");
}

}  // namespace

int ws_set_base(const char *path) {
    WorkFolder &w = wf();
    // Taken once, before the first folder is made. Later calls leave it alone, also when getcwd
    // failed and the text stayed empty.
    if (!w.started) {
        if (!getcwd(w.start_dir, sizeof w.start_dir)) w.start_dir[0] = 0;
        w.started = true;
    }
    copy_cut(w.base, sizeof w.base, path);
    return make_dirs(w.base, 0);
}

int ws_set_subdir(const char *name) {
    WorkFolder &w = wf();
    copy_cut(w.subdir, sizeof w.subdir, name);
    if (!w.subdir[0]) return 0;
    // The folder is made below the base of this moment. ws_set_base does not make it again under a
    // new base, so the base has to be set first.
    const std::string path = std::string(w.base) + "/" + w.subdir;
    return make_dirs(path.c_str(), 0);
}

void ws_base_path(char *buffer, size_t size) { copy_cut(buffer, size, wf().base); }

const char *ws_start_dir() { return wf().start_dir; }

void ws_file_path(const char *name, char *buffer, size_t size) {
    const WorkFolder &w = wf();
    if (!name) name = "";
    // With base "/w" and sub-folder "s", "a" gives "/w/s/a" but "x/a" gives "/w/x/a".
    if (w.subdir[0] && !strchr(name, '/'))
        snprintf(buffer, size, "%s/%s/%s", w.base, w.subdir, name);
    else
        snprintf(buffer, size, "%s/%s", w.base, name);
}

int ws_tmp_path(int index, char *buffer, size_t size) {
    if (index < 0 || index >= kScratchFiles) {
        if (size) buffer[0] = 0;
        return -1;
    }
    char name[16];
    snprintf(name, sizeof name, "tmp.%d", index);
    // The path follows the current sub-folder, so after ws_set_subdir the same index names another
    // file.
    ws_file_path(name, buffer, size);
    return 0;
}

int make_file_dirs(const char *file_path) { return make_dirs(file_path, 1); }

int ws_unlink_tmp(int index) {
    if (index < 0 || index >= kScratchFiles) return 0;
    // Room for the longest base (1023) and sub-folder (31) with their slashes, which leaves 991
    // characters for the name.
    char path[2048];
    ws_tmp_path(index, path, sizeof path);
    return unlink(path) == 0 ? 0 : -1;
}

int ws_unlink_file(const char *name) {
    char path[2048];
    ws_file_path(name, path, sizeof path);
    return unlink(path) == 0 ? 0 : -1;
}

int ws_rename_tmp(int index, const char *name) {
    // ws_tmp_path would only empty the path for such an index, so it is turned away before any
    // rename is tried.
    if (index < 0 || index >= kScratchFiles) return -1;
    char from[2048], to[2048];
    ws_tmp_path(index, from, sizeof from);
    ws_file_path(name, to, sizeof to);
    return file_rename(from, to);
}

int ws_rename_file(const char *old_name, const char *new_name) {
    char from[2048], to[2048];
    ws_file_path(old_name, from, sizeof from);
    ws_file_path(new_name, to, sizeof to);
    return file_rename(from, to);
}

int64_t ws_file_size(const char *name) {
    char path[2048];
    ws_file_path(name, path, sizeof path);
    struct stat st;
    // An empty file also gives 0, so the result does not tell whether the file exists.
    return stat(path, &st) == 0 ? int64_t(st.st_size) : 0;
}

int file_rename(const char *from, const char *to) {
    if (!from || !to) return -1;
    // An existing file at the target is replaced; a move to another file system fails with -1.
    return rename(from, to) == 0 ? 0 : -1;
}
