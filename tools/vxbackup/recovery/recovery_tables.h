#pragma once
// The fixed tables of a recovery system: the path patterns that reduce a
// system to what a recovery volume needs, and the launch jobs it must not
// start.
#include <span>

namespace VX::recovery {

enum class List { include, exclude, keep };

// Two excludes apply only when the destination already holds the folder they
// name, so a second run keeps the destination's own copy.
enum class Condition { always, destinationHasSystemConfiguration, destinationHasBootCaches };

struct RecoveryPattern {
    List list;
    Condition when;
    const char *pattern;
};

// In the order the backup set receives them.
std::span<const RecoveryPattern> recoveryPatterns();
// File names removed from System/Library/LaunchDaemons and .../LaunchAgents.
std::span<const char *const> removedLaunchDaemons();
std::span<const char *const> removedLaunchAgents();

}  // namespace VX::recovery
