// The process-wide list of candidate source names: bit i of every source
// mask in memory stands for name i.
#include "engine/media/ablcal/abl_table.h"

#include <cstring>

namespace {

char g_names[kAblSources][kAblSourceName];
int g_count = 0;

}  // namespace

int abl_source_find(const char *name) {
    if (!name) return -1;
    for (int i = 0; i < g_count; i++)
        if (strncmp(g_names[i], name, kAblSourceName - 1) == 0) return i;
    return -1;
}

int abl_source_index(const char *name) {
    if (!name) return -1;
    const int found = abl_source_find(name);
    if (found >= 0 || g_count >= kAblSources) return found;
    strncpy(g_names[g_count], name, kAblSourceName - 1);
    g_names[g_count][kAblSourceName - 1] = '\0';
    return g_count++;
}

int abl_source_count() { return g_count; }

const char *abl_source_name(int index) {
    return index >= 0 && index < g_count ? g_names[index] : nullptr;
}

void abl_sources_forget() {
    memset(g_names, 0, sizeof g_names);
    g_count = 0;
}
