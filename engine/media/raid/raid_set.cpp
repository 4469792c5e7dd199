#include "engine/media/raid/raid_set.h"

#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/media/raid/raid_vf.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

RaidSet *list_head = nullptr;
// Removed sets stay allocated so that a stale pointer finds magic 0; kept
// here so they remain reachable.
RaidSet *retired = nullptr;

void copy_text(char *dst, size_t size, const char *src) {
    snprintf(dst, size, "%s", src ? src : "");
}

int member_slots(const RaidSet *set) {
    return set->count < 0 ? 0 : set->count > kRaidMaxMembers ? kRaidMaxMembers : set->count;
}

bool in_list(const RaidSet *set) {
    for (RaidSet *s = list_head; s; s = s->next)
        if (s == set) return true;
    return false;
}

void register_vf(RaidSet *set) {
    file_vf_register(set->name, rs_vf_ops(set->kind), set);
}

int64_t share_of(const RaidComponent *m) {
    return m->size > m->offset ? m->size - std::max<int64_t>(m->offset, 0) : 0;
}

// Where each member's first piece lies in the set.
void place_members(RaidSet *set) {
    const int m = member_slots(set);
    for (int i = 0; i < m; ++i) set->members[i].start = 0;
    int64_t at = 0;
    for (int i = 0; i < m; ++i) {
        const int32_t slot = set->order[i];
        if (slot < 0 || slot >= m) continue;
        if (set->kind == RAID_STRIPE)
            set->members[slot].start = int64_t(i) * set->block_size;
        else if (set->kind == RAID_CONCAT)
            set->members[slot].start = at;
        at += rs_concat_length(&set->members[slot]);
    }
}

}  // namespace

const char *rs_kind_name(int32_t kind) {
    switch (kind) {
        case RAID_STRIPE:
            return "STRIPE";
        case RAID_MIRROR:
            return "MIRROR";
        case RAID_CONCAT:
            return "CONCAT";
        default:
            return "UNKNOWN";
    }
}

RaidSet *rs_new(const char *name, int32_t block_size, int32_t kind) {
    auto *set = static_cast<RaidSet *>(calloc(1, sizeof(RaidSet)));
    if (!set) return nullptr;
    set->magic = kRaidSetMagic;
    set->next = list_head;
    list_head = set;
    copy_text(set->name, sizeof set->name, name);
    set->kind = kind;
    set->block_size = block_size;
    register_vf(set);
    return set;
}

int rs_add_component(RaidSet *set, const char *name, const char *dev, int64_t size, uint64_t guid,
                     int32_t media_id) {
    if (!set || set->count < 0 || set->count >= kRaidMaxMembers) return -1;
    // A cut path could name another file.
    if (!dev || strlen(dev) >= kRaidDevSize) {
        log_printf("rs_add_component: device path too long for set \"%s\": %s", set->name,
                   dev ? dev : "(null)");
        return -1;
    }
    const int slot = set->count;
    set->order[slot] = slot;
    RaidComponent *m = &set->members[slot];
    memset(m, 0, sizeof *m);
    m->magic = kRaidComponentMagic;
    copy_text(m->name, sizeof m->name, name);
    copy_text(m->dev, sizeof m->dev, dev);
    m->size = size;
    m->guid = guid;
    m->media_id = media_id;
    m->set = set;
    set->count++;
    rs_justify(set, 0);
    return 0;
}

int64_t rs_concat_length(const RaidComponent *m) {
    if (!m || m->chunk_size <= 0 || m->chunk_count <= 0) return 0;
    int64_t bytes;
    if (__builtin_mul_overflow(m->chunk_size, m->chunk_count, &bytes)) bytes = INT64_MAX;
    return std::min(bytes, share_of(m));
}

int64_t rs_set_size_as(const RaidSet *set, int32_t kind) {
    if (!set) return 0;
    const int m = member_slots(set);
    if (m == 0) return 0;
    int64_t total = 0, smallest = 0, smallest_share = 0;
    for (int i = 0; i < m; ++i) {
        const RaidComponent *c = &set->members[i];
        total += rs_concat_length(c);
        if (i == 0 || c->size < smallest) smallest = c->size;
        if (i == 0 || share_of(c) < smallest_share) smallest_share = share_of(c);
    }
    switch (kind) {
        case RAID_STRIPE: {
            const int64_t n = set->block_size > 0 ? set->block_size : kRaidDefaultChunk;
            return int64_t(m) * (smallest_share - smallest_share % n);
        }
        case RAID_MIRROR:
            return smallest;
        case RAID_CONCAT:
            return total;
        default:
            return 0;
    }
}

