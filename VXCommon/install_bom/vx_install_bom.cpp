/*
 * Reads a bundle's BOM.plist into install and uninstall resources, and checks later that an
 * install source is still the file that was read. The bundle methods locate the file,
 * BOMDictionaryAtPath opens and parses it, and BOMWithDictionary builds the resources through
 * their two factories. A failed check throws inside the reader; the factories and
 * BOMWithDictionary catch it, log it and return null, so one bad entry rejects the whole bill. The
 * log sink is the state shared by all of them, behind one mutex.
 */
#include "VXCommon/install_bom/vx_install_bom.h"

#include <execinfo.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "engine/foundation/settings/plist_read.h"

namespace {

// Larger than any bill of materials; a bigger file is not read.
constexpr off_t kMaxBOMSize = 4 << 20;

// Built on first use, so logging also works while other static objects are still being
// constructed.
std::mutex &sinkMutex() {
    static std::mutex m;
    return m;
}
std::function<void(const std::string &)> &logSink() {
    static std::function<void(const std::string &)> sink;
    return sink;
}

// The lock is held while the sink runs, which keeps lines from mixing. A sink must therefore
// neither log through here nor replace itself, or it would wait for its own lock.
void logLine(const std::string &line) {
    std::lock_guard<std::mutex> lock(sinkMutex());
    if (logSink())
        logSink()(line);
    else
        syslog(LOG_ERR, "%s", line.c_str());
}

// A failed check; the text names it.
struct CheckFailure : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The number identifies the check in the log: failCheck(105) reads "nil @ 105!". Keep the numbers
// distinct when adding checks.
[[noreturn]] void failCheck(int check) {
    throw CheckFailure("nil @ " + std::to_string(check) + "!");
}

// Raw addresses of at most 32 frames, without symbol names, as "(0x1000, 0x2000)".
std::string callStack() {
    void *frames[32];
    const int n = backtrace(frames, 32);
    std::string out = "(";
    for (int i = 0; i < n; ++i) {
        char one[32];
        snprintf(one, sizeof one, "%s0x%lx", i ? ", " : "", reinterpret_cast<unsigned long>(frames[i]));
        out += one;
    }
    return out + ")";
}

void logException(unsigned site, const std::exception &e) {
    logLine("Exception @ " + std::to_string(site) + ": " + e.what() + " Backtrace: " +
            callStack());
}

// The node still belongs to dict and must not be freed. A value that is not a dictionary looks the
// same as a missing key.
plist_t itemOf(plist_t dict, const char *key) {
    return plist_get_node_type(dict) == PLIST_DICT ? plist_dict_get_item(dict, key) : nullptr;
}

// By pointer: the copying getter aborts on a string holding a NUL, which a
// binary list can carry. The stored length may exceed the NUL-ended buffer
// (an XML character reference to NUL is cut there), so the buffer is
// measured and a string whose length disagrees is refused.
std::optional<std::string> stringOf(plist_t dict, const char *key, int check) {
    plist_t node = itemOf(dict, key);
    // A missing key is no failure here, while a value of the wrong type is; requiredString makes
    // the missing key fail too.
    if (!node) return std::nullopt;
    if (plist_get_node_type(node) != PLIST_STRING) failCheck(check);
    uint64_t length = 0;
    const char *value = plist_get_string_ptr(node, &length);
    if (!value) return std::string();
    const size_t real = strlen(value);
    if (real != length) failCheck(check);
    return std::string(value, real);
}

std::string requiredString(plist_t dict, const char *key, int check) {
    std::optional<std::string> s = stringOf(dict, key, check);
    if (!s) failCheck(check);
    return *s;
}

// Missing means false. Integers count as well, any but 0 being true; a string such as "true" fails
// the check.
bool boolOf(plist_t dict, const char *key, int check) {
    plist_t node = itemOf(dict, key);
    if (!node) return false;
    if (plist_get_node_type(node) == PLIST_BOOLEAN) {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return value != 0;
    }
    if (plist_get_node_type(node) == PLIST_UINT) {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return value != 0;
    }
    failCheck(check);
}

// "/a//b/./c/" as "/a/b/c"; a ".." is refused rather than resolved, since
// what it names depends on links the reader must not follow.
std::optional<std::string> standardized(const std::string &path) {
    std::string out;
    size_t at = 0;
    // Reaching path.size() is allowed: the last part may be empty, and at then moves one past the
    // end and stops the loop. The result starts with a slash even if the input did not, so "a/b"
    // gives "/a/b", and "", "." and "/" all give "/".
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(at, end - at);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") out += "/" + part;
        at = end + 1;
    }
    return out.empty() ? std::string("/") : out;
}

