// The handler runs in a process whose state may be broken: it uses only
// async-signal-safe calls on what install prepared (the folder's descriptor,
// the program's name, the owner), and formats without allocating.
#include "platform/crash/crash_handler.h"

#include "platform/identity/real_user.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr const char *kFolders[] = {".local", "state", "skarvel", "DiagnosticReports"};

constexpr int kSignalCount = int(sizeof kSignals / sizeof kSignals[0]);
// What each signal did before, put back before the signal goes on (a
// sanitizer's report, or the default end).
struct sigaction g_previous[kSignalCount];
int g_home_fd = -1;
bool g_switch = false;  // work in the folders as the owner (a root process)
char g_program[64];
uid_t g_owner = 0;
gid_t g_group = 0;
bool g_give_away = false;

// A bounded text being built without allocating.
struct Out {
    char *p;
    size_t size;
    size_t n = 0;
    bool ok = true;
    void put(const char *s) {
        while (*s) put_char(*s++);
    }
    void put_char(char c) {
        if (n + 1 >= size) {
            ok = false;
            return;
        }
        p[n++] = c;
        p[n] = 0;
    }
    void put_number(unsigned long long v, int width = 0) {
        char digits[24];
        int k = 0;
        do {
            digits[k++] = char('0' + v % 10);
            v /= 10;
        } while (v && k < 24);
        while (k < width && k < 24) digits[k++] = '0';
        while (k) put_char(digits[--k]);
    }
};

// Days since 1970-01-01 to a civil date, integers only.
void civil_from_days(long long z, long long *y, unsigned *m, unsigned *d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = (long long)yoe + era * 400 + (*m <= 2);
}

void write_all(int fd, const char *s, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= size_t(w);
    }
}

const char *signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
        default: return nullptr;
    }
}

// One folder below dir, made when missing; a link or no folder is refused.
int open_folder(int dir, const char *name) {
    if (mkdirat(dir, name, 0700) != 0 && errno != EEXIST) return -1;
    return openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The reports folder below home, made only when a report is written; system
// calls only, so that the handler can use it. A folder of another owner is
// not used.
int open_reports_folder(int home_fd) {
    if (home_fd < 0) return -1;
    uid_t old_uid = 0;
    gid_t old_gid = 0;
    if (g_switch) {
        old_gid = gid_t(setfsgid(g_group));
        old_uid = uid_t(setfsuid(g_owner));
    }
    int fd = home_fd;
    for (const char *name : kFolders) {
        const int next = open_folder(fd, name);
        if (fd != home_fd) close(fd);
        fd = next;
        if (fd < 0) break;
    }
    if (g_switch) {
        setfsuid(old_uid);
        setfsgid(old_gid);
    }
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_uid != g_owner)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// One report per crash: a signal raised while the first is handled (a
// sanitizer's abort after its own report, a second thread's fault) goes
// straight on to what was there before.
std::atomic<int> g_crashing{0};
static_assert(std::atomic<int>::is_always_lock_free);

void restore_previous() {
    for (int i = 0; i < kSignalCount; i++) sigaction(kSignals[i], &g_previous[i], nullptr);
}

void on_fatal(int sig, siginfo_t *info, void *) {
    const int saved = errno;
    if (g_crashing.exchange(1) != 0) {
        restore_previous();
        errno = saved;
        if (!info || info->si_code <= 0) raise(sig);
        return;
    }
    char name[160];
    const long long now = (long long)time(nullptr);
    const long pid = long(getpid());
    const int dir = open_reports_folder(g_home_fd);
    if (dir >= 0 && crash_report_name(g_program, now, pid, name, sizeof name)) {
        int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (g_give_away) (void)!fchown(fd, g_owner, g_group);
            char text[512];
            Out o{text, sizeof text};
            o.put("Process: ");
            o.put(g_program);
            o.put("\nPID: ");
            o.put_number(pid);
            o.put("\nSignal: ");
            o.put_number((unsigned long long)sig);
            const char *abbrev = signal_name(sig);
            if (abbrev) {
                o.put(" (");
                o.put(abbrev);
                o.put(")");
            }
            if (info && (sig == SIGSEGV || sig == SIGBUS)) {
                o.put("\nAddress: 0x");
                unsigned long long a = (unsigned long long)(uintptr_t)info->si_addr;
                char hex[17];
                for (int i = 15; i >= 0; i--) {
                    hex[i] = "0123456789abcdef"[a & 15];
                    a >>= 4;
                }
                hex[16] = 0;
                o.put(hex);
            }
            o.put("\nTime: ");
            o.put_number((unsigned long long)now);
            o.put("\n\nBacktrace:\n");
            write_all(fd, text, o.n);
            void *frames[128];
            const int n = backtrace(frames, 128);
            backtrace_symbols_fd(frames, n, fd);
            close(fd);
        }
    }
    if (dir >= 0) close(dir);
    restore_previous();
    errno = saved;
    // A fault happens again on return; a sent signal is sent again (it is
    // delivered once this handler returns).
    if (!info || info->si_code <= 0) raise(sig);
}

}  // namespace

