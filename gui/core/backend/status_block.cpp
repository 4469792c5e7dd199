/*
 * Maps the backend's shared-memory status block, takes consistent copies of it, turns a copy's
 * display variables into texts and passes stop requests back. Attaching checks the object, maps it
 * and installs it for the bestatus functions; g_block then serves the free functions here, which
 * answer a failure value or do nothing while it is null. Texts are made from a copy, not from the
 * live block: each BackendStatus query refreshes its own copy with update() and gives up if that
 * fails. The link name has to be set before be_status_attach(), which builds the block's name from
 * it.
 */
#include "gui/core/backend/status_block.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/status/bestatus.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

BeStatus *g_block = nullptr;
size_t g_mapped = 0;
std::string g_link_name;

// Takes the error as an argument because close() on the way out may overwrite errno.
bool attach_failed(int err) {
    VXLog("BeStatus size %u failed to attach: %s", unsigned(kBeStatusSize), strerror(err));
    return false;
}

// A text field of n bytes, never read past its end.
std::string field(const char *p, size_t n) {
    return std::string(p, strnlen(p, n));
}

// What a value is passed to snprintf as; a conversion that reads another class would be undefined
// behaviour.
enum class Arg { integer32, integer64, real, text };

// Widths and precisions above this are refused before anything is formatted:
// "%.2147483000f" alone would cost seconds and gigabytes on the GUI thread,
// every second the details are shown. With it a value's text stays far
// below the 512 bytes format_one gives it.
constexpr long kMaxFieldWidth = 64;

// Walks every conversion in the format and compares its width and precision with the limit:
// "%5.2f" passes with 5 and 2, "%100d" is refused.
bool field_widths_bounded(const char *fmt) {
    auto number = [](const char *&p) {
        long n = 0;
        while (*p >= '0' && *p <= '9') {
            // Stops accumulating once past the limit, so a long run of digits can't overflow:
            // 2147483000 goes 2, 21, 214 and stays there, while p still moves past all the digits.
            if (n <= kMaxFieldWidth) n = n * 10 + (*p - '0');
            p++;
        }
        return n;
    };
    for (const char *p = fmt; *p; p++) {
        if (*p != '%') continue;
        if (!*++p) break;
        // "%%" prints a percent sign and takes no argument; the loop steps over the second one.
        if (*p == '%') continue;
        // Looks ahead with a second pointer: in "%1$5d" the 1 is skipped, but in "%5d" p stays put
        // so that the 5 is read as a width.
        const char *q = p;
        number(q);
        if (*q == '$') p = q + 1;  // an argument number, not a width
        while (*p && strchr("-+ #0'I", *p)) p++;
        if (number(p) > kMaxFieldWidth) return false;
        if (*p == '.' && number(++p) > kMaxFieldWidth) return false;
        // The text ended inside a conversion; the loop's p++ would step past the terminator.
        if (!*p) break;
    }
    return true;
}

// The argument classes a format may consume for a value of each kind. The
// block's formats are outside input: one checked conversion or none used.
bool format_fits(const char *fmt, Arg arg) {
    if (!field_widths_bounded(fmt)) return false;
    // The h and hh forms belong here because variadic arguments narrower than int are promoted to
    // int.
    static const char *const k32[] = {"%d",  "%i",  "%u",  "%x",   "%X",   "%o",
                                      "%hd", "%hu", "%hx", "%hhd", "%hhu", "%hhx"};
    static const char *const k64[] = {"%ld",  "%li",  "%lu",  "%lx",  "%lX",  "%lo",
                                      "%lld", "%lli", "%llu", "%llx", "%llX", "%llo",
                                      "%jd",  "%ju",  "%zd",  "%zu",  "%qd",  "%qu"};
    // A float is promoted to double in a variadic call, so "%f" and "%lf" take the same argument.
    static const char *const kReal[] = {"%f", "%F",  "%e",  "%E",  "%g",  "%G",  "%a",
                                        "%A", "%lf", "%lF", "%le", "%lE", "%lg", "%lG"};
    auto any = [fmt](auto &keys) {
        for (const char *k : keys)
            if (loc_format_matches(k, fmt)) return true;
        return false;
    };
    switch (arg) {
        case Arg::integer32:
            return any(k32);
        case Arg::integer64:
            return any(k64);
        case Arg::real:
            return any(kReal);
        case Arg::text:
            return loc_format_matches("%s", fmt) != 0;
    }
    return false;
}

}  // namespace

