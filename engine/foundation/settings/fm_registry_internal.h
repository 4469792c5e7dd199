// Shared by the registry's own files.
#pragma once

#include "engine/foundation/log/log.h"
#include "engine/foundation/settings/fm_registry.h"

// Frees an entry and the texts it owns.
void fm_entry_free(FmProperty *entry);

// Pushes a log prefix; false when the prefix stack was full and nothing was
// pushed, so the caller must not pop.
inline bool fm_log_push(const char *prefix) {
    int before = log_prefix_count();
    log_push_prefix(prefix);
    return log_prefix_count() > before;
}
