// Commands that build, change, describe and delete RAID sets, and those
// that choose the allocation-block size a file system rebuilds files with.
#include "engine/control/engine/cmd_frame.h"
#include "engine/control/engine/scan_engine.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/fsreq/fs_requests.h"
#include "engine/control/keyref/keyref.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/include/raid_set_info.h"
#include "engine/media/media/media.h"
#include "engine/media/raid/raid_set.h"

#include <cstring>
#include <vector>

namespace {

// set_abl_block_size and set_abl_offset change nothing for any other set number.
constexpr int32_t kUserAblSet = 99;
constexpr int kRemovedAsRaidSet = 8;

// The member ids of a command's list when each names an attached medium
// once; false otherwise (a repeated id would make a set read one member
// twice and another never).
bool attached_members(const MemBuf *list, std::vector<int32_t> &ids, int *status) {
    *status = -7;
    // The -7 set above answers for an empty list and for an id that isn't attached; a bad size or
    // a repeated id answers -1. On success status is left at -1, so callers may read it only after
    // false.
    ids.clear();
    if (!list || !list->data || list->count <= 0) return false;
    // The ids fill the buffer whatever element size it was given.
    const int64_t bytes = int64_t(list->count) * (list->element_size > 0 ? list->element_size : 1);
    const int32_t n = int32_t(bytes / 4);
    // This must come before any id is read: a count that claims more bytes than the buffer holds
    // is refused. Twelve elements of size 1 give 3 ids, while 3 bytes give none and fail.
    if (n <= 0 || n > kRaidMaxMembers || bytes > list->capacity) {
        *status = -1;
        return false;
    }
    const auto *p = reinterpret_cast<const int32_t *>(list->data);
    for (int32_t i = 0; i < n; ++i) {
        if (!media_find_attached(p[i])) return false;
    }
    *status = -1;
    // Runs after the attached check, so a list with both faults answers -7. The nested search is
    // cheap because n is at most kRaidMaxMembers.
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t id : ids) {
            if (id == p[i]) return false;
        }
        ids.push_back(p[i]);
    }
    return true;
}

}  // namespace

// Builds the set from the attached members, then makes a medium on top of it and answers that
// medium's id, or a negative status. Until media_new_raid succeeds the set belongs to this method,
// so each failure after rs_new has to free it.
int32_t ScanEngine::add_raid_set(const MemBuf *list, int32_t block_size, int32_t type,
                                 const char *name) {
    CmdFrame frame("-[ScanEngine add_raid_set:block_size:type:name:list:]");
    std::vector<int32_t> ids;
    int st = 0;
    if (!attached_members(list, ids, &st)) return frame.exit(st);
    // A name already in use is refused, because the other commands here find a set by its name
    // alone.
    if (!name || !*name || rs_find(name)) return frame.exit(-1);
    RaidSet *set = rs_new(name, block_size, type);
    if (!set) return frame.exit(-1);
    for (int32_t id : ids) {
        Media *m = media_find_attached(id);
        if (!m || rs_add_component(set, media_get_name(m), media_get_path(m), media_get_size(m),
                                   static_cast<uint64_t>(media_get_guid(m)), id) != 0) {
            rs_free(set);
            return frame.exit(-1);
        }
    }
    rs_order_members(set);  // sets without headers keep the caller's order
    rs_justify(set, 0);
    Media *m = media_new_raid(set);
    // Dumped before the null check, so the log also shows a set that no medium could be made for;
    // after rs_free there would be nothing left to dump.
    rs_dump(set);
    if (!m) {
        rs_free(set);
        return frame.exit(-1);
    }
    // The frame gets 0 and the id is returned apart from it, since an id is not a status.
    frame.exit(0);
    return media_get_id(m);
}

int ScanEngine::delete_raid_set_by_name(const char *name) {
    CmdFrame frame("-[ScanEngine delete_raid_set_by_name:]");
    RaidSet *set = name ? rs_find(name) : nullptr;
    Media *m = set ? media_find_attached(set->media_id) : nullptr;
    // The same -23 answers a null name, an unknown name and a set whose medium isn't attached; in
    // the last case the set is kept.
    if (!m) return frame.exit(-23);
    // The order matters: the scans are told while m still has its path, then the medium is
    // detached, and the set it was built on is freed last.
    scx_device_removed(media_get_path(m), kRemovedAsRaidSet);
    media_detach(m);
    return frame.exit(rs_free(set));
}

