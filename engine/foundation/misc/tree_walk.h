// A physical walk of a file tree that stays on the volume of its root.
#pragma once

#include <sys/stat.h>

// Calls visit with the status of root and of every entry below it (folders
// before their contents; links are not followed; entries that cannot be
// examined are skipped). 0, or -1 when root cannot be examined.
int tree_walk(const char *root, void (*visit)(const struct stat *st, void *ctx), void *ctx);
