// The clone of a media record, apart from the path-based one so that users
// of clone_path need nothing of the media list.
#include "engine/media/clone/clone.h"

#include "engine/media/clone/clone_internal.h"
#include "engine/media/media/media.h"

int media_clone(Media *source, int64_t source_start, int64_t source_end, const char *target,
                int64_t target_start, int64_t target_end) {
    return clone_run(source, media_get_path(source), source_start, source_end, target, target_start,
                     target_end);
}
