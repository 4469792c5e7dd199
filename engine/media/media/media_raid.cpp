// RAID-set records. Waiting for the RAID sets: until they exist no record
// has a set, so these answer as for an empty set.
#include "engine/media/media/media.h"
#include "engine/media/media/media_internal.h"

Media *media_new_raid(RaidSet *) { return nullptr; }
int media_raid_all_members_attached(const Media *) { return 0; }
int media_raid_overlaps(const Media *, const Media *) { return 0; }
