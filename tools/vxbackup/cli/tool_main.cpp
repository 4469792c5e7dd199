/*
 * Checks the start-up conditions, turns the arguments into one backup set and gives the main
 * thread to the async main loop. Options go into the shared options() record and a local pattern
 * list; then either a recovery set or a plain source-to-destination set is built. The operation
 * reports through the callback of guardSource, which forwards to printProgress. Each return of
 * toolMain comes before an operation is started, and from then on the process ends through the
 * printer.
 */
#include "tools/vxbackup/cli/tool_main.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "fslib/backup/options.h"
#include "fslib/fs/item.h"
#include "fslib/fs/properties.h"
#include "fslib/log/sink.h"
#include "fslib/notify/notification_center.h"
#include "fslib/regex/regex.h"
#include "tools/vxbackup/cli/command_line.h"
#include "tools/vxbackup/cli/printer.h"
#include "tools/vxbackup/operation/backup.h"
#include "tools/vxbackup/recovery/recovery_creator.h"
#include "tools/vxbackup/system/system_handlers.h"

namespace VX::backup {

namespace {

// Regular expressions matched against item paths. The optional "/Volumes/<name>" prefix lets one
// pattern cover the root and mounted volumes: "/dev/null" and "/Volumes/Disk/dev/null" both match
// the second entry.
const char *const kBuiltInExcludes[] = {
    "^(?:/Volumes/[^/]+)?/cores/.+",
    "^(?:/Volumes/[^/]+)?/dev/.+",
    "/lost\\+found$",
    "\\.com\\.quorbitlabs\\.tmp.+",
    "^(?:/Volumes/[^/]+)?/private/var/run/.+",
    "^(?:/Volumes/[^/]+)?/private/var/vm/.+",
    "/\\.com\\.apple\\.NetBootX",
    "/\\.DocumentRevisions-V.+",
    "\xE2\x90\x80\xE2\x90\x80\xE2\x90\x80\xE2\x90\x80HFS+ Private Data",
    "/\\.fseventsd",
    "/\\.Spotlight-V.+",
    "/\\.hotfiles.btree",
    "^(?:/Volumes/[^/]+)?/\\.vol",
    "/Volumes/[^/]+/?$",
    "/Backups\\.backupdb/",
    "/\\.MobileBackups/",
    "/System/Library/Caches/com\\.apple\\.boot.+",
};

constexpr int kMobileDocumentsRegexOptions = static_cast<int>(0x80000001u);

// Hidden items in a user's Mobile Documents folder are the sync service's
// own, except the three that keep the folder itself.
void addSystemFiltersToSet(BackupSet &set) {
    // The path is tested first, so the hidden property is read only for items inside such a
    // folder. A hidden "/Users/x/Library/Mobile Documents/.cache" is excluded, while ".localized"
    // beside it is not. The static expressions are built once, on the first call.
    auto fn = [](const VX::FS::Item &item) {
        static const quorbit::regex inside(
            quorbit::u8string("/Users/[^/]+/Library/Mobile Documents/"),
            kMobileDocumentsRegexOptions);
        static const quorbit::regex kept(
            quorbit::u8string("Mobile Documents/\\.(?:DS_Store|do-not-delete|localized)$"),
            kMobileDocumentsRegexOptions);
        const quorbit::u8string &path = item->path();
        return quorbit::regex_search(path, inside) && VX::FS::readValue<VX::FS::is_hidden>(item) &&
               !quorbit::regex_search(path, kept);
    };
    set.exclude().push_back(std::make_shared<Filter<VX::FS::Item>>(fn));
}

// Only a flag is set, because little else is allowed in a signal handler. The operation learns of
// it from the return value of its next report.
void onSignal(int) {
    signalReceived = 1;
}

[[noreturn]] void installSignalHandlersAndRunMain() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restartable system calls interrupted by one of these signals resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaction(sig, &action, nullptr);
    VX::async::run_main();
}

// Opening for reading, not just a stat, shows that the folder is there and that this process may
// list it.
bool folderOpens(const quorbit::u8string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// A run whose source was not mirrored at all must not end as a success:
// the report about the source itself is kept and ends the run instead of
// the completion.
ProgressCallback guardSource(const quorbit::u8string &sourcePath) {
    // The callback may be copied, and a captured plain pointer would then be separate in each
    // copy. The outer shared pointer gives all copies the same slot.
    auto failure = std::make_shared<std::shared_ptr<VX::Error>>();
    return [sourcePath, failure](const VX::FS::Item &item, std::shared_ptr<VX::Error> error,
                                 double value) {
        // Only reports about the source itself matter here; failures of items below it stay
        // warnings. Removal and information codes do not tell of a failed source.
        if (error && item && item->path() == sourcePath && error->code() != kRemovedCode &&
            error->code() != kInformationCode) {
            // An empty source folder is mirrored (as an empty folder).
            if (error->code() != 10001 || !folderOpens(sourcePath)) *failure = error;
        }
        // The completion is replaced by the kept error and an empty item, which leads
        // printProgress to its ERROR branch. A source that failed with code 13 thus ends with an
        // ERROR line and status 13 instead of FIN and 0.
        if (*failure && hasCode(error, kCompletionCode) && !item)
            return printProgress(emptyItem(), *failure, value);
        return printProgress(item, std::move(error), value);
    };
}

// Lines still queued, such as the one from checkIOPolicy, must be written before the process
// returns from main.
int finishStartUp(int status) {
    VX::sink::exlusive_entry_sink::instance().queue().wait();
    std::cout.flush();
    return status;
}

}  // namespace

int toolMain(int argc, char **argv, const IoPriorityCalls &ioCalls) {
    // Posted before the checks, so observers are told even when start-up then fails.
    NotificationCenter::defaultCenter().post("backup::WillInit", boost::any());
    if (!checkIOPolicy(ioCalls)) return finishStartUp(45);
    if (argc <= 1) return 22;

    auto line = cli::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!line) return 22;

