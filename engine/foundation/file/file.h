// File: the one handle through which the engine reads and writes files and
// devices. Types: 1 plain descriptor, 2 stdio stream, 3 block-buffered
// descriptor (whole-block transfers through a window of device blocks, for
// raw devices), 6 gzip stream; a type plus FILE_OPT_NOCACHE bypasses the
// system's cache. A name registered in the virtual-file registry opens a
// virtual file instead: its operations table runs in place of the type's own
// operations (null slots fall back to the type).
//
// Operations accept a null File and answer -12 (or 0 or NULL where noted).
// Result codes: -1 failure, -3 short or failed write, -10 no memory, -12 null
// File or negative seek, -15 not available for this type, -18 gzip seek
// failed, -19 reopen of an open File, -20 short exact read, -27 short exact
// write.
#pragma once

#include <sys/uio.h>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct gzFile_s;
struct SreList;
struct vx_timer;
struct FileVfOps;
struct FileVfEntry;

enum : uint8_t {
    FILE_TYPE_FD = 1,
    FILE_TYPE_STDIO = 2,
    FILE_TYPE_BLOCK = 3,
    FILE_TYPE_GZIP = 6,
};
constexpr uint32_t FILE_OPT_NOCACHE = 0x10;
constexpr uint32_t kFileMagic = 0xffeeeeff;
constexpr int kFileWindowBlocks = 32;  // blocks in a type 3 window after open
constexpr int kFileStreamBuffer = 0x20000;

enum {
    FILE_ERR_FAIL = -1,
    FILE_ERR_WRITE = -3,
    FILE_ERR_NOMEM = -10,
    FILE_ERR_NULL = -12,
    FILE_ERR_UNSUPPORTED = -15,
    FILE_ERR_GZSEEK = -18,
    FILE_ERR_OPEN = -19,
    FILE_ERR_SHORT_READ = -20,
    FILE_ERR_SHORT_WRITE = -27,
};

struct File {
    uint32_t magic;      // kFileMagic while valid
    uint8_t type;        // FILE_TYPE_*, 0 when unopened or freed
    uint8_t nocache;     // asked for with FILE_OPT_NOCACHE
    uint8_t direct;      // the descriptor runs with O_DIRECT (type 3 devices)
    int32_t fd;          // -1 while closed
    FILE *stream;        // type 2
    gzFile_s *gz;        // type 6
    uint8_t *block_buf;  // type 3 window (aligned)
    int32_t block_size;
    int32_t buffer_size;  // bytes of block_buf, whole blocks
    uint32_t open_flags;  // O_* made from the mode, kept for reopening
    int32_t last_error;   // errno of the last failed transfer
    int32_t eof;          // 1 after a read returned fewer bytes than asked
    int64_t position;     // byte offset as the File sees it
    int64_t win_start;    // type 3: first byte held in block_buf
    int64_t win_end;      // type 3: just past the last valid byte
    uint32_t options;     // the type argument of the open
    char mode[8];
    char stream_mode[8];
    char *path;           // owned copy (or the virtual-file name)
    uint8_t *dirty;       // type 3: one flag per block of block_buf
    int32_t dirty_count;  // number of dirty flags (buffer_size / block_size)
    uint8_t any_dirty;
    FileVfEntry *vf;         // virtual file whose operations run, or null
    void *vf_area[8];        // belongs to the virtual file's operations
    const void *free_owner;  // the one record allowed to free this File
    SreList *sre;            // simulated read errors, owned
    vx_timer *watchdog;      // slow-read watchdog, owned
    // Position of the read now running, for the watchdog's thread.
    std::atomic<int64_t> watch_position;
};

// ---- Virtual files ----

struct FileVfOps {
    File *(*open)(File *f, const char *mode, uint32_t type);             // 0
    int (*set_block_size)(File *f, int32_t size);                        // 1
    int (*set_buffer_size)(File *f, int32_t size);                       // 2
    void *reserved;                                                      // 3, never called
    int32_t (*read)(File *f, void *buf, int32_t length);                 // 4: moves position
    int32_t (*write)(File *f, const void *data, int32_t length);         // 5
    int32_t (*write_direct)(File *f, const void *data, int32_t length);  // 6
    int (*seek)(File *f, int64_t offset);                                // 7
    int64_t (*tell)(File *f);                                            // 8
    void (*free)(File **fp);                                             // 9: does all the work
    int32_t (*last_error)(File *f);                                      // 10
    void (*close)(File *f);                                              // 11
    int (*reopen)(File *f, const char *mode, uint32_t type);             // 12
    int32_t (*read_line)(File *f, char *buf, int32_t size);              // 13
    int64_t (*size)(File *f);                                            // 14
    int (*is_open)(File *f);                                             // 15
};

struct FileVfEntry {
    FileVfEntry *next;
    char *name;
    const FileVfOps *ops;
    void *data;  // the registrant's own pointer
};

// Registers (or updates) name; the entry stays valid until unregistered.
FileVfEntry *file_vf_register(const char *name, const FileVfOps *ops, void *data);
FileVfEntry *file_vf_find(const char *name);
// Only when no File uses the name.
void file_vf_unregister(const char *name);
// 0 when name is registered and f has no virtual file or this one.
int file_vf_attach(File *f, const char *name);
// The built-in free, for a free slot that has released its own state.
void file_free_own(File **fp);