std::string crash_reports_folder(const std::string &home) {
    std::string path = home;
    for (const char *name : kFolders) path += std::string("/") + name;
    return path;
}

bool crash_report_name(const char *program, long long time, long pid, char *out, size_t size) {
    if (!out || size == 0) return false;
    Out o{out, size};
    out[0] = 0;
    o.put(program ? program : "");
    o.put_char('_');
    long long days = time / 86400, secs = time % 86400;
    if (secs < 0) {
        secs += 86400;
        days--;
    }
    long long y;
    unsigned m, d;
    civil_from_days(days, &y, &m, &d);
    o.put_number((unsigned long long)(y < 0 ? 0 : y), 4);
    o.put_char('-');
    o.put_number(m, 2);
    o.put_char('-');
    o.put_number(d, 2);
    o.put_char('-');
    o.put_number((unsigned long long)(secs / 3600), 2);
    o.put_number((unsigned long long)(secs / 60 % 60), 2);
    o.put_number((unsigned long long)(secs % 60), 2);
    o.put_char('_');
    o.put_number((unsigned long long)(pid < 0 ? 0 : pid));
    o.put(".crash");
    return o.ok;
}

bool crash_handler_install(const char *program, const std::string &home, uid_t owner,
                           gid_t group) {
    if (home.empty() || home[0] != '/') return false;
    // The home is opened as its owner, once; what lies below it is made and
    // checked when a report is written, so that a program that never
    // crashes leaves nothing behind.
    const bool as_owner = geteuid() == 0 && owner != 0;
    uid_t old_uid = 0;
    gid_t old_gid = 0;
    if (as_owner) {
        old_gid = gid_t(setfsgid(group));
        old_uid = uid_t(setfsuid(owner));
    }
    const int fd = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (as_owner) {
        setfsuid(old_uid);
        setfsgid(old_gid);
    }
    if (fd < 0) return false;
    // The file name takes the program's own name, made safe once here.
    const char *base = program ? strrchr(program, '/') : nullptr;
    base = base ? base + 1 : (program ? program : "");
    size_t n = 0;
    for (; base[n] && n + 1 < sizeof g_program; n++) {
        const char c = base[n];
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-';
        g_program[n] = plain ? c : '-';
    }
    g_program[n] = 0;
    if (n == 0 || g_program[0] == '.') g_program[0] = '-';
    if (n == 0) g_program[1] = 0;
    if (g_home_fd >= 0) close(g_home_fd);
    g_home_fd = fd;
    g_owner = owner;
    g_group = group;
    g_give_away = as_owner;
    g_switch = as_owner;

    // backtrace loads its unwinder on first use, which a handler must not do.
    void *frames[2];
    (void)backtrace(frames, 2);

    // Its own stack, so that a stack overflow still gets a report.
    static char *alt_stack = nullptr;
    if (!alt_stack) {
        const size_t size = 64 * 1024;
        alt_stack = static_cast<char *>(malloc(size));
        if (alt_stack) {
            stack_t ss{};
            ss.ss_sp = alt_stack;
            ss.ss_size = size;
            sigaltstack(&ss, nullptr);
        }
    }
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal;
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    static bool installed = false;
    for (int i = 0; i < kSignalCount; i++)
        sigaction(kSignals[i], &sa, installed ? nullptr : &g_previous[i]);
    installed = true;
    return true;
}

bool crash_handler_install_for_user(const char *program) {
    // A process working for another user writes into that user's home; one
    // running as its own user takes the home it was given.
    const uid_t uid = real_user_uid();
    std::string home;
    if (uid == geteuid()) {
        const char *env = getenv("HOME");
        if (env && env[0] == '/') home = env;
    }
    if (home.empty() && real_user_home()) home = real_user_home();
    return crash_handler_install(program, home, uid, real_user_gid());
}
