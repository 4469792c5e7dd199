#include "engine/media/media/media_hooks.h"

#include "engine/media/raid/raid_set.h"

namespace {

int no_probe(Media *) {
    return -1;
}
uint32_t no_score(const uint8_t *) {
    return 0;
}
void no_backtrace(const char *) {}

const MediaFsHooks kDefaults = {no_probe, no_score, no_score, no_backtrace};
MediaFsHooks g_hooks = kDefaults;

}  // namespace

void media_set_fs_hooks(const MediaFsHooks *hooks) {
    g_hooks = kDefaults;
    // The RAID header search scores volume headers with the same service.
    rs_set_vh_score_hook(hooks ? hooks->hfsp_vh_score : nullptr);
    if (!hooks) return;
    if (hooks->probe_media) g_hooks.probe_media = hooks->probe_media;
    if (hooks->hfsp_vh_score) g_hooks.hfsp_vh_score = hooks->hfsp_vh_score;
    if (hooks->hfs_mdb_score) g_hooks.hfs_mdb_score = hooks->hfs_mdb_score;
    if (hooks->log_backtrace) g_hooks.log_backtrace = hooks->log_backtrace;
}

const MediaFsHooks *media_fs_hooks() {
    return &g_hooks;
}