bool be_status_attach_named(const char *name) {
    // Detaching first means a failed attach leaves nothing mapped, not the old block.
    be_status_detach();
    int fd = shm_open(name, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return attach_failed(errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        close(fd);
        return attach_failed(e);
    }
    // Another user's block (or a short one) could blind or mislead us.
    if (st.st_uid != getuid() || !S_ISREG(st.st_mode)) {
        close(fd);
        return attach_failed(EPERM);
    }
    // Touching mapped pages beyond the end of a shorter object would raise SIGBUS.
    if (st.st_size != off_t(kBeStatusSize)) {
        close(fd);
        return attach_failed(EINVAL);
    }
    void *p = mmap(nullptr, kBeStatusSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Saved before close() can change it; it is used only if mmap failed. The mapping outlives the
    // descriptor.
    int e = errno;
    close(fd);
    if (p == MAP_FAILED) return attach_failed(e);
    g_block = static_cast<BeStatus *>(p);
    g_mapped = kBeStatusSize;
    bestatus_install(g_block);
    return true;
}

// Only stores the name: a block already mapped stays until the next be_status_attach().
void be_status_set_link_name(const std::string &link_name) {
    g_link_name = link_name;
}

bool be_status_attach() {
    char name[kBeStatusNameSize];
    bestatus_shm_name(unsigned(getuid()), g_link_name.c_str(), name, sizeof name);
    return be_status_attach_named(name);
}

// Uninstalls the block before unmapping it, so the bestatus functions aren't left with a pointer
// to unmapped memory. Does nothing when no block is mapped.
void be_status_detach() {
    if (!g_block) return;
    bestatus_install(nullptr);
    munmap(g_block, g_mapped);
    g_block = nullptr;
    g_mapped = 0;
}

BeStatus *be_status_block() {
    return g_block;
}

int be_status_read(BeStatus *dest) {
    if (!g_block || !dest) return -1;
    return bestatus_read_consistent(g_block, dest) ? 0 : -1;
}

// Refuses a variable with an empty name, format or group, or with an index outside its table. A
// negative type_code marks a text, whose str_index is compared unsigned: -1 becomes 4294967295 and
// is refused. Level 0 also hides the group "DEBUG".
bool be_status_var_shown(const BeStatus *s, const DisplayVar *v, int level) {
    if (!s || !v || v->name[0] == 0) return false;
    if (v->group_index >= kBeStatusDisplayGroups || v->fmt_index >= kBeStatusDisplayFormats)
        return false;
    if (s->display_format[v->fmt_index][0] == 0) return false;
    const char *group = s->display_group[v->group_index];
    if (group[0] == 0) return false;
    if (v->type_code < 0 && uint32_t(v->u.str_index) >= kBeStatusStringTableSize) return false;
    return level != 0 || field(group, sizeof s->display_group[0]) != "DEBUG";
}

// A format the value does not fit, or one that would not fit the buffer
// (a width of thousands), gives the value in its fixed form instead.
template <class T>
std::string format_one(const char *fmt, bool fits, const char *fixed, T value) {
    char buf[512];
    if (fits) {
        const int n = snprintf(buf, sizeof buf, fmt, value);
        // snprintf returns the length the whole text needed, so 512 or more means it was cut and
        // the fixed form is used.
        if (n >= 0 && size_t(n) < sizeof buf) return buf;
    }
    const int n = snprintf(buf, sizeof buf, fixed, value);
    return n >= 0 ? std::string(buf) : std::string();
}

std::string be_status_format_value(const BeStatus *s, const DisplayVar *v) {
    // The modulo keeps the index inside the table for variables that be_status_var_shown() would
    // refuse, since callers may format those too.
    const std::string fmt = field(s->display_format[v->fmt_index % kBeStatusDisplayFormats],
                                  sizeof s->display_format[0]);
    const char *f = fmt.c_str();
    if (v->type_code < 0) {
        const uint32_t at = uint32_t(v->u.str_index);
        std::string text;
        // An offset outside the string table leaves the text empty.
        if (at < kBeStatusStringTableSize)
            text = field(s->display_string_table + at, kBeStatusStringTableSize - at);
        return format_one(f, format_fits(f, Arg::text), "%s", text.c_str());
    }
    // Signed and unsigned values are kept apart because the upper half of the unsigned 64-bit
    // range doesn't fit in i.
    int64_t i = 0;
    uint64_t u = 0;
    bool is_signed = true;
    switch (v->type_code) {
        case kDvS1:
            i = v->u.s1;
            break;
        case kDvS2:
            i = v->u.s2;
            break;
        case kDvS4:
            i = v->u.s4;
            break;
        case kDvS8:
            i = v->u.s8;
            break;
        case kDvU1:
            u = v->u.u1;
            is_signed = false;
            break;
        case kDvU2:
            u = v->u.u2;
            is_signed = false;
            break;
        case kDvU4:
            u = v->u.u4;
            is_signed = false;
            break;
        case kDvU8:
            u = v->u.u8;
            is_signed = false;
            break;
        case kDvFloat:
            return format_one(f, format_fits(f, Arg::real), "%g", double(v->u.f));
        case kDvDouble:
            return format_one(f, format_fits(f, Arg::real), "%g", v->u.d);
        default:
            return "Unknown format";
    }
    // The format decides the argument's width, not the variable's type: a kDvU1 of 200 under "%lu"
    // is passed as 64 bits and prints 200. A format that fits neither integer class falls to the
    // last return, so a kDvS4 of -5 under "%s" prints "-5" through "%lld".
    if (format_fits(f, Arg::integer64))
        return is_signed ? format_one(f, true, "%lld", (long long)i)
                         : format_one(f, true, "%llu", (unsigned long long)u);
    if (format_fits(f, Arg::integer32))
        return is_signed ? format_one(f, true, "%d", int(i))
                         : format_one(f, true, "%u", unsigned(u));
    return is_signed ? format_one(f, false, "%lld", (long long)i)
                     : format_one(f, false, "%llu", (unsigned long long)u);
}

// Appends to the vectors without clearing them, one entry in each per shown variable, so labels
// and values stay paired. Either may be null; the count is returned regardless.
int be_status_format_vars(const BeStatus *s, std::vector<std::string> *labels,
                          std::vector<std::string> *values, int level) {
    if (!s) return 0;
    int32_t n = s->max_display_vars;
    if (n <= 0) return 0;
    // The count comes from the block and may exceed the array.
    if (n > int32_t(kBeStatusMaxDisplayVars)) n = kBeStatusMaxDisplayVars;
    int shown = 0;
    for (int32_t k = 0; k < n; k++) {
        const DisplayVar *v = &s->display_var[k];
        if (!be_status_var_shown(s, v, level)) continue;
        shown++;
        if (labels) labels->push_back(field(v->name, sizeof v->name));
        if (values) values->push_back(be_status_format_value(s, v));
    }
    return shown;
}

void be_status_request_abort() {
    if (g_block) bestatus_set_abort_flag();
}

// Here -1 stands for no mapped block; otherwise the answer is that of the bestatus call.
int be_status_request_end_early() {
    return g_block ? bestatus_request_early_end() : -1;
}

int be_status_request_suspend() {
    return g_block ? bestatus_request_suspend() : -1;
}

int be_status_can_end_early() {
    return g_block ? bestatus_can_early_end() : 0;
}

int be_status_can_suspend() {
    return g_block ? bestatus_can_suspend() : 0;
}

void be_status_set_state(int32_t state) {
    // Relaxed: other processes see the old or the new value, never a mix, but no ordering with
    // other fields is implied.
    if (g_block) __atomic_store_n(&g_block->state, state, __ATOMIC_RELAXED);
}

BackendStatus &BackendStatus::shared_status() {
    static BackendStatus status;
    return status;
}

bool BackendStatus::update() {
    return be_status_read(&be_status_) == 0;
}

QString BackendStatus::latestError() {
    if (!update())
        return QCoreApplication::translate("BackendStatus", "Can't read Skarvel back-end status");
    return QString::fromUtf8(field(be_status_.error, sizeof be_status_.error).c_str());
}

bool BackendStatus::getDetailedStatusLabels(QStringList *labels, QStringList *values) {
    if (!update()) return false;
    std::vector<std::string> l, v;
    // Also false when no variable is shown at this level; the caller's lists are then left as they
    // were.
    if (be_status_format_vars(&be_status_, &l, &v, level_) <= 0) return false;
    if (labels) {
        labels->clear();
        for (const auto &t : l) labels->append(QString::fromUtf8(t.c_str()));
    }
    if (values) {
        values->clear();
        for (const auto &t : v) values->append(QString::fromUtf8(t.c_str()));
    }
    return true;
}

// Type and name come from the copy just taken: the live block can change
// between the check and the read.
QString BackendStatus::currentScanFileType() {
    if (!update()) return " ";
    // n_file_type is used as an index into display_var, so it is checked against the array first.
    const int32_t k = be_status_.n_file_type;
    if (k < 0 || k >= int32_t(kBeStatusMaxDisplayVars)) return " ";
    std::string name = field(be_status_.display_var[k].name, sizeof be_status_.display_var[k].name);
    // Keeps the first word: "JPEG images" gives "JPEG". Without a space find() returns npos and
    // the whole name stays.
    name = name.substr(0, name.find(' '));
    return name.empty() ? QString(" ") : QString::fromUtf8(name.c_str());
}

// Answers a single space, never an empty string, when there is no copy or no name.
QString BackendStatus::currentScanFileName() {
    if (!update()) return " ";
    std::string name = field(be_status_.file_name, sizeof be_status_.file_name);
    return name.empty() ? QString(" ") : QString::fromUtf8(name.c_str());
}
