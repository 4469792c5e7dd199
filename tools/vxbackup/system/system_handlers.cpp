/*
 * Prepares a destination volume before a bootable system is copied to it and finishes it
 * afterwards. Two observers of the backup store's notifications unpack the source item and
 * destination path, and go on only when the source looks bootable and the destination exists. The
 * first turns on ownership; the second either blesses a destination that has a recovery boot
 * folder and stops, or restores root folders, blesses the system folder and updates the kernel
 * extension cache. A tool that fails becomes a warning line and stops nothing.
 */
#include "tools/vxbackup/system/system_handlers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "fslib/backup/backup_store.h"
#include "fslib/backup/options.h"
#include "fslib/fs/item.h"
#include "fslib/fs/operations.h"
#include "fslib/log/sink.h"
#include "fslib/notify/notification_center.h"
#include "fslib/path/path.h"
#include "fslib/process/tool_runner.h"
#include "tools/vxbackup/beneath/beneath.h"

namespace VX::backup {

namespace {

using Payload = std::tuple<VX::FS::Item, quorbit::u8string>;
namespace bn = VX::beneath;

const quorbit::u8string &coreServices() {
    static const quorbit::u8string path("/System/Library/CoreServices/", 0);
    return path;
}
const quorbit::u8string &recoveryBoot() {
    static const quorbit::u8string name("com.apple.recovery.boot", 0);
    return name;
}

// The Foundation release whose tools these are: above 945, diskutil's.
constexpr double kFoundationVersion = 1056.0;

quorbit::u8string join(const quorbit::u8string &a, const char *b) {
    return VX::FS::joinPaths(a, quorbit::u8string(b, 0));
}

void info(int level, const std::string &text) {
    const bool shown = options().verbosity >= level;
    VX::sink::entry line(shown ? static_cast<const VX::sink::basic_sink &>(VX::sink::stdoutSink)
                               : VX::sink::discardSink);
    if (shown) line.stream() << "INFO," << text << "\n";
}

// Shown whatever the verbosity. A bless call answering ENOSYS, 38 on common Linux platforms, gives
// the line WARN,38,bless failed.
void warn(long long code, const char *text) {
    VX::sink::entry line(VX::sink::stdoutSink);
    line.stream() << "WARN," << code << "," << text << "\n";
}

// The Convention's call of a system tool through env; a tool that cannot
// run here is named in a line before its call is recorded.
int runTool(const std::string &tool, const ToolArgs &args) {
    auto runner = VX::toolRunner();
    // canRun decides only whether the line is logged. launchTool is called either way, and its
    // status goes back to the caller, which warns when it is not zero.
    if (!runner->canRun(tool)) {
        std::string text = std::string("not run on Linux: env ") + kToolSearchPath + " " + tool;
        for (const ToolArg &a : args) text += " " + a.text();
        info(1, text);
    }
    return runner->launchTool(tool, args);
}

bool isDirectoryItem(const quorbit::u8string &path) {
    return VX::FS::readValue<VX::FS::is_directory>(VX::FS::Item(path, false));
}

// A folder below the destination, reached without following any link.
bool isFolderBeneath(int root, const std::string &relative) {
    bn::Fd fd(bn::open(root, relative, O_PATH | O_DIRECTORY));
    return fd.ok();
}

// Touches an entry below root: a folder gets the current times, a missing
// entry is made an empty file; nothing behind a link is reached.
void touchBeneath(int root, const std::string &folder, const char *name) {
    bn::Fd parent(bn::open(root, folder, O_PATH | O_DIRECTORY));
    if (!parent.ok()) return;
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOCTTY from taking a terminal. A
    // link fails with ELOOP, so the errno check below leaves it alone.
    bn::Fd fd(
        openat(parent.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.ok()) {
        futimens(fd.get(), nullptr);
        return;
    }
    if (errno != ENOENT) return;
    bn::Fd made(
        openat(parent.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (made.ok()) (void)!fchown(made.get(), geteuid(), getegid());
}

void rootFolder(int root, const char *name) {
    // An existing folder makes mkdirat fail, so made is false and its mode stays as it is; the
    // change of owner is tried either way.
    const bool made = mkdirat(root, name, 0555) == 0;
    // Owner and mode are set through this descriptor, so both reach the folder that was opened
    // even if the name is replaced meanwhile. A link or plain file here ends the step.
    bn::Fd fd(openat(root, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) return;
    (void)!fchown(fd.get(), 0, 0);
    // The umask must not narrow the folders' fixed mode.
    if (made) fchmod(fd.get(), 0555);
    // Hiding (UF_HIDDEN) has no Linux counterpart; as before, its result is not used.
}

// Owner, mode, ACLs and flags onto what the copy left there; the existing
// folder is merged into only through a descriptor opened without following.
void copySecurityOnly(const quorbit::u8string &source, const quorbit::u8string &destination,
                      const char *name) {
    // The error handed back here is not read, so a failed copy goes unreported and the later steps
    // still run.
    std::shared_ptr<VX::Error> ignored;
    VX::FS::copy(
        VX::FS::Item(join(source, name), false), VX::FS::Item(join(destination, name), false),
        VX::FS::CopyOptions::copySecurity | VX::FS::CopyOptions::replaceExisting, &ignored);
}

// Tools get the destination's real path; left as given when it has none.
quorbit::u8string realPathOf(const quorbit::u8string &path) {
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real) return path;
    quorbit::u8string out(real, 0);
    free(real);
    return out;
}

}  // namespace

// Holds for a kernel (the mach_kernel file or the Kernels folder) together with the CoreServices
// folder, or for the recovery boot folder alone. A root with mach_kernel but no CoreServices
// therefore passes only through the last test.
bool isBootableSystem(const quorbit::u8string &root) {
    const bool kernel = VX::FS::Item(join(root, "mach_kernel"), false)->exists() ||
                        isDirectoryItem(join(root, "/System/Library/Kernels"));
    if (kernel && isDirectoryItem(join(root, "/System/Library/CoreServices"))) return true;
    return isDirectoryItem(VX::FS::joinPaths(root, recoveryBoot()));
}

void preSystemSetup(const quorbit::u8string &given) {
    info(1, "pre system setup: " + given.bytes());
    const quorbit::u8string destination = realPathOf(given);
    int result;
    if (kFoundationVersion > 945.0)
        result = runTool("diskutil", {"enableOwnership", ToolArg::path(destination.bytes())});
    else
        result = runTool("vsdbutil", {"-a", ToolArg::path(destination.bytes())});
    if (result != 0) warn(result, "enableOwnership failed");
}

void blessFolder(const quorbit::u8string &folder, const quorbit::u8string &bootFile,
                 const quorbit::u8string &folder9) {
    ToolArgs args{"--folder", ToolArg::path(folder.bytes())};
    if (!folder9.empty()) {
        args.push_back("-folder9");
        args.push_back(ToolArg::path(folder9.bytes()));
    }
    // The option is passed even without a path. With folder /V/CoreServices and both other
    // arguments empty, the call starts as bless --folder /V/CoreServices --bootefi.
    args.push_back("--bootefi");
    if (!bootFile.empty()) args.push_back(ToolArg::path(bootFile.bytes()));
    struct stat st;
    // A folder without a .disk_label gets the volume's name as its label; when the volume or its
    // name comes back empty, the option is left out.
    if (::stat(join(folder, ".disk_label").c_str(), &st) != 0) {
        const quorbit::u8string volume =
            VX::FS::readValue<VX::FS::volume_path>(VX::FS::Item(folder, false));
        if (!volume.empty()) {
            const quorbit::u8string name =
                VX::FS::readValue<VX::FS::item_name>(VX::FS::Item(volume, false));
            if (!name.empty()) {
                args.push_back("--label");
                args.push_back(name.bytes());
            }
        }
    }
    std::string text = std::string("bless: ") + kToolSearchPath + " bless ";
    for (const ToolArg &a : args) text += a.text() + " ";
    info(2, text);
    const int result = runTool("bless", args);
    if (result != 0) warn(result, "bless failed");
}

void postSystemSetup(const quorbit::u8string &source, const quorbit::u8string &given) {
    info(1, "post system setup: " + given.bytes());
    const quorbit::u8string destination = realPathOf(given);
    // Opened once and held to the end, so the folder checks and changes made below it start from
    // the same directory. Nothing more is done when it can't be opened.
    bn::Fd root(bn::openRoot(destination.bytes()));
    if (!root.ok()) return;
    const quorbit::u8string recovery = VX::FS::joinPaths(destination, recoveryBoot());
    if (isFolderBeneath(root.get(), recoveryBoot().bytes())) {
        // CoreServices is blessed when present, with the recovery folder as folder9; otherwise the
        // recovery folder serves as both.
        const bool core = isFolderBeneath(root.get(), coreServices().bytes());
        const quorbit::u8string folder =
            core ? VX::FS::joinPaths(destination, coreServices()) : recovery;
        {
            bn::Fd dir(bn::open(root.get(), core ? coreServices().bytes() : recoveryBoot().bytes(),
                                O_PATH | O_DIRECTORY));
            // unlinkat removes the name itself, not what a link points to, and a missing file does
            // no harm because the result isn't used.
            if (dir.ok()) unlinkat(dir.get(), ".root_uuid", 0);
        }
        blessFolder(folder, join(folder, "boot.efi"), recovery);
        if (folder.compare(recovery, 0) != 0) {
            // The Finder information of a volume has no Linux counterpart.
            warn(ENOSYS, "Failed to get volume bless info.");
        }
        return;
    }
    copySecurityOnly(source, destination, ".Spotlight-V100");
    copySecurityOnly(source, destination, ".fseventsd");
    (void)!fchownat(root.get(), ".Trashes", 0, static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW);
    for (const char *name : {"dev", "home", "net"}) rootFolder(root.get(), name);
    blessFolder(VX::FS::joinPaths(destination, coreServices()), quorbit::u8string(),
                quorbit::u8string());
    // Must come before kextcache, which uses the folder's modification time to tell whether its
    // caches are out of date.
    touchBeneath(root.get(), "System/Library", "Extensions");
    const int result =
        runTool("kextcache", {"-update-volume", ToolArg::path(destination.bytes()), "-quiet"});
    if (result != 0) warn(result, "kextcache failed");
}

void preBackupHandler(const boost::any &payload) {
    const Payload &p = boost::any_cast<const Payload &>(payload);
    struct stat st;
    // Bootability is judged on the source, since the destination may still be empty before the
    // copy. stat follows links, so a link to a missing folder counts as missing.
    if (isBootableSystem(std::get<0>(p)->path()) && ::stat(std::get<1>(p).c_str(), &st) == 0)
        preSystemSetup(std::get<1>(p));
}

void postBackupHandler(const boost::any &payload) {
    const Payload &p = boost::any_cast<const Payload &>(payload);
    struct stat st;
    if (isBootableSystem(std::get<0>(p)->path()) && ::stat(std::get<1>(p).c_str(), &st) == 0)
        postSystemSetup(std::get<0>(p)->path(), std::get<1>(p));
}

void initSystemPreAndPostBackupHandlers() {
    // Static initialisers run once, so a repeated call adds no second pair of observers, which
    // would run each step twice.
    static VX::NotificationCenter::ObserverToken pre =
        VX::NotificationCenter::defaultCenter().observe(
            kBackupStoreWillBeginNotification,
            std::function<void(const boost::any &)>(preBackupHandler));
    static VX::NotificationCenter::ObserverToken post =
        VX::NotificationCenter::defaultCenter().observe(
            kBackupStoreWillCompleteNotification,
            std::function<void(const boost::any &)>(postBackupHandler));
    (void)pre;
    (void)post;
}

}  // namespace VX::backup
