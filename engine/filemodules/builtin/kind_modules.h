// What the modules that file several kinds each (the binary property
// lists, the SQLite databases) share: a settings node, a starts counter and
// a count record per kind.
#pragma once

#include <cstdint>

struct FilModule;
struct FmInfoNode;
struct MemBuf;

// The kind's settings node (module kind bit set), named by the format with
// display when it has no name yet; NULL when there is none.
FmInfoNode *kind_node(const char *type_path, const char *name_format, const char *display);
// The kind's "<display>_starts" counter.
uint32_t *kind_start_counter(const char *display);
// Zeroes every counter there is.
void kind_zero_counters(uint32_t *const *counters, int32_t kinds);
// One count record {m, kind, starts} for each kind that started.
void kind_count(FilModule *m, MemBuf *list, uint32_t *const *counters, int32_t kinds);
