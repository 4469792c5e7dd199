// Read-only SQLite access to byte ranges of a scan medium, in place: a VFS
// whose "files" are ranges registered here. A file name is
// "%016llx-%016llx-%016llx" of (range id, start, length), 50 characters;
// the id names an entry of the open-range registry, never a process
// address. Nothing is ever written; reads past the range's length see zeros.
#pragma once

#include "engine/filemodules/builtin/fm_reader.h"

#include <cstdint>

struct Media;
struct sqlite3;

constexpr const char *kSqltVfsName = "com.quorbitlabs.skarvel.sqlite.media";
constexpr int32_t kSqltNameLength = 50;

// Fills and registers the VFS (not the default one); again is a no-op.
// The SQLite result code.
int sqlt_media_register_vfs();

// Opens [start, start + length) of the medium read-only through the VFS as
// a hardened connection (defensive, untrusted schema, no extensions, a
// progress limit). The SQLite result code; *db is set either way (NULL when
// there was no memory) and is closed with sqlt_media_close.
int sqlt_media_open(Media *m, int64_t start, int64_t length, sqlite3 **db);
// The same over any reader (bytes in memory for tests and fuzzing); the
// reader must outlive the connection.
int sqlt_reader_open(const FmReader *r, int64_t start, int64_t length, sqlite3 **db);
// Closes the connection and forgets its range. The close's result code.
int sqlt_media_close(sqlite3 *db);

// The open-range registry: an id for the range (> 0), or 0 when it is full.
uint64_t sqlt_range_add(const FmReader *r, int64_t start, int64_t length);
void sqlt_range_remove(uint64_t id);
// The VFS file name of a range (kSqltNameLength characters) into out.
void sqlt_range_name(uint64_t id, int64_t start, int64_t length, char *out, int32_t size);
