#include "engine/foundation/containers/msgring.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

struct Ring {
    std::mutex mutex;
    char text[MSGRING_SIZE];
    int head = 0;  // oldest character
    int tail = 0;  // next write; head == tail: empty
};

Ring &ring() {
    static Ring r;
    return r;
}

}  // namespace

void msgring_printf(const char *format, ...) {
    char line[MSGRING_LINE];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof line - 1, format, ap);
    va_end(ap);
    if (n < 0) return;
    if (n > int(sizeof line) - 2) n = int(sizeof line) - 2;
    line[n++] = '\n';
    Ring &r = ring();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (int i = 0; i < n; ++i) {
        r.text[r.tail] = line[i];
        r.tail = (r.tail + 1) % MSGRING_SIZE;
        if (r.tail == r.head) r.head = (r.head + 1) % MSGRING_SIZE;
    }
}

void msgring_dump() {
    Ring &r = ring();
    // Under the mutex: a line written meanwhile would tear the dump.
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.head == r.tail) {
        fputs("--empty--\n", stdout);
    } else if (r.head < r.tail) {
        fwrite(r.text + r.head, 1, size_t(r.tail - r.head), stdout);
        fputc('\n', stdout);
    } else {
        fwrite(r.text + r.head, 1, size_t(MSGRING_SIZE - r.head), stdout);
        fwrite(r.text, 1, size_t(r.tail), stdout);
        fputc('\n', stdout);
    }
    fflush(stdout);
}
