/*
 * Decides whether a media record can be worked on now, and looks such records up by id or by drive
 * path and slice number. An attached record passes at once; a slice record passes through its
 * parent drive. The lookups return pointers taken from the media list, and only the list buffer is
 * freed here.
 */
#include "engine/control/engine/cmd_media.h"

#include "engine/foundation/membuf/membuf.h"
#include "engine/media/media/media.h"

#include <cstring>

namespace {

bool same_text(const char *a, const char *b) {
    // Two nulls don't match, so records without a path never pair up.
    return a && b && std::strcmp(a, b) == 0;
}

}  // namespace

int cmd_medium_present(const Media *m) {
    if (!m) return 0;
    if (media_is_attached(m)) return 1;
    if (m->type != MEDIA_TYPE_SLICE || m->parent_media_id <= 0) return 0;
    // The drive it was cut from, and still the same path: a slice record is
    // a range of that drive.
    const Media *drive = media_find_attached(m->parent_media_id);
    // The path check turns away a slice whose parent id now belongs to a drive at another path.
    return drive && media_is_drive(drive) && same_text(media_get_path(drive), media_get_path(m))
               ? 1
               : 0;
}

Media *cmd_find_present(int32_t id) {
    if (Media *m = media_find_attached(id)) return m;
    Media *m = media_find_by_id(id, MEDIA_WHICH_ANY);
    return cmd_medium_present(m) ? m : nullptr;
}

Media *cmd_find_present_slice(const char *disk_path, int32_t slice) {
    if (!disk_path || slice <= 0) return nullptr;
    MemBuf *all = media_get_all();
    Media *found = nullptr;
    for (int32_t i = 0; all && i < all->count && !found; ++i) {
        Media *m = reinterpret_cast<Media **>(all->data)[i];
        if (m && m->type == MEDIA_TYPE_SLICE && m->slice == slice &&
            same_text(media_get_path(m), disk_path) && cmd_medium_present(m))
            found = m;
    }
    membuf_free(all);
    return found;
}
