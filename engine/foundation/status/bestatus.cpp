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

// The display-variable registry lives here and is only mirrored into the
// block: any process of the user can write the block, so nothing read back
// from it may decide where a pointer goes.
struct Registry {
    DisplayVar vars[kBeStatusMaxDisplayVars];
    char groups[kBeStatusDisplayGroups][32];
    char formats[kBeStatusDisplayFormats][16];
    int32_t used;
};
Registry g_registry;

void reset_registry() {
    std::memset(static_cast<void *>(&g_registry), 0, sizeof g_registry);
    g_string_fill = 0;
}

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

void bestatus_install(BeStatus *block) {
    std::lock_guard<std::mutex> lock(g_text_mutex);
    g_block = block ? block : &g_static_block;
    // A new block knows no variables: pointers handed out name the old one.
    reset_registry();
}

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
        // The pages are had now or never: a mapping of a full /dev/shm maps
        // fine and kills the process at its first store.
        int fa = posix_fallocate(fd, 0, off_t(length));
        if (fa != 0) {
            std::fprintf(stderr, "posix_fallocate: %s\n", std::strerror(fa));
            close(fd);
            shm_unlink(name);
            errno = fa;
            return nullptr;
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
    Registry &r = g_registry;
    char key[48];
    copy_field(key, sizeof key, name);
    if (name && std::strlen(name) >= sizeof key) {
        log_printf("find_add_display_var: name \"%s\" truncated to \"%s\".", name, key);
    }
    *out = nullptr;
    auto value_of = [](int32_t i) -> void * {
        const DisplayVar &dv = g_registry.vars[i];
        if (dv.type_code < 0) return g_block->display_string_table + dv.u.str_index;
        return &g_block->display_var[i].u;
    };
    int32_t free_slot = -1;
    for (int32_t i = 0; i < r.used; i++) {
        const DisplayVar &dv = r.vars[i];
        if (!dv.name[0]) {
            if (free_slot < 0) free_slot = i;
            continue;
        }
        if (std::strncmp(dv.name, key, sizeof key) == 0) {
            *out = value_of(i);
            return 0;
        }
    }
    int32_t slot = free_slot;
    if (slot < 0 && r.used < int32_t(kBeStatusMaxDisplayVars)) slot = r.used;
    if (slot < 0) return -1;

    int gi = name_index(r.groups, group);
    int fi = name_index(r.formats, format);
    if (gi < 0 || fi < 0) return -1;  // the slot stays empty for a later call
    DisplayVar &dv = r.vars[slot];
    if (type_code < 0) {
        int32_t n = -type_code;
        if (n > int32_t(kBeStatusStringTableSize) - 1 ||
            g_string_fill + n > int32_t(kBeStatusStringTableSize) - 1)
            return -1;
        dv.u.str_index = g_string_fill;
        g_string_fill += n;
    }
    dv.group_index = uint8_t(gi);
    dv.fmt_index = uint8_t(fi);
    dv.type_code = int16_t(type_code);
    copy_field(dv.name, sizeof dv.name, key);
    if (slot == r.used) r.used++;

    // The mirror the application reads.
    BeStatus *b = g_block;
    std::memcpy(b->display_group[gi], r.groups[gi], sizeof r.groups[gi]);
    std::memcpy(b->display_format[fi], r.formats[fi], sizeof r.formats[fi]);
    std::memcpy(static_cast<void *>(&b->display_var[slot]), &dv, sizeof dv);
    b->max_display_vars = r.used;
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
    for (int32_t i = 0; i < g_registry.used; i++) {
        const char *n = g_registry.vars[i].name;
        std::fprintf(f, "\"%s\" = \"%s%s\";\n", n, mark, n);
    }
    return std::fclose(f) == 0 ? 0 : -1;
}

void bestatus_clear() {
    std::lock_guard<std::mutex> lock(g_text_mutex);
    std::memset(static_cast<void *>(g_block), 0, sizeof(BeStatus));
    reset_registry();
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
    // Called per scanned block, so without the writers' lock: only an even
    // counter advances. An odd one belongs to a text writer mid-copy, which
    // makes it even itself; bumping it would let readers take a torn text.
    int32_t *cnt = &g_block->update_cnt;
    int32_t v = __atomic_load_n(cnt, __ATOMIC_ACQUIRE);
    if (v & 1) return;
    __atomic_compare_exchange_n(cnt, &v, (v + 3) & ~1, false, __ATOMIC_RELEASE,
                                __ATOMIC_RELAXED);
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
