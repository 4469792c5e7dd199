// Pieces of the file layer shared by its own files (and the block windows).
#pragma once

#include "engine/foundation/file/file.h"

#include <cstdint>

// Watchdog around one read system call at the File's position.
void file_watch_start(File *f);
void file_watch_stop(File *f);
// Destroys the watchdog and makes a new one when the path is a device and a
// slow-read callback is installed.
void file_setup_watchdog(File *f);
void file_drop_watchdog(File *f);

// Marks a failed write for the process-wide flag.
void file_note_write_failure();

// Drops the pages of [offset, offset + length) from the system's cache for
// Files that asked not to be cached and cannot use O_DIRECT.
void file_nocache_done(File *f, int64_t offset, int64_t length);
// Turns O_DIRECT on or off for a type 3 File on a block device whose block
// size suits it; other Files use file_nocache_done.
void file_update_direct(File *f);

// Block windows (type 3).
int32_t file_block_read(File *f, void *buf, int32_t length);
int32_t file_block_write(File *f, const void *data, int32_t length);
// Replaces the window buffer: whole blocks, aligned, empty window. 0 or -10
// (the File then has no buffer).
int file_block_alloc(File *f, int32_t block_size, int32_t buffer_size);
void file_block_release(File *f);

// Opens real_path into f by its type as an open of f's own path would,
// keeping f's path (a virtual file's name) and virtual file. For virtual
// files that serve a real file. f, or NULL.
File *file_open_backing(File *f, const char *real_path, const char *mode, uint32_t type,
                        int32_t block_size);
