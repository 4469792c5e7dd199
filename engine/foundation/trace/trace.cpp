#include "engine/foundation/trace/trace.h"

#include "engine/foundation/globals/be_globals.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

DebugSettings debug_block{};

struct TraceState {
    FILE *stream = nullptr;
    bool header_written = false;
    int32_t records = 0;
};
TraceState trace_state;
std::mutex trace_mutex;  // records from several threads must not interleave

struct CheckpointState {
    FILE *stream = nullptr;
    int mode = 0;
    char path[1024] = "";
    int mismatches = 0;
};
CheckpointState checkpoint_state;
std::mutex checkpoint_mutex;

std::atomic<int32_t> copy_size{65536};
std::atomic<int32_t> sort_size{65536};

void put_u16(FILE *f, uint32_t v) {
    unsigned char b[2] = {uint8_t(v), uint8_t(v >> 8)};
    fwrite(b, 1, 2, f);
}

void put_u32(FILE *f, uint32_t v) {
    unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    fwrite(b, 1, 4, f);
}

void put_u64(FILE *f, uint64_t v) {
    put_u32(f, uint32_t(v));
    put_u32(f, uint32_t(v >> 32));
}

constexpr int kStackDepth = 8;

// The return addresses of the frames that called trace_record, nearest first.
struct Stack {
    void *frames[kStackDepth + 1] = {};
    int n = 0;
};

void put_stack(FILE *f, const Stack *stack) {
    fputc('T', f);
    fputc(kStackDepth, f);
    for (int i = 1; i <= kStackDepth; i++) {
        put_u64(f, stack && i < stack->n ? uint64_t(uintptr_t(stack->frames[i])) : 0);
    }
}

void write_record(FILE *f, unsigned event, const char *types, const Stack *stack, va_list ap) {
    fputc('t', f);
    put_u16(f, event);
    for (const char *t = types ? types : ""; *t; t++) {
        fputc(*t, f);
        switch (*t) {
            case 'n':
                put_u32(f, uint32_t(va_arg(ap, int)));
                break;
            case 'E':
                put_u32(f, uint32_t(va_arg(ap, int)));
                put_stack(f, stack);
                break;
            case 'q':
                put_u64(f, uint64_t(va_arg(ap, int64_t)));
                break;
            case 's': {
                const char *s = va_arg(ap, const char *);
                if (!s) s = "";
                fwrite(s, 1, strlen(s) + 1, f);
                break;
            }
            case 'p': {
                const unsigned char *p = va_arg(ap, const unsigned char *);
                static const unsigned char empty[1] = {0};
                if (!p) p = empty;
                fwrite(p, 1, size_t(p[0]) + 1, f);
                break;
            }
            default:
                break;
        }
    }
}

void write_header_record(FILE *f, ...) {
    va_list ap;
    va_start(ap, f);
    write_record(f, 0, "s", nullptr, ap);
    va_end(ap);
}

// Counts a record; closes the file when records_per_file is reached.
void count_record(TraceState &t) {
    int32_t per_file = debug_block.records_per_file;
    if (per_file == 0) return;
    if (++t.records >= per_file) {
        t.records = 0;
        fclose(t.stream);
        t.stream = nullptr;
    }
}

}  // namespace

DebugSettings *debug_settings() { return &debug_block; }

void trace_record(unsigned event, const char *types, ...) {
    if (debug_block.values[0] == 0) return;
    Stack stack;
    if (types && strchr(types, 'E')) stack.n = backtrace(stack.frames, kStackDepth + 1);
    std::lock_guard<std::mutex> lock(trace_mutex);
    TraceState &t = trace_state;
    if (!t.stream) {
        t.stream = fopen(debug_block.trace_path, t.header_written ? "a+be" : "w+be");
        if (!t.stream) return;
    }
    if (!t.header_written) {
        t.header_written = true;
        time_t now = time(nullptr);
        char when[32] = "";
        if (!ctime_r(&now, when)) when[0] = 0;
        when[strcspn(when, "\n")] = 0;
        char text[48];
        snprintf(text, sizeof text, "1.0 %s", when);
        write_header_record(t.stream, static_cast<const char *>(text));
        count_record(t);
        if (!t.stream) {
            t.stream = fopen(debug_block.trace_path, "a+be");
            if (!t.stream) return;
        }
    }
    va_list ap;
    va_start(ap, types);
    write_record(t.stream, event, types, &stack, ap);
    va_end(ap);
    count_record(t);
}

