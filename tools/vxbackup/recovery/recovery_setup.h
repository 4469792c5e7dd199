#pragma once
// What makes a copied system a recovery system: markers, the application
// with the agent that starts it, trimmed and added launch jobs, user
// preferences, and the journal switched off around the copy.
#include <cstdint>
#include <optional>
#include <string>

#include <plist/plist.h>

#include "engine/foundation/u8string/u8string.h"

namespace VX::recovery {

// "10.8.5" -> 0x0A0805FF: the packed marketing version number.
uint32_t versionNumber(const std::string &text);
// The volume's ProductVersion with the low byte cleared; 0 when unreadable.
uint32_t volumeOsVersion(const std::string &volume);
// A property list file of either form; nothing when it cannot be read.
// The form it had goes to binary when given.
plist_t readPlistFile(const std::string &path, bool *binary = nullptr);

// The begin handler and the completion handler.
void preRecoverySetup(const quorbit::u8string &destination);
void recoveryCompletion(const quorbit::u8string &source, const quorbit::u8string &destination,
                        const quorbit::u8string &application);
void postRecoverySetup(const quorbit::u8string &destination, const quorbit::u8string &application);
// 0 when the application is installed with its agent, else the status.
int64_t installRecoveryApp(const std::string &application, const std::string &destination);

}  // namespace VX::recovery