int64_t rs_set_size(const RaidSet *set) {
    return set ? rs_set_size_as(set, set->kind) : 0;
}

void rs_justify(RaidSet *set, int keep_block_size) {
    if (!set) return;
    const int m = member_slots(set);
    set->smallest_size = 0;
    set->smallest_offset = 0;
    int64_t chunk = 0;
    for (int i = 0; i < m; ++i) {
        RaidComponent *c = &set->members[i];
        log_printf("rs_justify: set \"%s\" comp=%d name=%s dev=%s bs=%lld offset=%llx", set->name,
                   i, c->name, c->dev, (long long)c->chunk_size, (unsigned long long)c->offset);
        switch (set->kind) {
            case RAID_CONCAT:
                c->offset = c->data_start;
                break;
            case RAID_MIRROR:
                c->offset = 0;
                break;
            case RAID_STRIPE:
                c->offset = c->flag ? 0 : c->data_start;
                if (i == 0) {
                    chunk = c->chunk_size;
                } else if (c->chunk_size != chunk) {
                    log_printf("Block size mismatch, using %d", int(chunk));
                }
                break;
            default:
                break;
        }
        if (i == 0 || c->size < set->smallest_size) set->smallest_size = c->size;
        if (i == 0 || c->offset < set->smallest_offset) set->smallest_offset = c->offset;
    }
    if (!keep_block_size) set->block_size = chunk > 0 && chunk <= INT32_MAX ? int32_t(chunk) : 0;
    if (set->kind == RAID_STRIPE && set->block_size == 0) {
        log_printf("rs_justify: block size was 0, forcing to 32K");
        set->block_size = kRaidDefaultChunk;
    }
    set->size = rs_set_size(set);
    place_members(set);
    register_vf(set);
}

RaidSet *rs_find(const char *name) {
    if (!name) return nullptr;
    for (RaidSet *s = list_head; s; s = s->next)
        if (s->magic == kRaidSetMagic && strcmp(s->name, name) == 0) return s;
    return nullptr;
}

RaidSet *rs_list_head() {
    return list_head;
}

int rs_free(RaidSet *set) {
    if (!set || !in_list(set)) return -23;
    for (RaidSet **link = &list_head; *link; link = &(*link)->next) {
        if (*link == set) {
            *link = set->next;
            break;
        }
    }
    // Another set of the same name takes the name back.
    if (RaidSet *other = rs_find(set->name))
        register_vf(other);
    else
        file_vf_unregister(set->name);
    memset(set, 0, sizeof *set);
    set->next = retired;
    retired = set;
    return 0;
}

int rs_free_by_name(const char *name) {
    RaidSet *set = rs_find(name);
    return set ? rs_free(set) : -23;
}

int rs_has_media(const RaidSet *set, int32_t media_id) {
    if (!set) return 0;
    for (int i = 0; i < member_slots(set); ++i)
        if (set->members[i].media_id == media_id) return 1;
    return 0;
}

int rs_shares_media(const RaidSet *a, const RaidSet *b) {
    if (!a || !b) return 0;
    for (int i = 0; i < member_slots(a); ++i)
        if (rs_has_media(b, a->members[i].media_id)) return 1;
    return 0;
}

void rs_dump(const RaidSet *set) {
    if (!set) return;
    const int m = member_slots(set);
    char order[kRaidMaxMembers * 12 + 1] = "";
    size_t used = 0;
    for (int i = 0; i < m; ++i)
        used += size_t(snprintf(order + used, sizeof order - used, "%d ", set->order[i]));
    log_printf("%s: type=%s, size=%llx, order=%s", set->name, rs_kind_name(set->kind),
               (unsigned long long)set->size, order);
    for (int i = 0; i < m; ++i) {
        const RaidComponent *c = &set->members[i];
        log_printf("RAID comp[%d]: type=%s, %s (%s):", i, rs_kind_name(c->kind), c->dev, c->name);
        log_printf("     start=%llx, offset=%llx, size=%llx, bs=%llx, bc=%llx, ndx=%d, hdr=%llx",
                   (unsigned long long)c->start, (unsigned long long)c->offset,
                   (unsigned long long)c->size, (unsigned long long)c->chunk_size,
                   (unsigned long long)c->chunk_count, c->index, (unsigned long long)c->header_pos);
    }
}

