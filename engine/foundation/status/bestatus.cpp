#include "engine/foundation/status/bestatus.h"

#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/log/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

BeStatus g_static_block;
BeStatus *g_block = &g_static_block;
int32_t g_string_fill = 0;
std::mutex g_text_mutex;

size_t page_rounded(size_t size) { return (size + 4095) & ~size_t(4095); }

void copy_field(char *field, size_t width, const char *text) {
    if (!text) text = "";
    size_t n = strnlen(text, width - 1);
    std::memcpy(field, text, n);
    field[n] = 0;
}

// The counter protocol: odd while the text changes, then the next even value.
void write_text(char *field, size_t width, const char *text) {
    std::lock_guard<std::mutex> lock(g_text_mutex);
    int32_t *cnt = &g_block->update_cnt;
    int32_t odd = __atomic_add_fetch(cnt, 1, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    copy_field(field, width, text);
    __atomic_store_n(cnt, (odd + 2) & ~1, __ATOMIC_RELEASE);
}

char *field_for(int selector, size_t *width) {
    BeStatus *b = g_block;
    switch (selector) {
        case 1: *width = sizeof b->minor_phase; return b->minor_phase;
        case 2: *width = sizeof b->msg; return b->msg;
        case 3: *width = sizeof b->summary_fmt; return b->summary_fmt;
        case -1: *width = sizeof b->progress_fmt; return b->progress_fmt;
        case -2: *width = sizeof b->progress1_fmt; return b->progress1_fmt;
        default: return nullptr;
    }
}

void vprintf_to(int selector, const char *fmt, va_list ap) {
    size_t width = 0;
    char *field = field_for(selector, &width);
    if (!field) return;
    char *text = nullptr;
    if (vasprintf(&text, fmt, ap) < 0) return;  // a failing format writes nothing
    write_text(field, width, text);
    std::free(text);
}

int open_shm(const char *name) {
    // A stale block of an earlier run (or one planted by someone else) goes;
    // ours is created exclusively so nobody else holds it open for writing.
    shm_unlink(name);
    int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 && fchown(fd, be_real_uid(), be_real_gid()) != 0 && geteuid() == 0) {
        std::fprintf(stderr, "shm fchown: %s\n", std::strerror(errno));
    }
    return fd;
}

// The entry equal to text in a table of names, else the first empty entry,
// which receives it; -1 when the table is full.
template <size_t N, size_t W>
int name_index(char (&table)[N][W], const char *text) {
    if (!text) text = "";
    int empty = -1;
    for (size_t i = 0; i < N; i++) {
        if (!table[i][0]) {
            if (empty < 0) empty = int(i);
        } else if (std::strncmp(table[i], text, W - 1) == 0) {
            return int(i);
        }
    }
    if (empty >= 0) copy_field(table[empty], W, text);
    return empty;
}

}  // namespace

BeStatus *bestatus() { return g_block; }

void bestatus_install(BeStatus *block) { g_block = block ? block : &g_static_block; }

void *shm_map(const char *name, size_t size) {
    size_t length = page_rounded(size);
    for (int attempt = 0; attempt < 2; attempt++) {
        int fd = open_shm(name);
        if (fd < 0) {
            std::fprintf(stderr, attempt ? "2nd shm_open: %s\n" : "shm_open: %s\n",
                         std::strerror(errno));
            return nullptr;
        }
        if (ftruncate(fd, off_t(length)) != 0) {
            std::fprintf(stderr, "ftruncate: %s\n", std::strerror(errno));
        }
        void *addr = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        int saved = errno;
        close(fd);
        if (addr != MAP_FAILED) return addr;
        std::fprintf(stderr, attempt ? "2nd mmap: %s\n" : "mmap: %s\n", std::strerror(saved));
        shm_unlink(name);
    }
    return nullptr;
}

void shm_unmap(void *addr, size_t size) {
    if (addr) munmap(addr, page_rounded(size));
}

