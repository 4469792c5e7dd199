// Records of RAID sets: the set's registered virtual file is the media path
// and its members are other records, named by id.
#include "engine/media/media/media.h"
#include "engine/media/media/media_internal.h"

#include "engine/media/raid/raid_set.h"

namespace {

// Sets built from sets are followed this deep at most.
constexpr int kMaxNesting = 4;

int overlaps_at(const Media *a, const Media *b, int depth);

// A member record shares storage with other.
int member_overlaps(const RaidSet *set, const Media *other, int depth) {
    for (int i = 0; i < set->count && i < kRaidMaxMembers; ++i) {
        const Media *member = media_find_by_id(set->members[i].media_id, MEDIA_WHICH_ANY);
        if (member && member != other && overlaps_at(member, other, depth + 1)) return 1;
    }
    return 0;
}

int overlaps_at(const Media *a, const Media *b, int depth) {
    if (depth > kMaxNesting) return 1;  // a loop of sets: assume the worst
    if (!a->raid_set && !b->raid_set) return depth == 0 ? 0 : media_overlaps(a, b);
    if (a->raid_set && b->raid_set) {
        if (rs_shares_media(a->raid_set, b->raid_set)) return 1;
        return member_overlaps(a->raid_set, b, depth);
    }
    const Media *set = a->raid_set ? a : b, *other = a->raid_set ? b : a;
    if (rs_has_media(set->raid_set, other->media_id)) return 1;
    // A member's drive, volume or image file is the set's storage too.
    return member_overlaps(set->raid_set, other, depth);
}

}  // namespace

Media *media_new_raid(RaidSet *set) {
    if (!set) return nullptr;
    Media *m = media_alloc();
    if (!m) return nullptr;
    m->raid_set = set;
    set->media_id = m->media_id;
    m = media_init(m, set->name, set->name, MEDIA_ATTACH_RAID, MEDIA_SIZE_FROM_FILE);
    if (!m) set->media_id = 0;
    return m;
}

int media_raid_all_members_attached(const Media *m) {
    const RaidSet *set = m->raid_set;
    if (!set || set->count < 1) return 0;
    for (int i = 0; i < set->count && i < kRaidMaxMembers; ++i) {
        const int32_t id = set->members[i].media_id;
        if (id <= 0 || !media_find_by_id(id, MEDIA_WHICH_ATTACHED)) return 0;
    }
    return 1;
}

int media_raid_overlaps(const Media *a, const Media *b) {
    if (!a->raid_set && !b->raid_set) return 0;
    return overlaps_at(a, b, 0);
}
