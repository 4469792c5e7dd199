#include "platform/identity/real_user.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kPathSize = 1024;

struct Identity {
    char real_home[kPathSize] = "";
    uid_t real_uid = 0;
    gid_t real_gid = 0;
};

Identity &id_state() {
    static Identity identity;
    return identity;
}

std::once_flag once;

void ensure() { std::call_once(once, real_user_init); }

void copy_text(char *dst, const char *src) {
    size_t n = src ? strnlen(src, kPathSize - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = 0;
}

bool parse_id(const char *text, unsigned long *out) {
    if (!text || !*text) return false;
    char *end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 10);
    // (uid_t)-1 means "no change" to the id calls: never an identity.
    if (errno || *end || v >= UINT_MAX) return false;
    *out = v;
    return true;
}

// false when the uid has no password entry.
bool home_of(uid_t uid, char *out, gid_t *gid_out) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? size_t(size) : 16384);
    passwd pw{};
    passwd *res = nullptr;
    out[0] = 0;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) == 0 && res) {
        copy_text(out, pw.pw_dir);
        if (gid_out) *gid_out = pw.pw_gid;
        return true;
    }
    return false;
}

}  // namespace

namespace {
gid_t overflow_gid() {
    unsigned long id = 65534;
    if (FILE *f = fopen("/proc/sys/fs/overflowgid", "re")) {
        if (fscanf(f, "%lu", &id) != 1) id = 65534;
        fclose(f);
    }
    return gid_t(id);
}
}  // namespace

void real_user_init() {
    Identity &s = id_state();
    unsigned long id = 0;
    bool have_gid = false;
    // The variables name the user behind pkexec or sudo; in a process that
    // is not root they are anyone's to set and mean nothing.
    const bool root = geteuid() == 0;
    if (root && parse_id(std::getenv("PKEXEC_UID"), &id)) {
        s.real_uid = uid_t(id);
    } else if (root && parse_id(std::getenv("SUDO_UID"), &id)) {
        s.real_uid = uid_t(id);
        if (parse_id(std::getenv("SUDO_GID"), &id)) {
            s.real_gid = gid_t(id);
            have_gid = true;
        }
    } else {
        s.real_uid = getuid();
        s.real_gid = getgid();
        have_gid = true;
    }
    gid_t pw_gid = s.real_gid;
    if (!home_of(s.real_uid, s.real_home, &pw_gid) && !have_gid) {
        // A user named without a group and without a password entry: never
        // group 0 for it, and never root's own identity (what root made for
        // that user would stay root's). The kernel's overflow group owns
        // nothing; servers refuse to run for such a user.
        s.real_gid = overflow_gid();
        have_gid = true;
    }
    // pkexec gives only the uid: take the primary group from the password entry.
    if (!have_gid) s.real_gid = pw_gid;
}

uid_t real_user_uid() { ensure(); return id_state().real_uid; }
gid_t real_user_gid() { ensure(); return id_state().real_gid; }
const char *real_user_home() { ensure(); return id_state().real_home; }