// Taken from the user database for the effective user; the HOME variable is not consulted.
std::string homeFolder() {
    // The strings in pw point into this buffer, so the folder is returned as a copy.
    std::vector<char> buffer(16384);
    struct passwd pw, *found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return found->pw_dir;
    return "/";
}

// A name of the user or group database, or the effective id when empty. An
// unknown name is refused: any stand-in number may be a real account.
uint32_t userID(const std::string &name, int check) {
    if (name.empty()) return geteuid();
    std::vector<char> buffer(16384);
    struct passwd pw, *found = nullptr;
    // An unknown name may be reported as success with a null result, so both are tested.
    if (getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        failCheck(check);
    return found->pw_uid;
}

uint32_t groupID(const std::string &name, int check) {
    if (name.empty()) return getegid();
    std::vector<char> buffer(16384);
    struct group gr, *found = nullptr;
    if (getgrnam_r(name.c_str(), &gr, buffer.data(), buffer.size(), &found) != 0 || !found)
        failCheck(check);
    return found->gr_gid;
}

// Octal digits naming permission bits (at most 07777).
int32_t maskOf(const std::string &text, int check) {
    // Six digits stay below 262144 and cannot overflow, yet leave room for leading zeros. "0755"
    // runs through 0, 7, 61 and 493, which is 0755; "17777" gives 8191 and fails the limit of 4095
    // below.
    if (text.empty() || text.size() > 6) failCheck(check);
    int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '7') failCheck(check);
        value = value * 8 + (c - '0');
    }
    if (value > 07777) failCheck(check);
    return value;
}

uint64_t identityOf(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return 0;
    // Device 5 and inode 9 give 0x500000009. 0 is kept to mean "no identity".
    return (uint64_t(st.st_dev) << 32) ^ uint64_t(st.st_ino);
}

}  // namespace

const std::string &VXFailingURLStringKey() {
    static const std::string key = "vx.installer.failing_path";
    return key;
}

void VXInstallBOMSetLogSink(std::function<void(const std::string &line)> sink) {
    // Waits for a line being logged to finish, so the old sink is no longer running when this
    // returns.
    std::lock_guard<std::mutex> lock(sinkMutex());
    logSink() = std::move(sink);
}

std::shared_ptr<VXInstallResource> VXInstallResource::installResourceWithDictionary(
    plist_t dict, const std::string &resourceRoot) {
    auto resource = std::make_shared<VXInstallResource>();
    try {
        if (!dict || plist_get_node_type(dict) != PLIST_DICT) failCheck(101);
        std::optional<std::string> from = stringOf(dict, "From", 102);
        // A missing or empty "From" leaves from unset: the resource has no source, and
        // validateAndReturnError accepts it.
        if (from && !from->empty()) {
            // Relative to the root whatever its first character, and never
            // above it.
            size_t skip = 0;
            while (skip < from->size() && (*from)[skip] == '/') ++skip;
            // With the root "/opt/b/", a "From" of "//lib/./x" becomes "/lib/x" here and
            // "/opt/b/lib/x" below. A source that reduces to "/" would be the root itself and is
            // refused.
            std::optional<std::string> rel = standardized(from->substr(skip));
            if (!rel || *rel == "/") failCheck(103);
            std::string root = resourceRoot;
            while (root.size() > 1 && root.back() == '/') root.pop_back();
            // A root of "/" is dropped, since joining it would give "//lib/x".
            resource->from = (root == "/" ? std::string() : root) + *rel;
            // A source that does not exist also gets 0 here. Reading still succeeds, but
            // validateAndReturnError refuses 0, so neither such a resource nor an information-only
            // one with a source ever validates.
            resource->expectedID_ =
                boolOf(dict, "__INA__", 104) ? 0 : resource->uniqueResourceIdentifier();
        }
        // The key must be present, but an empty value is accepted and leaves to unset.
        const std::string to = requiredString(dict, "To", 105);
        if (!to.empty()) {
            if (to[0] != '/') throw CheckFailure("Invalid resource destination.");
            std::optional<std::string> path = standardized(to);
            if (!path) throw CheckFailure("Invalid resource destination.");
            resource->to = *path;
        }
        // All three keys are required. An empty user or group means the effective id of the
        // process, while an empty mask fails.
        const std::string user = requiredString(dict, "User", 106);
        const std::string group = requiredString(dict, "Group", 107);
        const std::string mask = requiredString(dict, "Mask", 108);
        resource->uid = userID(user, 109);
        resource->gid = groupID(group, 110);
        resource->mask = maskOf(mask, 111);
    } catch (const std::exception &e) {
        logException(120, e);
        return nullptr;
    }
    return resource;
}

