// Files the engine makes and reads in the workspace root, where the real
// user can plant links: nothing here follows a link at the file's name.
#pragma once

#include <cstdint>

struct File;
struct TempFiles;

// A new file for writing: whatever is at the name (a stale file or a link)
// is removed, the file is made exclusively without following a link and
// given to the real user. Null with errno on failure.
File *ws_create_file(TempFiles *root, const char *name, uint32_t type);
// An existing regular file for reading, without following a link.
File *ws_open_file(TempFiles *root, const char *name, uint32_t type);
// 1 when the name is a regular file (not a link) that can be opened.
int ws_regular_file_exists(TempFiles *root, const char *name);