    Options &opts = options();
    std::string application;
    std::vector<std::string> patterns;
    // Records an explicit choice, since a zero in opts.delete_ alone would not show whether the
    // user asked for it. The recovery branch below needs that difference.
    bool noDelete = false;
    for (const cli::ParsedOption &option : line->options) {
        switch (option.index) {
            case cli::kExclude:
                cli::addExcludePattern(option.value, patterns);
                break;
            case cli::kExcludeFrom:
                cli::readPatternFile(option.value, patterns);
                break;
            case cli::kMakeSysRecovery:
                // When the option is repeated the last value wins. An empty value leaves the run a
                // plain mirror.
                application = option.value;
                break;
            case cli::kDelete:
                opts.delete_ = 1;
                // --delete and --no-delete write the same field, so the later one on the command
                // line decides.
                break;
            case cli::kNoDelete:
                opts.delete_ = 0;
                noDelete = true;
                break;
            case cli::kDryRun:
                opts.dry_run = 1;
                break;
            case cli::kNoPreflight:
                opts.no_preflight = 1;
                break;
            case cli::kSilentMdchange:
                opts.silent_mdchange = 1;
                break;
            case cli::kNoSafeCopy:
                opts.safe_copy = 0;
                break;
            case cli::kHardErrorStop:
                opts.hard_error_stop = 1;
                break;
            case cli::kVerbose:
                ++opts.verbosity;
                break;
            case cli::kVersion:
                std::cout << cli::versionLine() << '\n' << std::flush;
                break;
            default:
                break;
        }
    }

    const std::vector<std::string> &operands = line->operands;
    // A plain mirror needs source and destination; with --make-sys-recovery one operand is enough.
    if (operands.size() < (application.empty() ? 2u : 1u)) return 22;

    if (!application.empty()) {
        // A recovery volume mirrors its source unless told otherwise.
        if (!noDelete) opts.delete_ = 1;
        // The recovery functions take char pointers, so the operands are copied into writable
        // strings. args points into texts, which must therefore not grow or go away while args is
        // used.
        std::vector<std::string> texts(operands.begin(), operands.end());
        std::vector<char *> args;
        for (std::string &t : texts) args.push_back(t.data());
        std::shared_ptr<BackupSet> set;
        quorbit::u8string recoverySource;
        try {
            // The arguments are resolved here as well because guardSource needs the source path,
            // which is not read back from the set.
            recoverySource = VX::recovery::resolveRecoveryArguments(
                                 application, static_cast<int>(args.size()), args.data())
                                 .source;
            set = VX::recovery::makeSystemRecoveryCreator(
                application, static_cast<int>(args.size()), args.data());
        } catch (const std::runtime_error &) {
            return 22;
        }
        auto *operation = new Backup;  // lives until the process ends
        operation->sets.push_back(set);
        // The path is taken from an Item, as item->path() is what guardSource compares it with.
        operation->run(guardSource(VX::FS::Item(recoverySource, true)->path()));
        installSignalHandlersAndRunMain();
    }

    // Paths are taken byte for byte; a name that is not UTF-8 cannot be named.
    auto source = VX::FS::pathFromBytes(operands[0]);
    auto destination = VX::FS::pathFromBytes(operands[1]);
    if (!source || !destination) {
        std::cerr << "Operand is not valid UTF-8.\n";
        return 22;
    }

    // A dry run does not install the handlers that act before and after a backup.
    if (!opts.dry_run) initSystemPreAndPostBackupHandlers();
    auto *operation = new Backup;  // lives until the process ends
    auto set = std::make_shared<BackupSet>();
    set->addSource(*source);
    set->addStore(std::make_shared<BackupStore>(BackupLocation(*destination)));
    for (const char *pattern : kBuiltInExcludes) set->addExclude(quorbit::u8string(pattern));
    addSystemFiltersToSet(*set);
    // These strings passed the UTF-8 check when they were collected, and they are added after the
    // built-in patterns.
    for (const std::string &pattern : patterns)
        set->addExclude(quorbit::u8string(pattern.begin(), pattern.end()));
    operation->sets.push_back(set);
    patterns.clear();

    // Going through Item gives the path in the form that item->path() has in the reports; with the
    // raw operand the comparison in guardSource could miss.
    const quorbit::u8string sourcePath = VX::FS::Item(*source, true)->path();
    operation->run(guardSource(sourcePath));
    installSignalHandlersAndRunMain();
}

}  // namespace VX::backup