int rs_order_members(RaidSet *set) {
    if (!set) return -1;
    const int m = member_slots(set);
    if (m == 0) return -1;
    int result = 0;
    for (int i = 0; i < m; ++i) {
        RaidComponent *c = &set->members[i];
        if (rs_search_info_end(c) != 0 && rs_search_info_start(c) != 0) result = -1;
    }
    if (result != 0) return -1;
    std::stable_sort(
        set->members, set->members + m,
        [](const RaidComponent &a, const RaidComponent &b) { return a.index < b.index; });
    if (m % 2) set->members[0].index = 0;
    for (int i = 0; i < m; ++i) {
        if (set->members[i].index != i) result = -1;
        set->members[i].index = i;
    }
    const RaidComponent &first = set->members[0];
    for (int i = 1; i < m; ++i) {
        const RaidComponent &c = set->members[i];
        if (c.member_count != first.member_count || c.chunk_size != first.chunk_size) result = -1;
        if (first.kind == RAID_STRIPE && c.chunk_count != first.chunk_count) result = -1;
    }
    if (set->count != first.member_count || set->kind != first.kind) result = -1;
    // A header that named no kind we read leaves the set's own.
    if (first.kind) set->kind = first.kind;
    set->block_size =
        first.chunk_size > 0 && first.chunk_size <= INT32_MAX ? int32_t(first.chunk_size) : 0;
    return result;
}

int rs_get_info(const char *name, RaidSetInfo *out) {
    RaidSet *set = rs_find(name);
    if (!set || !out) return -1;
    memset(out, 0, sizeof *out);
    copy_text(out->name, sizeof out->name, set->name);
    out->type = set->kind;
    out->block_size = set->block_size;
    const int m = member_slots(set);
    out->n = m;
    for (int i = 0; i < m; ++i) {
        const int32_t slot = set->order[i];
        out->media_id[i] = slot >= 0 && slot < m ? set->members[slot].media_id : -1;
    }
    return 0;
}

int rs_set_info(const RaidSetInfo *info) {
    if (!info) return -1;
    char name[kRaidNameSize];
    snprintf(name, sizeof name, "%.*s", int(strnlen(info->name, sizeof info->name)), info->name);
    RaidSet *set = rs_find(name);
    if (!set) return -1;
    const int m = member_slots(set);
    if (info->type != RAID_STRIPE && info->type != RAID_MIRROR && info->type != RAID_CONCAT)
        return -1;
    if (info->block_size < 0 || info->n < 1 || info->n > m) return -1;
    int32_t slots[kRaidMaxMembers];
    bool named[kRaidMaxMembers] = {};
    for (int i = 0; i < info->n; ++i) {
        slots[i] = -1;
        for (int j = 0; j < m; ++j)
            if (set->members[j].media_id == info->media_id[i] && !named[j]) {
                slots[i] = j;
                break;
            }
        if (slots[i] < 0) return -1;
        named[slots[i]] = true;
    }
    set->kind = info->type;
    set->block_size = info->block_size;
    if (info->n < m) {
        // The named members move to the first slots, in set order.
        RaidComponent kept[kRaidMaxMembers];
        for (int i = 0; i < info->n; ++i) kept[i] = set->members[slots[i]];
        memset(set->members, 0, sizeof set->members);
        for (int i = 0; i < info->n; ++i) {
            set->members[i] = kept[i];
            set->order[i] = i;
        }
        for (int i = info->n; i < kRaidMaxMembers; ++i) set->order[i] = 0;
        set->count = info->n;
    } else {
        for (int i = 0; i < m; ++i) set->order[i] = slots[i];
    }
    rs_justify(set, 1);
    return 0;
}