int find_add_display_var(const char *name, int type_code, const char *group, const char *format,
                         void **out) {
    BeStatus *b = g_block;
    char key[48];
    copy_field(key, sizeof key, name);
    if (name && std::strlen(name) >= sizeof key) {
        log_printf("find_add_display_var: name \"%s\" truncated to \"%s\".", name, key);
    }
    *out = nullptr;
    auto value_of = [b](DisplayVar *dv) -> void * {
        if (dv->type_code < 0) return b->display_string_table + dv->u.str_index;
        return &dv->u;
    };
    int32_t used = b->max_display_vars;
    if (used < 0 || used > int32_t(kBeStatusMaxDisplayVars)) return -1;
    DisplayVar *free_slot = nullptr;
    for (int32_t i = 0; i < used; i++) {
        DisplayVar *dv = &b->display_var[i];
        if (!dv->name[0]) {
            if (!free_slot) free_slot = dv;
            continue;
        }
        if (std::strncmp(dv->name, key, sizeof key) == 0) {
            *out = value_of(dv);
            return 0;
        }
    }
    DisplayVar *slot = free_slot;
    if (!slot && used < int32_t(kBeStatusMaxDisplayVars)) {
        slot = &b->display_var[used];
        b->max_display_vars = used + 1;
    }
    if (!slot) return -1;

    int gi = name_index(b->display_group, group);
    int fi = name_index(b->display_format, format);
    if (gi < 0 || fi < 0) return -1;  // the slot stays empty for a later call
    slot->group_index = uint8_t(gi);
    slot->fmt_index = uint8_t(fi);
    if (type_code < 0) {
        int32_t n = -type_code;
        if (g_string_fill + n > int32_t(kBeStatusStringTableSize) - 1) return -1;
        slot->u.str_index = g_string_fill;
        g_string_fill += n;
    }
    slot->type_code = int16_t(type_code);
    copy_field(slot->name, sizeof slot->name, key);
    *out = value_of(slot);
    return 0;
}

int bestatus_generate_strings(const char *path) {
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    FILE *f = fdopen(fd, "a");
    if (!f) {
        close(fd);
        return -1;
    }
    const char *mark = std::getenv("STRTBL_DEBUG") ? "x" : "";
    BeStatus *b = g_block;
    int32_t used = b->max_display_vars;
    if (used > int32_t(kBeStatusMaxDisplayVars)) used = kBeStatusMaxDisplayVars;
    for (int32_t i = 0; i < used; i++) {
        const char *n = b->display_var[i].name;
        std::fprintf(f, "\"%s\" = \"%s%s\";\n", n, mark, n);
    }
    return std::fclose(f) == 0 ? 0 : -1;
}

void bestatus_clear() {
    std::lock_guard<std::mutex> lock(g_text_mutex);
    std::memset(static_cast<void *>(g_block), 0, sizeof(BeStatus));
    g_string_fill = 0;
}

void bestatus_set_progress_fmt(const char *t) { write_text(g_block->progress_fmt, 64, t); }
void bestatus_set_progress1_fmt(const char *t) { write_text(g_block->progress1_fmt, 64, t); }
void bestatus_set_summary_fmt(const char *t) { write_text(g_block->summary_fmt, 64, t); }
void bestatus_set_minor_phase(const char *t) { write_text(g_block->minor_phase, 512, t); }
void bestatus_set_msg(const char *t) { write_text(g_block->msg, 64, t); }

void bestatus_printf(int selector, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintf_to(selector, fmt, ap);
    va_end(ap);
}

#define BESTATUS_PRINTF_FORM(fn, selector)     \
    void fn(const char *fmt, ...) {            \
        va_list ap;                            \
        va_start(ap, fmt);                     \
        vprintf_to(selector, fmt, ap);         \
        va_end(ap);                            \
    }
BESTATUS_PRINTF_FORM(bestatus_printf_msg, 2)
BESTATUS_PRINTF_FORM(bestatus_printf_minor_phase, 1)
BESTATUS_PRINTF_FORM(bestatus_printf_progress_fmt, -1)
BESTATUS_PRINTF_FORM(bestatus_printf_summary_fmt, 3)
#undef BESTATUS_PRINTF_FORM

void bestatus_bump_update_cnt() {
    int32_t *cnt = &g_block->update_cnt;
    int32_t v = __atomic_load_n(cnt, __ATOMIC_RELAXED);
    __atomic_store_n(cnt, (v + 3) & ~1, __ATOMIC_RELEASE);
}

void bestatus_set_abort_flag() { __atomic_store_n(&g_block->abort_flag, 1, __ATOMIC_RELAXED); }

int bestatus_request_early_end() {
    if (!bestatus_can_early_end()) return -1;
    __atomic_store_n(&g_block->early_end_flag, 1, __ATOMIC_RELAXED);
    return 0;
}

int bestatus_request_suspend() {
    if (!bestatus_can_suspend()) return -1;
    __atomic_store_n(&g_block->suspend_flag, 1, __ATOMIC_RELAXED);
    return 0;
}

int bestatus_can_early_end() { return __atomic_load_n(&g_block->can_early_end, __ATOMIC_RELAXED); }
int bestatus_can_suspend() { return __atomic_load_n(&g_block->can_suspend, __ATOMIC_RELAXED); }
void bestatus_set_can_early_end(int v) { __atomic_store_n(&g_block->can_early_end, v, __ATOMIC_RELAXED); }
void bestatus_set_can_suspend(int v) { __atomic_store_n(&g_block->can_suspend, v, __ATOMIC_RELAXED); }
