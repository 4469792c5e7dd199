// The settings registry as the application, the log and translators see it.
// Every form walks the tree from the root, depth first, each node before its
// children, children in their stored order.
#pragma once

#include <cstdint>

struct MemBuf;

// The reply of get_fm_info: as a tagged value stream appended to stream:
//   'i' 97; per definition: 'c' type, 'c' ui_type, 'c' bits, 'L' min, 'L' max,
//   's' name, 's' label, 's' description, 's' choices ("" when none);
//   per node: 's' path, 's' display name (else the last component),
//   'b' source-mask bytes in use, 'c' 1 when it has no children, 'c' kind,
//   'c' excl_group, 'i' property count; per property: 'i' definition index,
//   the value ('c' bool, 'i' int32, 'L' int64, 's' string, 'f' float),
//   'i' bits (1 own value, 2 carried).
// A non-zero low byte of kind_filter sends only the nodes whose kind shares
// a bit with it (their children are still visited). 0, or -1 when the
// stream could not grow.
int fm_encode_info(MemBuf *stream, int32_t kind_filter);
// Logs "FM Info Dump:" and the tree.
void fm_info_dump();
// Appends a ".strings" line for every text the registry shows to path
// (value = key, with "x" in front when STRTBL_DEBUG is set). 0 or -1.
int fm_write_strings(const char *path);
// FM_Names, FM_Labels, FM_Descriptions and FM_Menus ".strings" tables in the
// tables folder. 0, or -1 when one cannot be written.
int fm_generate_tables();
