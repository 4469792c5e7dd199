/*
 * Compares a write path with the device path or paths behind a medium and returns the first that
 * dest_on_source does not report as DEST_CLEAR.
 */
#include "engine/control/engine/source_guard.h"

#include "engine/foundation/devices/dest_rule.h"
#include "engine/media/media/media.h"
#include "engine/media/raid/raid_set.h"

#include <algorithm>
#include <cstring>

const char *media_source_holding(Media *m, const char *path) {
    if (!m || !path || !*path) return nullptr;
    // A RAID set's path names no device.
    if (RaidSet *set = m->raid_set) {
        const int32_t n = set->count < 0 ? 0 : std::min<int32_t>(set->count, kRaidMaxMembers);
        for (int32_t i = 0; i < n; i++) {
            const RaidComponent &c = set->members[i];
            // A name that fills the whole array has no terminator, so it is skipped before being
            // read as a string.
            if (c.dev[0] && strnlen(c.dev, sizeof c.dev) < sizeof c.dev &&
                dest_on_source(path, c.dev) != DEST_CLEAR)
                return c.dev;
        }
        return nullptr;
    }
    const char *source = media_get_path(m);
    return source && dest_on_source(path, source) != DEST_CLEAR ? source : nullptr;
}
