/*
 * Reads a bundle's property list into a checked list of items to install and to remove.
 * BOMWithDictionary fetches each value through small typed getters that share one bad flag, and it
 * returns either a complete bill or null. Each InstallResource records the identity of its source
 * file when it is built, and validate compares that with the file found later. A caller should
 * therefore validate shortly before it uses the source.
 */
#include "tools/vxbackup/installer/install_bom.h"

#include <sys/stat.h>

#include <cstdlib>

#include "tools/vxbackup/beneath/beneath.h"

namespace VX {

namespace {

// A missing key gives no value and leaves bad alone, while a wrong type sets it. The getters never
// clear bad, so one check after many reads is enough.
std::optional<std::string> stringOf(plist_t dict, const char *key, bool &bad) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node) return std::nullopt;
    if (plist_get_node_type(node) != PLIST_STRING) {
        bad = true;
        return std::nullopt;
    }
    // By pointer and length: the copying getter asserts (and so aborts) on a
    // string holding a NUL, which a binary bill can carry.
    uint64_t length = 0;
    const char *value = plist_get_string_ptr(node, &length);
    std::string out(value ? value : "", value ? size_t(length) : 0);
    // These strings end up in C calls such as lstat, which would stop at the NUL and name another
    // path than the one checked.
    if (out.find('\0') != std::string::npos) {
        bad = true;
        return std::nullopt;
    }
    return out;
}

bool boolOf(plist_t dict, const char *key, bool &bad) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node) return false;
    if (plist_get_node_type(node) != PLIST_BOOLEAN) {
        bad = true;
        return false;
    }
    uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

// A missing key reads as 0, without a range check. A value out of range is still returned, so the
// result counts only while bad is false.
int64_t intOf(plist_t dict, const char *key, int64_t low, int64_t high, bool &bad) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node) return 0;
    if (plist_get_node_type(node) != PLIST_UINT) {
        bad = true;
        return 0;
    }
    uint64_t raw = 0;
    plist_get_uint_val(node, &raw);
    // A number above INT64_MAX turns negative here: 2^64 - 1 becomes -1 and fails a lower bound of
    // 0.
    const auto value = static_cast<int64_t>(raw);
    if (value < low || value > high) bad = true;
    return value;
}

// An absent path passes, so a caller that requires one must test for it. "/a/b" passes; "", "a"
// and "/a/../b" do not.
bool absoluteBelow(const std::optional<std::string> &path) {
    return !path || (!path->empty() && (*path)[0] == '/' && !beneath::hasDotDot(*path));
}

}  // namespace

const std::string &failingPathKey() {
    static const std::string key = "vx.installer.failing_path";
    return key;
}

std::shared_ptr<Error> installError(int code, const std::string &path) {
    auto e = Error::fromErrno(code);
    // The path travels inside the error under this key, so whoever handles the error can read it
    // back.
    e->addUserInfo(failingPathKey(), path);
    return e;
}

InstallResource::InstallResource(std::optional<std::string> from, std::optional<std::string> to,
                                 uint32_t uid, uint32_t gid, int32_t mask)
    : from_(std::move(from)), to_(std::move(to)), uid_(uid), gid_(gid), mask_(mask) {
    struct stat st;
    // When lstat fails known_ stays false: construction goes on, and validate reports the source
    // later.
    if (from_ && lstat(from_->c_str(), &st) == 0) {
        known_ = true;
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    }
}

bool InstallResource::validate(std::shared_ptr<Error> *error) const {
    if (!from_) return true;
    struct stat st;
    // Device and inode together identify a file, so another file put at the same path is noticed.
    // A change of content within the same file is not.
    if (!known_ || lstat(from_->c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_dev != dev_ ||
        st.st_ino != ino_) {
        setError(error, installError(1, *from_));
        return false;
    }
    return true;
}

std::optional<std::string> InstallBOM::BOMURLForBundle(const std::string &bundle) {
    std::string path = bundle + "/Contents/Resources/BOM.plist";
    struct stat st;
    // lstat does not follow a link, so even a dangling one counts as present.
    if (lstat(path.c_str(), &st) != 0) return std::nullopt;
    return path;
}

std::shared_ptr<InstallBOM> InstallBOM::BOMWithDictionary(plist_t dict,
                                                          const std::string &resourceRoot) {
    if (!dict || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
    auto bom = std::make_shared<InstallBOM>();
    bool bad = false;
    bom->forceCleanInstall = boolOf(dict, "ForceCleanInstall", bad);
    bom->defaultLocation = stringOf(dict, "DefaultLocation", bad);
    if (!absoluteBelow(bom->defaultLocation)) return nullptr;
    if (plist_t list = plist_dict_get_item(dict, "InstallResources")) {
        if (plist_get_node_type(list) != PLIST_ARRAY) return nullptr;
        // The loop stops at the first bad value, and the entries made so far are dropped with the
        // bill at the end.
        for (uint32_t i = 0, n = plist_array_get_size(list); i < n && !bad; ++i) {
            plist_t r = plist_array_get_item(list, i);
            if (plist_get_node_type(r) != PLIST_DICT) return nullptr;
            std::optional<std::string> from = stringOf(r, "From", bad);
            std::optional<std::string> to = stringOf(r, "To", bad);
            // Unlike "To", "From" may begin with a slash, since relativeOf strips it below.
            if (from && (from->empty() || beneath::hasDotDot(*from))) return nullptr;
            if (!absoluteBelow(to)) return nullptr;
            // The upper bound leaves out 4294967295, which is -1 as an owner id and tells chown to
            // leave the owner unchanged.
            const auto uid = intOf(r, "UID", 0, UINT32_MAX - 1, bad);
            const auto gid = intOf(r, "GID", 0, UINT32_MAX - 1, bad);
            // 07777 covers the permission bits with set-uid, set-gid and sticky, and no file type
            // bits.
            const auto mask = intOf(r, "Mask", 0, 07777, bad);
            // With root "/b", "/x//y" becomes "/b/x/y". The full path must be ready before
            // emplace_back, because the constructor calls lstat on it.
            if (from) from = resourceRoot + "/" + beneath::relativeOf(*from);
            bom->installResources.emplace_back(std::move(from), std::move(to), uint32_t(uid),
                                               uint32_t(gid), int32_t(mask));
        }
    }
    if (plist_t list = plist_dict_get_item(dict, "UninstallResources")) {
        if (plist_get_node_type(list) != PLIST_ARRAY) return nullptr;
        for (uint32_t i = 0, n = plist_array_get_size(list); i < n && !bad; ++i) {
            plist_t r = plist_array_get_item(list, i);
            if (plist_get_node_type(r) != PLIST_DICT) return nullptr;
            std::optional<std::string> path = stringOf(r, "Path", bad);
            // An uninstall entry without a path is refused, although absoluteBelow would accept
            // it.
            if (!path || !absoluteBelow(path)) return nullptr;
            bom->uninstallResources.push_back({*path, boolOf(r, "IgnoreForcedClean", bad)});
        }
    }
    // Catches wrong types and ranges from all the getters, including those read before the lists.
    if (bad) return nullptr;
    return bom;
}

}  // namespace VX