// ---- Creation and opening ----

// An unopened File (descriptor -1, type 0).
File *file_new(const char *path);
// mode: r w a R W (plus '+', 'b'); "R" creates a missing file empty and
// reads it, "W" writes an existing file without truncating. type: 1, 2, 3 or
// 6, optionally | FILE_OPT_NOCACHE. NULL on failure.
File *file_open(const char *path, const char *mode, uint32_t type);
File *file_open_bs(const char *path, const char *mode, uint32_t type, int32_t block_size);
File *file_open_vf(const char *path, const char *mode, uint32_t type, int32_t block_size,
                   const FileVfOps *ops, void *data);
File *file_open_internal(File *existing, const char *path, const char *mode, uint32_t type,
                         int32_t block_size, const FileVfOps *ops, void *data, int fd);
File *file_open_in_dir(const char *folder, const char *name, const char *mode, uint32_t type);
// Type 1 over an open descriptor; the path from /proc/self/fd.
File *file_from_fd(int fd);
File *file_mkstemp(const char *templ);
// Over an open stream, without a path: type 2 keeps the stream, 1 and 3 use
// its descriptor, 6 opens a gzip stream on it.
File *file_from_stdio(FILE *stream, uint32_t type);

// ---- Transfers ----

int32_t file_read(File *f, void *buf, int32_t length);
int32_t file_write(File *f, const void *data, int32_t length);
// 0 when exactly length bytes moved (not a count), the negative transfer
// result, else -20 (read) or -27 (write); the _at and pread forms alike.
int32_t file_read_full(File *f, void *buf, int32_t length);
int32_t file_write_full(File *f, const void *data, int32_t length);
int32_t file_read_at(File *f, void *buf, int32_t length, int64_t offset);
int32_t file_write_at(File *f, const void *data, int32_t length, int64_t offset);
int32_t file_read_full_at(File *f, void *buf, int32_t length, int64_t offset);
// Seek, transfer, seek back to where the File was.
int32_t file_pread(File *f, void *buf, int32_t length, int64_t offset);
int32_t file_pwrite(File *f, const void *data, int32_t length, int64_t offset);
int32_t file_pread_full(File *f, void *buf, int32_t length, int64_t offset);
int64_t file_writev(File *f, const struct iovec *iov, int count);
int32_t file_write_large(File *f, const void *data, int64_t length);
int32_t file_write_direct(File *f, const void *data, int32_t length);
int32_t file_write_zeros(File *f, int64_t count);
int32_t file_printf(File *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int file_getc(File *f);
int file_putc(File *f, int c);
char *file_gets(File *f, char *buf, int32_t size);
int32_t file_read_line(File *f, char *buf, int32_t size);

// ---- Position and size ----

int file_seek(File *f, int64_t offset, int force);
int file_seek_to(File *f, int64_t offset);
int file_seek_force(File *f, int64_t offset);
int file_skip(File *f, int64_t count);
int file_seek_from_end(File *f, int64_t offset);
int64_t file_tell(File *f);
int64_t file_size(File *f);
int file_truncate(File *f, int64_t length);
int64_t file_volume_free_bytes(File *f);

// ---- State ----

int file_flush(File *f);
int32_t file_get_error(File *f);
void file_clear_error(File *f);
int file_eof(File *f);
// Set when a write of a type 1 or 2 File (or a gather write) failed, by
// any thread; the writers of workspace files read and clear it.
int file_write_failed();
void file_clear_write_failed();
const char *file_get_path(File *f);
int file_fileno(File *f);
int file_is_open(File *f);
void file_set_caching(File *f, int enable);
void file_close(File *f);
// file_close with its result: 0, or -1 when data written earlier was lost at
// the close (a full volume taking a buffered tail).
int file_close_status(File *f);
// With a mode the open runs again; without one the kept flags are used
// (never truncating). 0 or negative.
int file_reopen(File *f, const char *mode, uint32_t type);
// Closes and frees; clears the pointer. A free-locked File is not freed.
void file_free(File **fp);
int file_unlink(File *f);
void file_delete(File **fp);
void file_free_lock(File *f, const void *owner);
void file_free_locked(File **fp, const void *owner);

// ---- Block windows (type 3) ----

int file_flush_blocks(File *f);
int32_t file_get_block_size(File *f);
int file_set_block_size(File *f, int32_t size);
int file_set_buffer_size(File *f, int32_t size);

// ---- Slow reads and simulated errors ----

typedef void (*file_slow_read_fn)(File *f, int64_t position, int32_t elapsed_ms);
// Process-wide; they apply to Files opened afterwards. Only device paths
// get a watchdog.
void file_set_slow_read_callback(file_slow_read_fn fn);
void file_set_slow_read_ms(int32_t ms);
// The tick every File watchdog calls (on the watchdog's thread).
void file_slow_read_tick(vx_timer *timer, void *file, int32_t elapsed_ms);
// Gives f a watchdog as an open of a device path does (when a slow-read
// callback is installed); for virtual files that stand for devices. 0 or -1.
int file_add_watchdog(File *f);
// Attaches an owned list of simulated read errors (replacing one held).
void file_set_sre(File *f, SreList *list);