int ScanEngine::set_raid_set(const MemBuf *list, int32_t block_size, int32_t type,
                             const char *name) {
    CmdFrame frame("-[ScanEngine set_raid_set:block_size:type:name:list:]");
    std::vector<int32_t> ids;
    int st = 0;
    if (!attached_members(list, ids, &st)) return frame.exit(st);
    RaidSet *set = name ? rs_find(name) : nullptr;
    if (!set) return frame.exit(-1);
    // rs_set_info checks every id is a member, named once, before changing anything.
    RaidSetInfo info{};
    // The name comes from the set that was found, and the next line makes sure it ends within the
    // field.
    std::memcpy(info.name, set->name, sizeof info.name);
    info.name[sizeof info.name - 1] = 0;
    info.type = type;
    info.block_size = block_size;
    info.n = static_cast<int32_t>(ids.size());
    // With the count equal and each id a member named once, the list can only be the whole set in
    // some order. For members 4, 5 and 6 the list 6, 4, 5 goes on, while 4, 5 stops here. Members
    // can't be added or dropped this way.
    if (info.n != set->count) return frame.exit(-1);
    for (int32_t i = 0; i < info.n; ++i) info.media_id[i] = ids[static_cast<size_t>(i)];
    return frame.exit(rs_set_info(&info) == 0 ? 0 : -1);
}

int ScanEngine::get_raid_info(const char *name, RaidSetInfo *info) {
    CmdFrame frame("-[ScanEngine get_raid_info:info:]");
    if (!name || !info) return frame.exit(-1);
    return frame.exit(rs_get_info(name, info) == 0 ? 0 : -1);
}

int ScanEngine::set_raid_info(const char *name, const RaidSetInfo *info) {
    CmdFrame frame("-[ScanEngine set_raid_info:data:]");
    if (!name || !info) return frame.exit(-1);
    RaidSet *set = rs_find(name);
    if (!set) return frame.exit(-1);
    RaidSetInfo copy = *info;
    // The set is chosen by the name argument, so a different name inside the caller's info is
    // overwritten. The caller's record is const, hence the copy.
    std::memcpy(copy.name, set->name, sizeof copy.name);
    if (rs_set_info(&copy) != 0) return frame.exit(-1);
    // Done only after the change was accepted. A set without an attached medium is no failure; it
    // just has no volumes to add.
    if (Media *m = media_find_attached(set->media_id)) media_add_volumes(m);
    return frame.exit(0);
}

void ScanEngine::set_abl_set(int32_t set, int64_t keyref) {
    CmdFrame frame("-[ScanEngine set_abl_set:keyref:]");
    log_printf("Set ABL to set #%d\n", set);
    if (FileSystem *fs = fs_find_by_keyref(keyref)) fs_set_abl_set(fs, set);
    frame.exit_void();
}

void ScanEngine::set_abl_block_size(int32_t set, int32_t size, int64_t keyref) {
    CmdFrame frame("-[ScanEngine set_abl:block_size:keyref:]");
    FileSystem *fs = fs_find_by_keyref(keyref);
    // An unknown keyref or another set number is passed over silently: the command has no status
    // to answer with.
    if (fs && set == kUserAblSet) fs_set_abl_block_size(fs, size);
    frame.exit_void();
}

void ScanEngine::set_abl_offset(int32_t set, int64_t offset, int64_t keyref) {
    CmdFrame frame("-[ScanEngine set_abl:offset:keyref:]");
    FileSystem *fs = fs_find_by_keyref(keyref);
    if (fs && set == kUserAblSet) fs_set_abl_offset(fs, offset);
    frame.exit_void();
}

void ScanEngine::set_user_abl(int32_t size, int64_t offset, int64_t keyref) {
    CmdFrame frame("-[ScanEngine set_user_abl_block_size:offset:keyref:]");
    if (FileSystem *fs = fs_find_by_keyref(keyref)) fs_set_user_abl(fs, size, offset);
    frame.exit_void();
}

int32_t ScanEngine::current_abl_set(int64_t keyref) {
    CmdFrame frame("-[ScanEngine current_abl_set:]");
    FileSystem *fs = fs_find_by_keyref(keyref);
    // The log tells only whether the file system was found; the set number is returned apart from
    // the frame's status.
    frame.exit(fs ? 0 : -1);
    return fs ? fs_get_abl_set(fs) : -1;
}

MemBuf *ScanEngine::abl_info(int64_t keyref) {
    CmdFrame frame("-[ScanEngine abl_info:]");
    FileSystem *fs = fs_find_by_keyref(keyref);
    MemBuf *mb = fs ? fs_abl_info(fs) : nullptr;
    // The caller gets an empty buffer instead of null when there is nothing to tell, so it needs
    // no special case and the frame logs no failure for it.
    if (!mb) mb = membuf_new();
    return frame.exit_ptr(mb);
}

void ScanEngine::get_current_abl(int64_t out[2], int64_t keyref) {
    CmdFrame frame("-[ScanEngine get_current_abl:keyref:]");
    out[0] = out[1] = 0;
    int32_t size = 0;
    int64_t offset = 0;
    FileSystem *fs = fs_find_by_keyref(keyref);
    if (fs && fs_get_current_abl(fs, &size, &offset) == 0) {
        // The offset comes first and the size second, both in units of 512 bytes: offset 1048576
        // and size 4096 give 2048 and 8. Remainders are dropped. Both stay 0 when the file system
        // or its current block size can't be had.
        out[0] = offset / 512;
        out[1] = size / 512;
    }
    frame.exit_void();
}
