/*
 * Installs the files and folders a bill of materials lists, gives them the owner and mode it asks
 * for, and removes listed paths again. create reads the bill once and keeps both the dictionary
 * and the object built from it. install checks the ownership of the sources, runs the forced
 * uninstall if the bill wants one, then handles the resources in list order; the first error ends
 * the run and what was written before it stays. Targets are reached from a descriptor of the
 * install root. The callback forms run the same work on a global queue and hand the result to the
 * main queue.
 */
#include "tools/vxbackup/installer/trusted_installer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "engine/foundation/globals/be_globals.h"
#include "fslib/fs/item.h"
#include "fslib/fs/operations.h"
#include "fslib/queue/queue.h"
#include "tools/vxbackup/beneath/beneath.h"

namespace VX {

namespace {

namespace bn = VX::beneath;

// Both write bits have to be clear: uid 0 with 0755 passes, uid 0 with 0775 fails on the group
// bit.
bool rootOnly(const struct stat &st) {
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The first entry below the folder fd (at path) that is not root's alone.
bool firstUntrustedBelow(int fd, const std::string &path, std::string &found) {
    // Opening "." gives a descriptor with a read position of its own, so the listing leaves fd as
    // it was and closedir can close the new one.
    int dup = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be read counts as a find, so a check that could not be made does not
    // pass.
    if (dup < 0) {
        found = path;
        return true;
    }
    DIR *dir = fdopendir(dup);
    // fdopendir takes the descriptor over only when it succeeds; on failure it has to be closed
    // here.
    if (!dir) {
        close(dup);
        found = path;
        return true;
    }
    bool hit = false;
    while (dirent *e = readdir(dir)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        const std::string child = path + "/" + e->d_name;
        struct stat st;
        // Links are judged by owner alone, since Linux gives them mode 0777 and rootOnly would
        // refuse each one. An entry that cannot be examined is a find too.
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            (!S_ISLNK(st.st_mode) && !rootOnly(st)) || (S_ISLNK(st.st_mode) && st.st_uid != 0)) {
            found = child;
            hit = true;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW makes the open fail if the folder was exchanged for a link after fstatat,
            // and that failure is a find.
            bn::Fd sub(
                openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.ok() || firstUntrustedBelow(sub.get(), child, found)) {
                // The recursive call has already put the deeper path in found; only a failed open
                // still has to name the child.
                if (!sub.ok()) found = child;
                hit = true;
                break;
            }
        }
    }
    closedir(dir);
    return hit;
}

// Gives every entry below the folder fd to uid and gid, links as links.
void chownBelow(int fd, uid_t uid, gid_t gid) {
    // Failures are passed over in silence here: a folder that cannot be opened keeps the owners
    // below it.
    int dup = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dup < 0) return;
    DIR *dir = fdopendir(dup);
    if (!dir) {
        close(dup);
        return;
    }
    while (dirent *e = readdir(dir)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        (void)!fchownat(dirfd(dir), e->d_name, uid, gid, AT_SYMLINK_NOFOLLOW);
        // No type check is needed: O_DIRECTORY refuses anything but a folder and O_NOFOLLOW
        // refuses links, so the recursion enters real folders only.
        bn::Fd sub(openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.ok()) chownBelow(sub.get(), uid, gid);
    }
    closedir(dir);
}

// "a/b/c" gives "a/b"; a name without a slash gives the empty string.
std::string parentOf(const std::string &rel) {
    const auto slash = rel.rfind('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}
// The other half of parentOf: "a/b/c" gives "c", and a name without a slash is returned whole.
std::string nameOf(const std::string &rel) {
    const auto slash = rel.rfind('/');
    return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// Removes name in the folder parent, a link as the link itself.
std::shared_ptr<Error> removeEntry(int parent, const std::string &name) {
    struct stat st;
    // A missing entry is success, which lets a first install and a repeated uninstall pass.
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
    if (S_ISLNK(st.st_mode)) {
        unlinkat(parent, name.c_str(), 0);
        return nullptr;
    }
    std::shared_ptr<Error> error;
    // If remove fails without filling in an error, EIO stands in, because null means success to
    // the callers.
    if (!VX::FS::remove(VX::FS::Item(bn::inFolder(parent, name), false), {}, &error))
        return error ? error : Error::fromErrno(EIO);
    return nullptr;
}

}  // namespace

const std::string &failingPathKey() {
    return VXFailingURLStringKey();
}

std::shared_ptr<Error> installError(int code, const std::string &path) {
    auto e = Error::fromErrno(code);
    e->addUserInfo(failingPathKey(), path);
    return e;
}

std::shared_ptr<TrustedInstaller> TrustedInstaller::installerWithBundle(const std::string &bundle) {
    auto bom = VXInstallBOM::BOMURLForBundle(bundle);
    if (!bom) return nullptr;
    return create(*bom, bundle);
}

std::shared_ptr<TrustedInstaller> TrustedInstaller::create(const std::string &bomPath,
                                                           const std::string &resourceRoot) {
    // Held until the return, so the bill is read and its resources are built under the same
    // identity.
    BeAsRealUser asUser;
    // Read through the checked property-list reader: a bill too deep or too
    // large for the library's recursive parse, copy and free is no bill.
    struct stat st;
    VXPlist parsed = VXInstallBOM::BOMDictionaryAtPath(bomPath, &st);
    if (!parsed) return nullptr;
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<TrustedInstaller> installer(new TrustedInstaller);
    // This may be null for a dictionary that makes no bill; create still succeeds and install then
    // answers EINVAL.
    installer->loaded_ = VXInstallBOM::BOMWithDictionary(parsed.get(), resourceRoot);
    installer->bom_ = std::move(parsed);
    installer->bomPath_ = bomPath;
    // Decided once, at reading time; untrustedPath relies on it later without looking at the bill
    // again.
    installer->bomTrusted_ = rootOnly(st);
    installer->resourceRoot_ = resourceRoot;
    return installer;
}

TrustedInstaller::~TrustedInstaller() = default;

// With the relative part "Library/x", root "/mnt/v/" gives "/mnt/v/Library/x" and root "/" gives
// "/Library/x" without a doubled slash. Within this class the result only names paths in errors;
// the writes go through descriptors.
std::string TrustedInstaller::installPathForURL(const std::string &target) const {
    if (!installRoot_) return target;
    std::string root = *installRoot_;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const std::string rel = bn::relativeOf(target);
    if (rel.empty()) return root;
    return root == "/" ? "/" + rel : root + "/" + rel;
}

std::shared_ptr<Error> TrustedInstaller::untrustedPath(const VXInstallBOM &bom) const {
    // Asked before asUser exists, since taking on the real user's identity could change the
    // answer.
    if (geteuid() != 0) return nullptr;
    if (!bomTrusted_) return installError(EPERM, bomPath_);
    BeAsRealUser asUser;
    for (const auto &r : bom.installResources) {
        // An entry without a source only makes a folder, so there is nothing to check.
        if (!r->from) continue;
        struct stat st;
        // lstat sees a link itself, whose mode on Linux is 0777, so a source that is a link is
        // refused.
        if (lstat(r->from->c_str(), &st) != 0 || !rootOnly(st))
            return installError(EPERM, *r->from);
        if (S_ISDIR(st.st_mode)) {
            bn::Fd dir(::open(r->from->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            std::string found;
            if (!dir.ok()) return installError(EPERM, *r->from);
            if (firstUntrustedBelow(dir.get(), *r->from, found)) return installError(EPERM, found);
        }
    }
    return nullptr;
}

std::shared_ptr<Error> TrustedInstaller::install() {
    const std::shared_ptr<VXInstallBOM> &bom = loaded_;
    if (!bom) return installError(EINVAL, resourceRoot_);
    // Checked for every source before anything is written.
    if (auto e = untrustedPath(*bom)) return e;
    const std::string rootPath = installRoot_ ? *installRoot_ : std::string("/");
    bn::Fd root(bn::openRoot(rootPath));
    if (!root.ok()) return installError(errno, rootPath);
    // This comes after the ownership check, so a refused bill removes nothing.
    if (bom->forceCleanInstall)
        if (auto e = uninstallUsingBOM(*bom, true)) return e;
    for (const auto &r : bom->installResources)
        if (auto e = installResource(root.get(), *bom, *r)) return e;
    return nullptr;
}

std::shared_ptr<Error> TrustedInstaller::installResource(int root, const VXInstallBOM &bom,
                                                         const VXInstallResource &resource) {
    std::optional<std::string> target = resource.to;
    if (!target && bom.defaultLocation) {
        target = *bom.defaultLocation;
        // Source "/b/Contents/Tool" with default location "/Library/Tools" becomes
        // "/Library/Tools/Tool".
        if (resource.from) *target += "/" + nameOf(bn::relativeOf(*resource.from));
    }
    if (!target) return installError(EINVAL, resourceRoot_);
    const std::string destination = installPathForURL(*target);
    const std::string rel = bn::relativeOf(*target);
    // An empty relative path would name the install root itself, which must not be replaced.
    if (rel.empty() || bn::hasDotDot(*target)) return installError(EINVAL, destination);

    if (!resource.from) {
        // A folder that is already there keeps its owner and mode. Only ENOENT leads to making it;
        // a plain file in its place is an error.
        bn::Fd existing(bn::open(root, rel, O_PATH | O_DIRECTORY));
        if (existing.ok()) return nullptr;
        if (errno != ENOENT) return installError(errno, destination);
        bn::Fd made(bn::makeFolders(root, rel, 0755));
        return made.ok() ? nullptr : installError(errno, destination);
    }

    std::shared_ptr<Error> error;
    if (!resource.validateAndReturnError(&error)) return error;
    // The source is copied from this descriptor, checked to be the file the
    // bill named, so a swap after the check is not copied either.
    int sourceFd;
    {
        // The scope ends this identity once the descriptor is open, before anything is written.
        BeAsRealUser asUser;
        sourceFd = ::open(resource.from->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    bn::Fd source(sourceFd);
    struct stat now, then;
    // The descriptor and the path must show the same device and inode, and the resource is
    // validated again while the descriptor is held.
    if (!source.ok() || fstat(source.get(), &now) != 0 ||
        lstat(resource.from->c_str(), &then) != 0 || now.st_dev != then.st_dev ||
        now.st_ino != then.st_ino || !resource.validateAndReturnError(&error))
        return error ? error : installError(1, *resource.from);

    // The parent is not made here: it must exist or come from an earlier entry of the list.
    bn::Fd parent(bn::open(root, parentOf(rel), O_PATH | O_DIRECTORY));
    if (!parent.ok()) return installError(errno, destination);
    const std::string name = nameOf(rel);
    removeEntry(parent.get(), name);
    const std::string into = bn::inFolder(parent.get(), name);
    // A folder is walked from "<fd>/.", which is no link itself.
    const std::string from =
        S_ISDIR(now.st_mode) ? bn::fdPath(source.get()) + "/." : bn::fdPath(source.get());
    using namespace VX::FS::CopyOptions;
    // fdPath leads to the open file through a link, so a plain file needs followLinks for its
    // contents to be copied.
    if (!VX::FS::copy(VX::FS::Item(from, false), VX::FS::Item(into, false),
                      copyData | copyAttributes | copySecurity | copyRecursive | followLinks,
                      &error))
        return error ? error : installError(EIO, destination);
    // O_NONBLOCK keeps the open from waiting on a pipe, and O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    bn::Fd made(openat(parent.get(), name.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!made.ok()) return installError(errno, destination);
    struct stat st;
    if (fstat(made.get(), &st) == 0 && S_ISDIR(st.st_mode))
        chownBelow(made.get(), resource.uid, resource.gid);
    // The owner is set before the mode because a change of owner can clear the set-id bits that
    // fchmod then has to establish.
    if (fchown(made.get(), resource.uid, resource.gid) != 0)
        return installError(errno, destination);
    if (fchmod(made.get(), mode_t(resource.mask)) != 0) return installError(errno, destination);
    return nullptr;
}

std::shared_ptr<Error> TrustedInstaller::uninstallUsingBOM(const VXInstallBOM &bom, bool forced) {
    const std::string rootPath = installRoot_ ? *installRoot_ : std::string("/");
    bn::Fd root(bn::openRoot(rootPath));
    if (!root.ok()) return installError(errno, rootPath);
    for (const auto &r : bom.uninstallResources) {
        // Only the forced pass before an install spares these entries; a plain uninstall removes
        // them too.
        if (forced && r->ignoreForcedClean) continue;
        const std::string target = installPathForURL(r->path);
        const std::string rel = bn::relativeOf(r->path);
        if (rel.empty() || bn::hasDotDot(r->path)) return installError(EINVAL, target);
        bn::Fd parent(bn::open(root.get(), parentOf(rel), O_PATH | O_DIRECTORY));
        if (!parent.ok()) {
            // With its parent folder missing the target is gone as well, so the next entry
            // follows.
            if (errno == ENOENT) continue;
            return installError(errno, target);
        }
        if (auto e = removeEntry(parent.get(), nameOf(rel))) return e;
    }
    return nullptr;
}

void TrustedInstaller::install(Completion completion) {
    VX::async::global_queue(0).submit(
        std::packaged_task<void()>([self = shared_from_this(), completion] {
            auto result = self->install();
            if (completion)
                VX::async::main_queue().submit(
                    std::packaged_task<void()>([completion, result] { completion(result); }));
        }));
}

void TrustedInstaller::uninstall(Completion completion) {
    VX::async::global_queue(0).submit(
        std::packaged_task<void()>([self = shared_from_this(), completion] {
            // The bill is built afresh from the kept dictionary; removal needs its paths, not the
            // source identities held in loaded_.
            auto bom = VXInstallBOM::BOMWithDictionary(self->bom_.get(), self->resourceRoot_);
            auto result = bom ? self->uninstallUsingBOM(*bom, false)
                              : installError(EINVAL, self->resourceRoot_);
            if (completion)
                VX::async::main_queue().submit(
                    std::packaged_task<void()>([completion, result] { completion(result); }));
        }));
}

}  // namespace VX
