/*
 * Builds the backup set that copies a reduced system to a recovery volume. The operands become a
 * source and a destination, the pattern tables and two user filters become the set's include,
 * exclude and keep rules, and a store is added for the destination. Table patterns are matched
 * against paths as seen from the source, so a mounted system is treated like a running one.
 * Outside a dry run, one-time observers then tie the recovery setup to the start and the end of
 * the copy.
 */
#include "tools/vxbackup/recovery/recovery_creator.h"

#include <sys/stat.h>

#include <stdexcept>

#include "fslib/backup/backup_store.h"
#include "fslib/backup/computer.h"
#include "fslib/backup/options.h"
#include "fslib/notify/notification_center.h"
#include "fslib/path/path.h"
#include "fslib/regex/regex.h"
#include "tools/vxbackup/recovery/recovery_setup.h"
#include "tools/vxbackup/recovery/recovery_tables.h"

namespace VX::recovery {

namespace {

// stat follows links, so a dangling link counts as missing, as does a path that cannot be
// examined.
bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool destinationHolds(const quorbit::u8string &destination, const char *relative) {
    return exists(VX::FS::joinPaths(destination, quorbit::u8string(relative)).bytes());
}

// Case-insensitive search of an ASCII needle in path bytes.
size_t findIgnoringCase(const std::string &text, const std::string &needle) {
    if (needle.size() > text.size()) return std::string::npos;
    for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
        size_t k = 0;
        // The casts matter for bytes above 127 in UTF-8 names: tolower is undefined for negative
        // values. The result is a byte offset, so a caller can cut the same string with it.
        while (k < needle.size() && std::tolower(static_cast<unsigned char>(text[i + k])) ==
                                        std::tolower(static_cast<unsigned char>(needle[k])))
            ++k;
        if (k == needle.size()) return i;
    }
    return std::string::npos;
}

}  // namespace

RecoveryArguments resolveRecoveryArguments(const std::string &application, int count,
                                           char **arguments) {
    // A null among the operands fails these tests and ends in the throw below.
    if (count == 2 && arguments && arguments[0] && arguments[1])
        return {quorbit::u8string(arguments[0]), quorbit::u8string(arguments[1])};
    if (count == 1 && arguments && arguments[0] && application.size() >= 2)
        return {quorbit::u8string("/"), quorbit::u8string(arguments[0])};
    throw std::runtime_error("invalid system recovery arguments");
}

bool userPreferencesFilter(const VX::FS::Item &item) {
    // Compiled once for the process; only read afterwards, from any thread.
    static const quorbit::regex preferences(quorbit::u8string("/Users/[^/]+/Library/Preferences"),
                                            quorbit::regex_path_options);
    static const quorbit::regex login(quorbit::u8string("com\\.apple\\.login(?:items|window)\\."),
                                      quorbit::regex_path_options);
    if (!item) return false;
    const quorbit::u8string &path = item->path();
    // Both patterns may match anywhere in the path: "/Users/ann/Library/Preferences/a.plist"
    // passes, while "com.apple.loginwindow.plist" in the same folder does not.
    return quorbit::regex_search(path, preferences, 0) && !quorbit::regex_search(path, login, 0);
}

// True puts the item on the exclude list. "/Users/ann/notes.txt" gives true and the plain folder
// "/Users/ann/Documents" gives false, so the folder tree stays while its files go; a package
// counts as a file.
bool userFilesFilter(const VX::FS::Item &item) {
    if (!item) return false;
    const std::string &path = item->path().bytes();
    const size_t at = findIgnoringCase(path, "/Users/");
    if (at == std::string::npos) return false;
    // For "/mnt/sys/Users/ann/a" at is 8 and the root to examine is "/mnt/sys". At 0 the path
    // starts with the user folders and needs no such proof.
    if (at > 0) {
        // Only a system's user folders count: the root beside them must
        // hold System and sbin.
        const std::string root = path.substr(0, at);
        if (!exists(root + "/System") || !exists(root + "/sbin")) return false;
    }
    if (!VX::FS::readValue<VX::FS::is_directory>(item)) return true;
    return VX::FS::readValue<VX::FS::is_package>(item);
}

