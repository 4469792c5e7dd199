#include "engine/foundation/globals/be_globals.h"

#include "platform/identity/real_user.h"
#include "skarvel_version.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <grp.h>
#include <string>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kPathSize = 1024;

struct Globals {
    char workspace_location[kPathSize] = "";
    char workspace_name[kPathSize] = "SkarvelWorkspace";
    char user_home[kPathSize] = "";
    char app_name[kPathSize] = "Skarvel 3";
    char app_support_dir[kPathSize] = "";
    char localized_dir[kPathSize] = "./en.lproj";
    char tables_dir[kPathSize] = "";
};

Globals &g() {
    static Globals globals;
    return globals;
}

std::once_flag real_user_once;

void ensure_real_user();

void copy_text(char *dst, const char *src) {
    size_t n = src ? strnlen(src, kPathSize - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = 0;
}

// Callers make sure the real user is known first.
void rebuild_app_support_dir() {
    const char *home = g().user_home[0] ? g().user_home : real_user_home();
    // No home: no settings folder, rather than one under "/".
    if (!home[0]) {
        g().app_support_dir[0] = 0;
        return;
    }
    std::string dir = std::string(home) + "/.config/" + g().app_name;
    copy_text(g().app_support_dir, dir.c_str());
}

}  // namespace

const char *be_workspace_location() {
    return g().workspace_location[0] ? g().workspace_location : "/var/tmp";
}
void be_set_workspace_location(const char *path) { copy_text(g().workspace_location, path); }

const char *be_workspace_name() { return g().workspace_name; }
void be_set_workspace_name(const char *name) {
    copy_text(g().workspace_name, name && *name ? name : "SkarvelWorkspace");
}

const char *be_user_home() { return g().user_home; }
void be_set_user_home(const char *path) {
    ensure_real_user();
    copy_text(g().user_home, path);
    rebuild_app_support_dir();
}

const char *be_app_name() { return g().app_name; }
void be_set_app_name(const char *name) {
    ensure_real_user();
    // The name becomes one folder under ~/.config: never a path elsewhere.
    if (name && (std::strchr(name, '/') || std::strstr(name, ".."))) return;
    copy_text(g().app_name, name && *name ? name : "Skarvel 3");
    rebuild_app_support_dir();
}

const char *be_app_support_dir() {
    ensure_real_user();
    if (!g().app_support_dir[0]) rebuild_app_support_dir();
    return g().app_support_dir;
}

int be_boot_environment_at(const char *root) {
    std::string r = root ? root : "";
    struct stat st{};
    return stat((r + "/etc/rc.cdrom").c_str(), &st) == 0 &&
           stat((r + "/etc/rc.install").c_str(), &st) == 0;
}
int be_boot_environment() { return be_boot_environment_at(""); }

namespace {
#define SK_STR2(x) #x
#define SK_STR(x) SK_STR2(x)
struct Version {
    char text[32] = SKARVEL_VERSION_STRING;
    char bundle[32] = SK_STR(SKARVEL_BUILD_NUMBER);
    int major = SKARVEL_VERSION_MAJOR, minor = SKARVEL_VERSION_MINOR, patch = SKARVEL_VERSION_PATCH;
    int build = SKARVEL_BUILD_NUMBER;
} g_version;
struct Flags {
    int ide = 0, ctrl = 0;
    unsigned char appstore = 0;
    std::string strings;
    bool has_strings = false;
} g_flags;
}  // namespace

int be_major_version() { return g_version.major; }
int be_minor_version() { return g_version.minor; }
int be_version_minor() { return g_version.minor; }
int be_version_patch() { return g_version.patch; }
int be_build_number() { return g_version.build; }
const char *be_version_string() { return g_version.text; }
const char *be_bundle_version_string() { return g_version.bundle; }

int be_set_version(const char *short_version, const char *bundle_version) {
    Version v;
    v.major = v.minor = v.patch = v.build = 0;
    snprintf(v.text, sizeof v.text, "%s", short_version ? short_version : "");
    snprintf(v.bundle, sizeof v.bundle, "%s", bundle_version ? bundle_version : "");
    sscanf(v.text, "%d.%d.%d", &v.major, &v.minor, &v.patch);
    sscanf(v.bundle, "%d", &v.build);
    g_version = v;
    return v.major == 3 || v.major == 4 ? 0 : -1;
}

int be_ide_mode() { return g_flags.ide; }
int be_ctrl_launch() { return g_flags.ctrl; }
unsigned char be_appstore() { return g_flags.appstore; }
const char *be_strings_file() { return g_flags.has_strings ? g_flags.strings.c_str() : nullptr; }
void be_set_flags(int ide, int ctrl, unsigned char appstore) {
    g_flags.ide = ide;
    g_flags.ctrl = ctrl;
    g_flags.appstore = appstore;
}
void be_set_strings_file(const char *path) {
    g_flags.has_strings = path != nullptr;
    g_flags.strings = path ? path : "";
}

void be_strerror_r(int errnum, char *buffer, size_t size) {
    if (!buffer || size == 0) return;
    // The GNU form may answer a static text instead of filling the buffer.
    const char *text = strerror_r(errnum, buffer, size);
    if (text != buffer) snprintf(buffer, size, "%s", text);
}

const char *be_localized_dir() { return g().localized_dir; }
void be_set_localized_dir(const char *resources_dir, const char *language) {
    std::snprintf(g().localized_dir, kPathSize, "%s/%s.lproj",
                  resources_dir && *resources_dir ? resources_dir : ".",
                  language && *language ? language : "en");
}

const char *be_tables_dir() { return g().tables_dir; }
void be_set_tables_dir(const char *path) { copy_text(g().tables_dir, path); }

void be_init_real_user() {
    real_user_init();
    rebuild_app_support_dir();
}

namespace {
void ensure_real_user() { std::call_once(real_user_once, be_init_real_user); }
}  // namespace

uid_t be_real_uid() { ensure_real_user(); return real_user_uid(); }
gid_t be_real_gid() { ensure_real_user(); return real_user_gid(); }
const char *be_real_home() { ensure_real_user(); return real_user_home(); }

BeAsRealUser::BeAsRealUser() {
    const uid_t uid = be_real_uid();
    if (geteuid() != 0 || uid == 0) return;
    old_gid_ = gid_t(setfsgid(be_real_gid()));
    old_uid_ = uid_t(setfsuid(uid));
    switched_ = true;
}

BeAsRealUser::~BeAsRealUser() {
    if (!switched_) return;
    setfsuid(old_uid_);
    setfsgid(old_gid_);
}
