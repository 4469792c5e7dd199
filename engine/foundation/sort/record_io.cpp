#include "engine/foundation/sort/record_io.h"

#include "engine/foundation/file/file.h"

#include <algorithm>

int64_t record_read_fill(File *f, char *buf, int64_t length) {
    constexpr int64_t kMaxTransfer = 1 << 30;
    int64_t done = 0;
    while (done < length) {
        const int64_t piece = std::min(length - done, kMaxTransfer);
        const int32_t n = file_read(f, buf + done, int32_t(piece));
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

int record_write_all(File *f, const char *data, int64_t length) {
    constexpr int64_t kMaxTransfer = 1 << 30;
    while (length > 0) {
        const int64_t piece = std::min(length, kMaxTransfer);
        if (file_write_full(f, data, int32_t(piece)) != 0) return -1;
        data += piece;
        length -= piece;
    }
    return 0;
}
