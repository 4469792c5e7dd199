#include "engine/foundation/fsutil/copy.h"

#include "engine/foundation/file/file.h"
#include "engine/foundation/fsutil/dirs.h"
#include "engine/foundation/fsutil/sizes.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/trace/trace.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace {

int32_t piece_size() {
    int32_t n = get_copy_size();
    return n > 0 ? n : 1 << 20;
}

// The destination opened without truncation; truncated (unless appending)
// only once it is known not to be the source itself, reached by another
// name or a link: truncating that would empty the source. NULL (result -1)
// when it cannot be opened or is the source.
File *open_destination(File *in, const char *destination, bool append, uint32_t type) {
    File *out = file_open(destination, "a", type);
    if (!out) return nullptr;
    struct stat a, b;
    if (fstat(file_fileno(in), &a) != 0 || fstat(file_fileno(out), &b) != 0 ||
        (a.st_dev == b.st_dev && a.st_ino == b.st_ino)) {
        log_printf("Can't copy %s onto itself", destination);
        file_free(&out);
        return nullptr;
    }
    if (!append && S_ISREG(b.st_mode) && file_truncate(out, 0) != 0) file_free(&out);
    return out;
}

}  // namespace

int copy_file_ex(const char *source, const char *destination, int make_parents,
                 copy_progress_fn progress, void *data, int append) {
    File *in = file_open(source, "r", FILE_TYPE_STDIO);
    if (!in) return -4;
    if (make_parents) {
        int r = make_dirs(destination, 1);
        if (r != 0) {
            file_free(&in);
            return r;
        }
    }
    const int32_t size = piece_size();
    char *buf = static_cast<char *>(malloc(size_t(size)));
    if (!buf) {
        file_free(&in);
        return -10;
    }
    File *out = open_destination(in, destination, append != 0, FILE_TYPE_STDIO);
    int result = 0;
    if (!out) {
        result = -1;
    } else {
        int64_t total = progress ? path_size(source) : 0;
        if (total <= 0) progress = nullptr;
        if (progress) result = progress(data, 0, 0);
        int64_t done = 0;
        int32_t last_percent = 0;
        while (result == 0) {
            int32_t n = file_read(in, buf, size);
            if (n == 0) break;
            // A failed read is a failed copy, never a complete one.
            if (n < 0) {
                result = -34;
                break;
            }
            if (file_write(out, buf, n) != n) {
                result = -3;
                break;
            }
            done += n;
            if (progress) {
                int32_t percent = int32_t(done * 100 / total);
                if (percent != last_percent) {
                    last_percent = percent;
                    result = progress(data, percent, done * 100 % total);
                }
            }
        }
        if (result == 0 && file_flush(out) != 0) result = -3;
    }
    file_free(&out);
    file_free(&in);
    free(buf);
    return result;
}

int copy_file(const char *source, const char *destination, int make_parents, int append) {
    return copy_file_ex(source, destination, make_parents, nullptr, nullptr, append);
}

int copy_range(const char *source, const char *destination, int64_t start, int64_t end) {
    File *in = file_open(source, "r", FILE_TYPE_FD);
    if (!in) return -4;
    int r = make_dirs(destination, 1);
    if (r != 0) {
        file_free(&in);
        return r;
    }
    const int32_t size = piece_size();
    char *buf = static_cast<char *>(malloc(size_t(size)));
    if (!buf) {
        file_free(&in);
        return -10;
    }
    File *out = open_destination(in, destination, false, FILE_TYPE_FD);
    int result = out ? 0 : -1;
    if (out && start < end && file_seek(in, start, 0) != 0) result = -34;
    for (int64_t pos = start; result == 0 && pos < end;) {
        int32_t want = end - pos > size ? size : int32_t(end - pos);
        if (file_read(in, buf, want) != want) {
            result = -34;
            break;
        }
        if (file_write(out, buf, want) != want) {
            result = -3;
            break;
        }
        pos += want;
    }
    file_free(&out);
    file_free(&in);
    free(buf);
    return result;
}

int file_compare(const char *a, const char *b) {
    File *fa = file_open(a, "r", FILE_TYPE_FD);
    File *fb = fa ? file_open(b, "r", FILE_TYPE_FD) : nullptr;
    if (!fa || !fb) {
        file_free(&fa);
        return -1;
    }
    const int32_t size = piece_size();
    char *ba = static_cast<char *>(malloc(size_t(size)));
    char *bb = static_cast<char *>(malloc(size_t(size)));
    int result = 0;
    if (!ba || !bb) {
        result = -10;
    } else {
        for (;;) {
            int32_t na = file_read(fa, ba, size), nb = file_read(fb, bb, size);
            if (na < 0 || nb < 0 || na != nb || memcmp(ba, bb, size_t(na)) != 0) {
                result = -1;
                break;
            }
            if (na == 0) break;
        }
    }
    free(ba);
    free(bb);
    file_free(&fa);
    file_free(&fb);
    return result;
}