// A table pattern tried on the path below the source as if the source were
// "/": the folders the source is mounted under ("/tmp/x", "/var/y") never
// count. The source itself reads as "/".
VX::ItemPredicate belowSourcePattern(const quorbit::u8string &source, const char *pattern) {
    // Held by shared pointer, so copies of the lambda use one compiled expression. An exception
    // from compiling reaches makeRecoverySet, which leaves out that rule.
    auto re =
        std::make_shared<quorbit::regex>(quorbit::u8string(pattern), quorbit::regex_path_options);
    // Trailing slashes go, and "/" becomes empty, so each absolute path counts as below it.
    std::string root = source.bytes();
    while (!root.empty() && root.back() == '/') root.pop_back();
    return std::make_shared<VX::Filter<VX::FS::Item>>([re, root](const VX::FS::Item &item) {
        if (!item) return false;
        const std::string &path = item->path().bytes();
        if (path.empty()) return false;
        // The byte after the prefix must be a slash: source "/mnt/a" covers "/mnt/a/b" but not
        // "/mnt/ab".
        const bool below = path.compare(0, root.size(), root) == 0 &&
                           (path.size() == root.size() || path[root.size()] == '/');
        // A path outside the source is tried as it stands.
        if (!below) return quorbit::regex_search(item->path(), *re, 0);
        // With source "/mnt/a", "/mnt/a/usr/bin" is tried as "/usr/bin".
        const std::string rest = path.size() == root.size() ? "/" : path.substr(root.size());
        return quorbit::regex_search(quorbit::u8string(rest), *re, 0);
    });
}

std::shared_ptr<VX::BackupSet> makeRecoverySet(const RecoveryArguments &arguments) {
    auto set = std::make_shared<VX::BackupSet>();
    set->addSource(arguments.source);
    // Both answers are taken once, before the copy can add these folders to the destination.
    const bool systemConfiguration =
        destinationHolds(arguments.destination, "Library/Preferences/SystemConfiguration");
    const bool bootCaches = destinationHolds(arguments.destination, "private/var/db/BootCaches");
    for (const RecoveryPattern &p : recoveryPatterns()) {
        if (p.when == Condition::destinationHasSystemConfiguration && !systemConfiguration)
            continue;
        if (p.when == Condition::destinationHasBootCaches && !bootCaches) continue;
        VX::ItemPredicate rule;
        try {
            rule = belowSourcePattern(arguments.source, p.pattern);
        } catch (const std::exception &e) {
            // A pattern that fails costs only its own rule; the rest of the table is still used.
            VX::logException(e, 1252);
            continue;
        }
        switch (p.list) {
            case List::include:
                set->include().push_back(rule);
                break;
            case List::exclude:
                set->exclude().push_back(rule);
                break;
            case List::keep:
                set->keep().push_back(rule);
                break;
        }
    }
    // "/Users/ann/Library/Preferences/a.plist" matches this filter and the next, so it is on both
    // the keep and the exclude list. The two have to be changed together.
    set->keep().push_back(std::make_shared<VX::Filter<VX::FS::Item>>(userPreferencesFilter));
    set->exclude().push_back(std::make_shared<VX::Filter<VX::FS::Item>>(userFilesFilter));
    set->addStore(std::make_shared<VX::BackupStore>(VX::BackupLocation(arguments.destination)));
    return set;
}

void registerRecoveryHandlers(const RecoveryArguments &arguments,
                              const quorbit::u8string &application) {
    auto &center = VX::NotificationCenter::defaultCenter();
    // The closures hold copies of the paths, as they run after this function has returned.
    center.observeOnce(VX::kBackupStoreWillBeginNotification,
                       std::function<void()>([destination = arguments.destination] {
                           preRecoverySetup(destination);
                       }));
    center.observeOnce(VX::kBackupStoreWillCompleteNotification,
                       std::function<void()>([arguments, application] {
                           recoveryCompletion(arguments.source, arguments.destination, application);
                       }));
}

std::shared_ptr<VX::BackupSet> makeSystemRecoveryCreator(const std::string &application, int count,
                                                         char **arguments) {
    // The operands are resolved first, so a throw leaves no observer registered.
    const RecoveryArguments resolved = resolveRecoveryArguments(application, count, arguments);
    auto set = makeRecoverySet(resolved);
    if (!VX::backup::options().dry_run)
        registerRecoveryHandlers(resolved, quorbit::u8string(application));
    return set;
}

}  // namespace VX::recovery