uint64_t VXInstallResource::uniqueResourceIdentifier() const {
    return from ? identityOf(*from) : 0;
}

bool VXInstallResource::validateAndReturnError(std::shared_ptr<VX::Error> *error) const {
    if (!from) return true;
    struct stat st;
    const uint64_t now = uniqueResourceIdentifier();
    // The identity alone would not reveal a source that was already a link when read, because it
    // is then the link's own; hence the separate test.
    if (lstat(from->c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && now != 0 &&
        now == expectedID_)
        return true;
    auto e = VX::Error::fromErrno(1);
    e->addUserInfo(VXFailingURLStringKey(), *from);
    VX::setError(error, e);
    return false;
}

std::shared_ptr<VXUninstallResource> VXUninstallResource::uninstallResourceWithDictionary(
    plist_t dict) {
    auto resource = std::make_shared<VXUninstallResource>();
    try {
        if (!dict || plist_get_node_type(dict) != PLIST_DICT) failCheck(201);
        std::string path = requiredString(dict, "Path", 202);
        // Dropping only the "~" keeps the slash: "~/x" with the home "/home/u" gives "/home/u/x".
        // "~" alone or "~name/x" fails the test for a leading slash.
        if (path.rfind("~/", 0) == 0)
            path = homeFolder() + path.substr(1);
        else if (path.empty() || path[0] != '/')
            throw CheckFailure("Invalid resource path.");
        std::optional<std::string> clean = standardized(path);
        if (!clean) throw CheckFailure("Invalid resource path.");
        resource->path = *clean;
        resource->ignoreForcedClean = boolOf(dict, "IgnoreForced", 203);
    } catch (const std::exception &e) {
        logException(220, e);
        return nullptr;
    }
    return resource;
}

std::optional<std::string> VXInstallBOM::BOMURLForBundle(const std::string &bundle) {
    std::string path = bundle + "/Contents/Resources/BOM.plist";
    struct stat st;
    // A link counts as present even if it leads nowhere; opening it is refused later.
    if (lstat(path.c_str(), &st) != 0) return std::nullopt;
    return path;
}

VXPlist VXInstallBOM::BOMDictionaryAtPath(const std::string &path, struct stat *status) {
    // O_NOFOLLOW makes a final link fail, and O_NONBLOCK keeps a FIFO from blocking the open until
    // a writer comes. The type and size are then taken from the descriptor, so they describe the
    // very file being read, whatever happens to the path.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    std::string data;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
              st.st_size <= kMaxBOMSize;
    if (ok) {
        data.resize(size_t(st.st_size));
        size_t got = 0;
        // A read may return less than asked, hence the loop. A file that shrank meanwhile ends
        // early and is rejected rather than parsed in part; bytes added after fstat are not read.
        while (got < data.size()) {
            const ssize_t r = read(fd, data.data() + got, data.size() - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += size_t(r);
        }
        ok = got == data.size();
    }
    close(fd);
    if (!ok) return nullptr;
    plist_t parsed = nullptr;
    if (plist_read_checked(data.data(), data.size(), &parsed) != 0) return nullptr;
    if (status) *status = st;
    return VXPlist(parsed);
}

VXPlist VXInstallBOM::BOMDictionaryWithBundle(const std::string &bundle) {
    std::optional<std::string> path = BOMURLForBundle(bundle);
    return path ? BOMDictionaryAtPath(*path) : nullptr;
}

std::shared_ptr<VXInstallBOM> VXInstallBOM::BOMWithBundle(const std::string &bundle) {
    VXPlist dict = BOMDictionaryWithBundle(bundle);
    // The bill copies its strings and numbers, so the property list can be freed on return.
    return dict ? BOMWithDictionary(dict.get(), bundle) : nullptr;
}

std::shared_ptr<VXInstallBOM> VXInstallBOM::BOMInfoWithBundle(const std::string &bundle) {
    VXPlist dict = BOMDictionaryWithBundle(bundle);
    if (!dict) return nullptr;
    // Works on a copy, so the parsed list stays unchanged. An entry that is no dictionary is
    // passed on as it is and fails the factory's check 101.
    return BOMWithDictionary(dict.get(), bundle, [](plist_t entry) -> plist_t {
        plist_t copy = plist_copy(entry);
        if (plist_get_node_type(copy) == PLIST_DICT)
            plist_dict_set_item(copy, "__INA__", plist_new_bool(1));
        return copy;
    });
}

std::shared_ptr<VXInstallBOM> VXInstallBOM::BOMWithDictionary(plist_t dict,
                                                              const std::string &resourceRoot,
                                                              const ResourceFilter &filter) {
    try {
        auto bom = std::make_shared<VXInstallBOM>();
        // Checks 1 to 11 are logged from site 20, those of the two factories from sites 120 and
        // 220.
        if (!dict || plist_get_node_type(dict) != PLIST_DICT) failCheck(1);
        plist_t install = itemOf(dict, "Install");
        if (!install || plist_get_node_type(install) != PLIST_DICT) failCheck(2);
        bom->forceCleanInstall = boolOf(install, "ForceClean", 3);
        std::optional<std::string> location = stringOf(install, "DefaultLocation", 4);
        if (location && !location->empty()) {
            // A folder below the install root, like every destination.
            if ((*location)[0] != '/') failCheck(5);
            // "/Apps//x/" is stored as "/Apps/x"; a ".." leaves no value and fails on the next
            // line.
            bom->defaultLocation = standardized(*location);
            if (!bom->defaultLocation) failCheck(5);
        }
        plist_t resources = itemOf(install, "Resources");
        if (!resources || plist_get_node_type(resources) != PLIST_ARRAY) failCheck(6);
        for (uint32_t i = 0, n = plist_array_get_size(resources); i < n; ++i) {
            plist_t entry = plist_array_get_item(resources, i);
            plist_t chosen = filter ? filter(entry) : entry;
            // Owns the node only if the filter made a new one, since the array's own entry belongs
            // to dict. Being a local, it frees the node on a failed check as well.
            VXPlist owned(chosen != entry ? chosen : nullptr);
            if (!chosen) failCheck(7);
            auto resource = VXInstallResource::installResourceWithDictionary(chosen, resourceRoot);
            // The factory has already logged its reason, so a bad entry leaves two lines: the
            // cause from site 120, then "nil @ 8!" from site 20.
            if (!resource) failCheck(8);
            bom->installResources.push_back(std::move(resource));
        }
        plist_t uninstall = itemOf(dict, "Uninstall");
        // "Uninstall" and its array are required even with nothing to remove; an empty array will
        // do.
        if (!uninstall || plist_get_node_type(uninstall) != PLIST_DICT) failCheck(9);
        resources = itemOf(uninstall, "Resources");
        if (!resources || plist_get_node_type(resources) != PLIST_ARRAY) failCheck(10);
        for (uint32_t i = 0, n = plist_array_get_size(resources); i < n; ++i) {
            auto resource =
                VXUninstallResource::uninstallResourceWithDictionary(plist_array_get_item(resources, i));
            if (!resource) failCheck(11);
            bom->uninstallResources.push_back(std::move(resource));
        }
        return bom;
    } catch (const std::exception &e) {
        logException(20, e);
        return nullptr;
    }
}
