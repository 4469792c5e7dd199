#include "engine/media/rawdisk/vx_log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>

namespace VX {

namespace {

// The holder outlives every static object: messages logged while the
// program exits still find it.
struct Holder {
    std::mutex mutex;
    std::shared_ptr<Logger> logger;
    bool installed = false;
};

Holder &holder() {
    static Holder *h = new Holder;
    return *h;
}

// Releases the logger at exit. Made on the first install, so it goes before
// anything that existed earlier and may still log while it is destroyed.
struct Releaser {
    ~Releaser() {
        std::shared_ptr<Logger> last;
        std::lock_guard<std::mutex> lock(holder().mutex);
        last.swap(holder().logger);
    }
};

std::shared_ptr<Logger> installed_logger(bool *installed) {
    std::lock_guard<std::mutex> lock(holder().mutex);
    *installed = holder().installed;
    return holder().logger;
}

std::atomic<int32_t> g_level{4};
std::mutex g_stdout_mutex;

void write_default(int32_t level, const char *format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char head[32];
    int head_len = snprintf(head, sizeof head, "[%d] ", int(level));
    int text_len = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (text_len < 0) return;
    std::string line(head, size_t(head_len));
    line.resize(size_t(head_len) + size_t(text_len) + 1);
    vsnprintf(line.data() + head_len, size_t(text_len) + 1, format, args);
    line.back() = '\n';
    // One whole line at a time: lines of different threads never mix.
    std::lock_guard<std::mutex> lock(g_stdout_mutex);
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
}

}  // namespace

void setLogger(std::shared_ptr<Logger> logger) {
    if (!logger) throw std::runtime_error("init null logger!");
    static Releaser releaser;
    std::shared_ptr<Logger> old;
    {
        std::lock_guard<std::mutex> lock(holder().mutex);
        old = std::move(holder().logger);
        holder().logger = std::move(logger);
        holder().installed = true;
    }
}

int32_t logLevel() { return g_level.load(); }

void setLogLevel(int32_t level) {
    g_level.store(level);
    bool installed;
    if (auto logger = installed_logger(&installed)) logger->setLevel(level);
}

void log(int32_t level, const char *format, ...) {
    if (level > g_level.load()) return;
    bool installed;
    std::shared_ptr<Logger> logger = installed_logger(&installed);
    // Once a program has its own logger, standard output belongs to it:
    // a message after the logger is gone (at exit) is dropped.
    if (!logger && installed) return;
    va_list args;
    va_start(args, format);
    if (logger) {
        logger->log(level, format, args);
    } else {
        write_default(level, format, args);
    }
    va_end(args);
}

}  // namespace VX
