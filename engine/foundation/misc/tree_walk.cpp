#include "engine/foundation/misc/tree_walk.h"

#include <fts.h>

int tree_walk(const char *root, void (*visit)(const struct stat *st, void *ctx), void *ctx) {
    struct stat st;
    if (!root || lstat(root, &st) != 0) return -1;
    char *roots[2] = {const_cast<char *>(root), nullptr};
    FTS *fts = fts_open(roots, FTS_PHYSICAL | FTS_XDEV | FTS_NOCHDIR, nullptr);
    if (!fts) return -1;
    while (FTSENT *e = fts_read(fts)) {
        switch (e->fts_info) {
            case FTS_D:
            case FTS_F:
            case FTS_SL:
            case FTS_SLNONE:
            case FTS_DEFAULT:
                visit(e->fts_statp, ctx);
                break;
            default:  // post-order folders, unreadable folders, failed stats
                break;
        }
    }
    fts_close(fts);
    return 0;
}