void trace_close() {
    std::lock_guard<std::mutex> lock(trace_mutex);
    if (trace_state.stream) {
        fclose(trace_state.stream);
        trace_state.stream = nullptr;
    }
}

void trace_version(char *dest) {
    if (dest) std::memcpy(dest, "1.0", 4);
}

int debug_flag(unsigned n) { return n < 32 ? int((debug_block.flags >> n) & 1u) : 0; }

int32_t debug_value(int i) { return i >= 0 && i < 4 ? debug_block.values[i] : 0; }

const char *debug_text(int flag) { return flag ? "" : debug_block.text; }

const unsigned char *debug_text_counted(int flag) {
    static unsigned char counted[kDebugTextSize];
    size_t n = flag ? 0 : strnlen(debug_block.text, kDebugTextSize - 1);
    counted[0] = uint8_t(n);
    std::memcpy(counted + 1, debug_block.text, n);
    return counted;
}

int32_t debug_extra() { return debug_block.extra; }

int checkpoint_open(const char *name, int mode) {
    std::lock_guard<std::mutex> lock(checkpoint_mutex);
    CheckpointState &c = checkpoint_state;
    if (mode == kCheckpointClose) {
        if (c.stream) fclose(c.stream);
        c.stream = nullptr;
        c.mode = 0;
        c.mismatches = 0;
        return 0;
    }
    if (mode != kCheckpointGenerate && mode != kCheckpointCheck) return -1;
    if (c.stream) return 0;
    c.mismatches = 0;
    if (!name) name = "";
    // Relative names belong to the workspace, never to whatever folder the
    // process happens to run in.
    if (strchr(name, '/')) {
        snprintf(c.path, sizeof c.path, "%s", name);
    } else {
        snprintf(c.path, sizeof c.path, "%s/%s/%s", be_workspace_location(), be_workspace_name(),
                 name);
    }
    int fd;
    if (mode == kCheckpointGenerate) {
        fd = open(c.path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd >= 0 && fchown(fd, be_real_uid(), be_real_gid()) != 0) {
            // Without root rights the file is ours already.
        }
    } else {
        fd = open(c.path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    }
    if (fd < 0) return -1;
    c.stream = fdopen(fd, mode == kCheckpointGenerate ? "w" : "r");
    if (!c.stream) {
        close(fd);
        return -1;
    }
    c.mode = mode;
    return 0;
}

void checkpoint_record(uint8_t code, uint32_t value) {
    std::lock_guard<std::mutex> lock(checkpoint_mutex);
    CheckpointState &c = checkpoint_state;
    if (!c.stream) return;
    unsigned char rec[8] = {code, 0, 0, 0, uint8_t(value >> 24), uint8_t(value >> 16),
                            uint8_t(value >> 8), uint8_t(value)};
    if (c.mode == kCheckpointGenerate) {
        fwrite(rec, 1, sizeof rec, c.stream);
        return;
    }
    unsigned char got[8];
    // A check stream that ends early differs from this run as well.
    if (fread(got, 1, sizeof got, c.stream) != sizeof got || got[0] != rec[0] ||
        std::memcmp(got + 4, rec + 4, 4) != 0) {
        c.mismatches++;
    }
}

int checkpoint_mismatches() {
    std::lock_guard<std::mutex> lock(checkpoint_mutex);
    return checkpoint_state.mismatches;
}

int32_t get_copy_size() { return copy_size.load(std::memory_order_relaxed); }
void set_copy_size(int32_t size) { copy_size.store(size, std::memory_order_relaxed); }
int32_t get_sort_size() { return sort_size.load(std::memory_order_relaxed); }
void set_sort_size(int32_t size) { sort_size.store(size, std::memory_order_relaxed); }
