/*
 * Prepares a volume before the copy and turns it into a recovery system afterwards.
 * preRecoverySetup switches the journal off; recoveryCompletion runs the general system setup and
 * then postRecoverySetup, which sets markers, installs the application, changes the launch jobs
 * and user preferences and switches the journal on again. The steps after the application depend
 * on installRecoveryApp answering 0. Files on the volume are mostly reached from a descriptor of
 * its root, and property lists are replaced by a rename in writePlist. Progress and failures are
 * printed as comma-separated lines.
 */
#include "tools/vxbackup/recovery/recovery_setup.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/appc/versions.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/settings/plist_read.h"
#include "fslib/backup/options.h"
#include "fslib/fs/item.h"
#include "fslib/fs/operations.h"
#include "fslib/log/sink.h"
#include "fslib/path/path.h"
#include "fslib/process/tool_runner.h"
#include "tools/vxbackup/beneath/beneath.h"
#include "tools/vxbackup/installer/trusted_installer.h"
#include "tools/vxbackup/recovery/recovery_tables.h"
#include "tools/vxbackup/system/system_handlers.h"

namespace VX::recovery {

namespace {

namespace bn = VX::beneath;

// The Foundation release whose tools these are: above 945, so the journal
// is switched off around the copy.
constexpr double kFoundationVersion = 1056.0;
// Packed like the numbers it is compared with: 10 (0x0A) in the top byte, 7 in the next.
constexpr uint32_t kLion = 0x0A070000;

// Below verbosity 1 the entry goes to the discarding sink and the text is not written at all.
void info(const std::string &text) {
    const bool shown = VX::backup::options().verbosity >= 1;
    VX::sink::entry line(shown ? static_cast<const VX::sink::basic_sink &>(VX::sink::stdoutSink)
                               : VX::sink::discardSink);
    if (shown) line.stream() << "INFO," << text << "\n";
}

// Printed whatever the verbosity: kind "WARN" with code 22 gives "WARN,22,text".
void report(const char *kind, long long code, const std::string &text) {
    VX::sink::entry line(VX::sink::stdoutSink);
    line.stream() << kind << "," << code << "," << text << "\n";
}

// The volume must exist, and the path "/" is refused, so neither the setup before the copy nor the
// one after it starts on the running system's root.
bool examinable(const quorbit::u8string &destination) {
    struct stat st;
    return ::stat(destination.c_str(), &st) == 0 && destination.bytes() != "/";
}

// Runs one diskutil verb on the volume and returns the tool's status, 0 for success. A failure is
// reported here, so callers need not report it again.
int journal(const quorbit::u8string &destination, const char *verb) {
    auto runner = VX::toolRunner();
    std::vector<VX::ToolArg> args{verb, VX::ToolArg::path(destination.bytes())};
    // Where the tool is not available the full command line is logged for the reader; the runner
    // is still called and its status decides the result.
    if (!runner->canRun("diskutil")) {
        std::string text =
            std::string("not run on Linux: env ") + VX::kToolSearchPath + " diskutil";
        for (const VX::ToolArg &a : args) text += " " + a.text();
        info(text);
    }
    const int status = runner->launchTool("diskutil", args);
    if (status != 0) report("WARN", status, std::string(verb) + " failed");
    return status;
}

// An exception of the installation: its reason, logged with the call stack.
struct InstallFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Gives bare addresses without symbols, as in "(0x4011d0, 0x4012aa)", for at most 64 frames.
std::string backtraceText() {
    void *frames[64];
    const int n = ::backtrace(frames, 64);
    std::string text = "(";
    for (int i = 0; i < n; ++i) {
        // Room enough for "0x", the 16 digits of a 64-bit address and the closing NUL.
        char word[32];
        std::snprintf(word, sizeof word, "0x%lx", reinterpret_cast<unsigned long>(frames[i]));
        if (i) text += ", ";
        text += word;
    }
    return text + ")";
}

std::string readAll(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal has moved no data and is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
        // The limit is 16 * 1048576 = 16777216 bytes. It is tested after each block, so memory use
        // passes it by at most 65536 bytes. The empty result is then treated by plistFromBytes
        // like an empty file.
        if (bytes.size() > (16u << 20)) return {};  // no preference file is that large
    }
    return bytes;
}

// The list in a file's bytes, through the checked reader: the copied volume's
// files are the user's. A refusal is reported with the file's path.
plist_t plistFromBytes(const std::string &bytes, const std::string &path, bool *binary) {
    // An empty input gives null without a warning, while a refused one is reported. Callers see
    // null in both cases.
    if (bytes.empty()) return nullptr;
    // Binary lists begin with these eight bytes; the answer lets a caller write the file back in
    // the form it had.
    if (binary) *binary = bytes.compare(0, 8, "bplist00") == 0;
    plist_t root = nullptr;
    const int rc = plist_read_checked(bytes.data(), bytes.size(), &root);
    if (rc != 0) report("WARN", EINVAL, path + ": " + plist_refusal_text(rc));
    return root;
}

// Owns the root node of a list, and plist_free releases the children with it. Nodes obtained from
// inside a list must therefore not be wrapped again, and copying is disabled because two owners
// would free the same node.
struct Plist {
    explicit Plist(plist_t p = nullptr) : p(p) {}
    ~Plist() {
        if (p) plist_free(p);
    }
    Plist(const Plist &) = delete;
    Plist &operator=(const Plist &) = delete;
    plist_t p;
};

// A null dictionary, a missing key and a value of another type all give the empty string, so
// callers test for empty only.
std::string stringValue(plist_t dict, const char *key) {
    plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
    if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
    // By pointer and length: the copying getter aborts on a string holding a NUL.
    uint64_t length = 0;
    const char *value = plist_get_string_ptr(node, &length);
    // The reported length can run past a string that holds an escaped NUL:
    // the text ends at its first NUL.
    return std::string(value ? value : "", value ? strnlen(value, size_t(length)) : 0);
}

// The array takes over the string nodes, and the caller owns the array until it is placed in a
// dictionary.
plist_t stringArray(const std::vector<std::string> &items) {
    plist_t array = plist_new_array();
    for (const std::string &s : items) plist_array_append_item(array, plist_new_string(s.c_str()));
    return array;
}

// The owner given to a written file: a user folder's uid and gid.
struct Owner {
    uid_t uid;
    gid_t gid;
};

// Writes a property list as name in folder (relative to the volume root),
// resolved below the root without links: a temporary file in the folder,
// renamed over the name, so a reader sees the old or the new file.
bool writePlist(int root, const std::string &folder, const std::string &name, plist_t plist,
                bool binary, const Owner *owner) {
    char *data = nullptr;
    uint32_t length = 0;
    // The library allocates the buffer and leaves data null on failure. The bytes are copied at
    // once so that it can be freed before the returns further down.
    if (binary)
        plist_to_bin(plist, &data, &length);
    else
        plist_to_xml(plist, &data, &length);
    if (!data) return false;
    const std::string bytes(data, length);
    std::free(data);
    bn::Fd dir(bn::open(root, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return false;
    // "a.plist" is first written as ".a.plist.vxtmp" in the same folder, since a rename is atomic
    // only within one file system. A leftover of an interrupted run is removed beforehand, because
    // O_EXCL would refuse it.
    const std::string temporary = "." + name + ".vxtmp";
    ::unlinkat(dir.get(), temporary.c_str(), 0);
    bn::Fd fd(::openat(dir.get(), temporary.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.ok()) return false;
    // A short write counts as a failure, so a truncated list does not replace the old file.
    bool ok = ::write(fd.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (ok && owner) {
        // Only the owner's rights: an inherited access list would widen them.
        if (::fremovexattr(fd.get(), "system.posix_acl_access") != 0 && errno != ENODATA &&
            errno != ENOTSUP)
            ok = false;
        // With an owner the file ends as that user's with mode 0600. Without one it keeps the
        // identity that created it and mode 0644 less the umask.
        ok = ok && ::fchown(fd.get(), owner->uid, owner->gid) == 0 && ::fchmod(fd.get(), 0600) == 0;
    }
    // The data is flushed before the rename, so after a crash the name does not lead to a file
    // whose contents were still unwritten.
    ok = ok && ::fsync(fd.get()) == 0;
    if (ok) ok = ::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) == 0;
    // Whichever step failed, the temporary file goes and an existing file of that name stays as it
    // was.
    if (!ok) ::unlinkat(dir.get(), temporary.c_str(), 0);
    return ok;
}

// The job starts when it is loaded and is not started again after it ends. Only a daemon names a
// user; an agent runs as the user whose session loads it. The caller frees the dictionary, which
// owns the nodes put into it.
plist_t launchJob(const char *label, const std::vector<std::string> &arguments, bool daemon) {
    plist_t job = plist_new_dict();
    plist_dict_set_item(job, "KeepAlive", plist_new_bool(0));
    plist_dict_set_item(job, "Label", plist_new_string(label));
    plist_dict_set_item(job, "ProgramArguments", stringArray(arguments));
    plist_dict_set_item(job, "RunAtLoad", plist_new_bool(1));
    if (daemon) plist_dict_set_item(job, "UserName", plist_new_string("root"));
    return job;
}

// An existing marker keeps its contents, as O_TRUNC is not given; null times mean the present. A
// marker that cannot be made is passed over.
void touchMarker(int root, const char *name) {
    bn::Fd fd(bn::open(root, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.ok()) ::futimens(fd.get(), nullptr);
}

// Removes the direct children of folder (below root) named in names.
void removeNamed(int root, const char *folder, std::span<const char *const> names) {
    bn::Fd dir(bn::open(root, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return;
    for (const char *name : names) {
        // A plain unlinkat answers EISDIR for a folder on Linux; the second call then removes it
        // only if it is empty. Names that are not there are skipped.
        if (::unlinkat(dir.get(), name, 0) != 0 && errno == EISDIR)
            ::unlinkat(dir.get(), name, AT_REMOVEDIR);
    }
}

// Goes through the folders in Users and writes two preference files for each: the login window
// list is replaced as a whole, the global list is changed in one key and keeps the rest. A failure
// for one user does not stop the others.
void setUserPreferences(int root) {
    bn::Fd users(bn::open(root, "Users", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!users.ok()) return;
    // closedir closes the duplicate, so users stays open for the fstatat calls below.
    DIR *dir = ::fdopendir(::dup(users.get()));
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent *entry = ::readdir(dir))
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string &name : names) {
        struct stat st;
        // A link in Users is no user folder, and its owner would say nothing about whose files
        // these are.
        if (::fstatat(users.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode))
            continue;
        // The home folder's owner becomes the owner of the files, which would otherwise belong to
        // the identity running the tool.
        const Owner owner{st.st_uid, st.st_gid};
        const std::string folder = "Users/" + name + "/Library/Preferences";
        Plist login(plist_new_dict());
        plist_dict_set_item(login.p, "LoginwindowLaunchesRelaunchApps", plist_new_bool(0));
        plist_dict_set_item(login.p, "TALLogoutSavesState", plist_new_bool(0));
        writePlist(root, folder, "com.apple.loginwindow.plist", login.p, false, &owner);

        bool binary = false;
        Plist global(nullptr);
        {
            bn::Fd fd(bn::open(root, folder + "/.GlobalPreferences.plist", O_RDONLY | O_CLOEXEC));
            if (fd.ok())
                global.p = plistFromBytes(readAll(fd.get()), folder + "/.GlobalPreferences.plist",
                                          &binary);
        }
        // A file that is missing, refused or not a dictionary is replaced by a new dictionary in
        // XML form. The old node is freed by hand because Plist frees only the pointer it holds at
        // the end.
        if (!global.p || plist_get_node_type(global.p) != PLIST_DICT) {
            if (global.p) plist_free(global.p);
            global.p = plist_new_dict();
            binary = false;
        }
        // An existing value for this key is replaced.
        plist_dict_set_item(global.p, "NSDocumentSaveNewDocumentsToCloud", plist_new_bool(0));
        writePlist(root, folder, ".GlobalPreferences.plist", global.p, binary, &owner);
        info("Set recovery prefs for user: " + name);
    }
}

bool isDirectoryPath(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The x86_64 entry wins over the general key when it is a string. The mask clears the lowest byte,
// so 0x0A080203 becomes 0x0A080200.
uint32_t minimumSystemVersion(plist_t info) {
    plist_t byArch =
        info ? plist_dict_get_item(info, "LSMinimumSystemVersionByArchitecture") : nullptr;
    if (byArch && plist_get_node_type(byArch) == PLIST_DICT) {
        plist_t entry = plist_dict_get_item(byArch, "x86_64");
        if (entry && plist_get_node_type(entry) == PLIST_STRING)
            return versionNumber(stringValue(byArch, "x86_64")) & 0xFFFFFF00u;
    }
    return versionNumber(stringValue(info, "LSMinimumSystemVersion")) & 0xFFFFFF00u;
}

}  // namespace

uint32_t versionNumber(const std::string &text) { return VXMarketingVersionNumber(text.c_str()); }

// The caller owns the list. Null stands for a file that cannot be opened, is empty or is refused.
// The path is opened directly and links are followed, unlike the files read from the volume below
// its root descriptor.
plist_t readPlistFile(const std::string &path, bool *binary) {
    bn::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return nullptr;
    return plistFromBytes(readAll(fd.get()), path, binary);
}

// 0 means the version could not be found out. It compares below each real release, so steps that
// need a minimum version are then left out.
uint32_t volumeOsVersion(const std::string &volume) {
    bn::Fd root(bn::openRoot(volume));
    if (!root.ok()) return 0;
    bn::Fd fd(bn::open(root.get(), "System/Library/CoreServices/SystemVersion.plist",
                       O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return 0;
    Plist plist(plistFromBytes(
        readAll(fd.get()), volume + "/System/Library/CoreServices/SystemVersion.plist", nullptr));
    if (!plist.p || plist_get_node_type(plist.p) != PLIST_DICT) return 0;
    return VXSystemVersionNumber(stringValue(plist.p, "ProductVersion").c_str());
}

void preRecoverySetup(const quorbit::u8string &destination) {
    if (!examinable(destination)) return;
    info("pre recovery setup: " + destination.bytes());
    // The status only decides whether the next line is logged; the setup goes on if the journal
    // could not be switched off.
    if (kFoundationVersion > 945.0 && journal(destination, "disableJournal") == 0)
        info("recovery workaround enabled");
    VX::backup::preSystemSetup(destination);
}

void recoveryCompletion(const quorbit::u8string &source, const quorbit::u8string &destination,
                        const quorbit::u8string &application) {
    if (!examinable(destination)) return;
    // The general system setup comes first, so the recovery changes are made on top of its result.
    VX::backup::postSystemSetup(source, destination);
    postRecoverySetup(destination, application);
}

void postRecoverySetup(const quorbit::u8string &destination, const quorbit::u8string &application) {
    const std::string volume = destination.bytes();
    info("post recovery setup: " + volume);
    bn::Fd root(bn::openRoot(volume));
    if (root.ok()) {
        // The markers are set before the application is installed and stay even if that fails.
        for (const char *marker : {".com.apple.timemachine.donotpresent", ".metadata_never_index",
                                   ".com.quorbitlabs.recoverydisk"})
            touchMarker(root.get(), marker);
    }
    info("installing recovery app: " + volume);
    // Any status but 0 leaves the launch jobs and user preferences as they were copied.
    const int64_t status = installRecoveryApp(application.bytes(), volume);
    if (status != 0) {
        report("ERROR", status, "Failed to install " + application.bytes());
    } else if (root.ok()) {
        removeNamed(root.get(), "System/Library/LaunchDaemons", removedLaunchDaemons());
        info("Removed recovery launch daemons: " + volume);
        removeNamed(root.get(), "System/Library/LaunchAgents", removedLaunchAgents());
        info("Removed recovery launch agents: " + volume);
        {
            // The block frees the list as soon as its file is written; the jobs below follow the
            // same pattern.
            Plist power(launchJob("com.quorbitlabs.system.power",
                                  {"/usr/bin/perl", "-e",
                                   "system('/usr/bin/pmset -c autorestart 1 sleep 0'); "
                                   "system('/usr/bin/pmset -a hibernatemode 0 hibernatefile "
                                   "/dev/null'); system('rm -f /var/vm/sleepimage')"},
                                  true));
            writePlist(root.get(), "Library/LaunchDaemons", "com.quorbitlabs.system.power.plist",
                       power.p, false, nullptr);
        }
        // An unknown version reads as 0 and leaves this daemon out.
        if (volumeOsVersion(volume) >= kLion) {
            Plist network(launchJob(
                "com.quorbitlabs.system.network",
                {"/usr/sbin/networksetup", "-setcomputername", "Quorbit Recovery"}, true));
            writePlist(root.get(), "Library/LaunchDaemons", "com.quorbitlabs.system.network.plist",
                       network.p, false, nullptr);
        }
        info("Created recovery launch daemons: " + volume);
        {
            // An agent and not a daemon, as screen saver preferences belong to the user who is
            // logged in.
            Plist setup(launchJob("com.quorbitlabs.user.setup",
                                  {"/usr/bin/osascript", "-e",
                                   "tell app \"System Events\" to tell screen saver preferences "
                                   "to set delay interval to 0"},
                                  false));
            writePlist(root.get(), "Library/LaunchAgents", "com.quorbitlabs.user.setup.plist",
                       setup.p, false, nullptr);
        }
        info("Created recovery launch agents: " + volume);
        setUserPreferences(root.get());
    }
    // Reached after a failed installation too, so a journal switched off before the copy is not
    // left off for that reason.
    if (kFoundationVersion > 945.0) journal(destination, "enableJournal");
}

// Returns 0 or a code for the step that failed. status is 22 while the arguments are checked and 1
// from the installer on; an error of the installer or the copy puts its own code there. An
// exception leaves the value reached, so an invalid bundle gives 22 and a copied one without an
// identifier gives 1.
int64_t installRecoveryApp(const std::string &application, const std::string &destination) {
    int64_t status = 22;
    try {
        if (application.empty()) throw InstallFailure("nil @ 518!");
        {
            BeAsRealUser asUser;  // the bundle is the user's
            if (!VX::FS::readValue<VX::FS::is_package>(
                    VX::FS::Item(quorbit::u8string(application))))
                throw InstallFailure("invalid recovery app");
            // This only proves that the list can be read before anything is written; its values
            // are taken later from the copy.
            Plist info(readPlistFile(application + "/Contents/Info.plist"));
            if (!info.p) throw InstallFailure("nil @ 527!");
        }
        if (destination.empty() || !isDirectoryPath(destination))
            throw InstallFailure("nil @ 530!");
        // A bundle without a bill of materials gives null: its resources are skipped and the
        // application is still copied.
        auto installer = VX::TrustedInstaller::installerWithBundle(application);
        status = 1;
        if (installer) {
            // With the volume as install root, a target "/Library/x" of the bill lands in the
            // volume's own Library.
            installer->setInstallRoot(destination);
            if (auto error = installer->install()) {
                status = error->code();
                report("WARN", status, error->message().bytes());
                return status;
            }
        }
        const std::string name = VX::FS::lastPathComponent(quorbit::u8string(application)).bytes();
        bn::Fd root(bn::openRoot(destination));
        // The copy goes into the volume's own Applications folder, reached
        // without links, so a planted link cannot send it elsewhere.
        bn::Fd applications(bn::open(root.get(), "Applications", O_PATH | O_DIRECTORY | O_CLOEXEC));
        // This is the result if the Applications folder cannot be opened or the name is "." or
        // "..", which would lead to that folder or its parent.
        int copied = ENOENT;
        if (applications.ok() && name != "." && name != "..") {
            const std::string target = bn::inFolder(applications.get(), name);
            VX::FS::Item from;
            {
                // The item is made under the user's identity, and the scope ends before the copy
                // starts.
                BeAsRealUser asUser;
                from = VX::FS::Item(quorbit::u8string(application));
            }
            copied = VX::FS::coordinatedCopy(from, VX::FS::Item(quorbit::u8string(target)));
        }
        if (copied != 0) {
            status = copied;
            report("WARN", status, "Failed to copy " + name + ".");
            return status;
        }
        {
            bn::Fd app(
                bn::open(root.get(), "Applications/" + name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (app.ok()) ::futimens(app.get(), nullptr);
        }
        // Read from the copy, so the job describes the application as it now stands on the volume.
        Plist info(nullptr);
        {
            bn::Fd fd(bn::open(root.get(), "Applications/" + name + "/Contents/Info.plist",
                               O_RDONLY | O_CLOEXEC));
            if (fd.ok())
                info.p = plistFromBytes(
                    readAll(fd.get()),
                    destination + "/Applications/" + name + "/Contents/Info.plist", nullptr);
        }
        if (!info.p || plist_get_node_type(info.p) != PLIST_DICT)
            throw InstallFailure("nil @ 546!");
        const std::string identifier = stringValue(info.p, "CFBundleIdentifier");
        // The identifier names a file of the agents' folder: nothing else.
        if (identifier.empty() || identifier.find('/') != std::string::npos || identifier[0] == '.')
            throw InstallFailure(
                "*** -[NSPlaceholderDictionary initWithObjects:forKeys:count:]: "
                "attempt to insert nil object");
        const std::string executableName = stringValue(info.p, "CFBundleExecutable");
        const std::string relative = "Applications/" + name + "/Contents/MacOS/" + executableName;
        struct stat st;
        // O_PATH is enough to show that the executable exists, as nothing is read from it. The
        // name is tested as well, because an empty one would leave the path of the MacOS folder.
        bn::Fd exe(bn::open(root.get(), relative, O_PATH | O_CLOEXEC));
        if (executableName.empty() || executableName.find('/') != std::string::npos || !exe.ok() ||
            ::fstat(exe.get(), &st) != 0)
            throw InstallFailure("*** -[NSString stringByAppendingString:]: nil argument");
        // The job runs once the volume is the started system, so its path begins at that root:
        // "/mnt/r/Applications/R.app" is named "/Applications/R.app".
        const std::string executable = "/" + relative;
        const std::string log = "/tmp/" + identifier + ".log";
        std::vector<std::string> arguments;
        // The shift leaves major and minor only. An application needing 0x0A080000 on a volume
        // with 0x0A070500 compares 0x0A08 with 0x0A07 and is started through arch as i386. A
        // volume of unknown version reads as 0 and takes the same way for any known minimum.
        if (minimumSystemVersion(info.p) >> 16 > volumeOsVersion(destination) >> 16)
            arguments = {"/usr/bin/arch", "-i386", executable, "-QuorbitRecovery"};
        else
            arguments = {executable, "-QuorbitRecovery"};
        Plist agent(plist_new_dict());
        plist_t keepAlive = plist_new_dict();
        // With SuccessfulExit false, launchd starts the application again after a failed exit but
        // not after a normal one.
        plist_dict_set_item(keepAlive, "SuccessfulExit", plist_new_bool(0));
        plist_dict_set_item(agent.p, "KeepAlive", keepAlive);
        plist_dict_set_item(agent.p, "Label", plist_new_string(identifier.c_str()));
        plist_dict_set_item(agent.p, "ProgramArguments", stringArray(arguments));
        plist_dict_set_item(agent.p, "RunAtLoad", plist_new_bool(1));
        plist_dict_set_item(agent.p, "StandardErrorPath", plist_new_string(log.c_str()));
        plist_dict_set_item(agent.p, "StandardOutPath", plist_new_string(log.c_str()));
        const std::string agentName = identifier + ".plist";
        // status is still 1 here, so a list that could not be written makes the whole installation
        // count as failed.
        if (!writePlist(root.get(), "Library/LaunchAgents", agentName, agent.p, false, nullptr)) {
            report("WARN", status,
                   "Failed to write " + destination + "/Library/LaunchAgents/" + agentName);
            return status;
        }
        status = 0;
    } catch (const std::exception &e) {
        ::syslog(LOG_ERR, "%s::%u Exception: %s Backtrace: %s", "install_recovery_app", 588u,
                 e.what(), backtraceText().c_str());
    }
    return status;
}

}  // namespace VX::recovery
