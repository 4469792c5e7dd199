#pragma once
// The backup set that mirrors a reduced system onto a volume that is then
// made a recovery system, and the handlers that do so around the copy.
#include <memory>
#include <string>

#include "engine/foundation/u8string/u8string.h"
#include "fslib/backup/backup_set.h"
#include "fslib/fs/item.h"

namespace VX::recovery {

struct RecoveryArguments {
    quorbit::u8string source;
    quorbit::u8string destination;
};

// Operands after the options: SRC DST, or DST alone (source "/") when the
// application path has at least two bytes. Anything else throws
// std::runtime_error "invalid system recovery arguments".
RecoveryArguments resolveRecoveryArguments(const std::string &application, int count,
                                           char **arguments);

// Keeps a user's preference files apart from the login items and window.
bool userPreferencesFilter(const VX::FS::Item &item);
// Drops every item of a user folder that is not a plain folder.
bool userFilesFilter(const VX::FS::Item &item);

// The set: the source, the tables (the conditional excludes decided now,
// from the destination), the two filters and a store on the destination.
std::shared_ptr<VX::BackupSet> makeRecoverySet(const RecoveryArguments &arguments);

// One-shot observers of the store's begin and completion notifications
// running the pre and post recovery setup. Not called for a dry run.
void registerRecoveryHandlers(const RecoveryArguments &arguments,
                              const quorbit::u8string &application);

// What main builds for "--make-sys-recovery": the arguments resolved (it
// throws as resolveRecoveryArguments does), the set, and, unless the run is
// a dry run, the handlers.
std::shared_ptr<VX::BackupSet> makeSystemRecoveryCreator(const std::string &application, int count,
                                                         char **arguments);

}  // namespace VX::recovery
