// FileArch: a flat container of directories, files and in-memory members
// written as one stream, usually through gzip as a whole. Saved scan files
// are FileArch containers of kind "SK3scan".
//
// Layout: a 24-byte header, then records of a 32-byte header and a payload:
// "dnam" (a directory name with its NUL), "fnam" (a file member's name with
// its NUL, owner of the next "fdat"), "fdat" (the member's bytes) and a last
// "eof " record. Member names are relative.
//
// Containers come from users' disks: extraction writes only below its
// destination (names with "..", absolute names and a missing destination
// are refused; every folder and file is created through openat without
// following links), and every length is checked before it is used.
#pragma once

#include <cstddef>
#include <cstdint>

struct File;
struct MemBuf;

struct FileArchHeader {
    char magic[8];        // "FileArch"
    uint8_t version;      // kFileArchVersion
    uint8_t gzip;         // 1 when written through a gzip stream
    uint8_t reserved[6];  // zero
    char kind[8];         // up to 7 characters, NUL-padded
};
static_assert(sizeof(FileArchHeader) == 24);
static_assert(offsetof(FileArchHeader, version) == 8);
static_assert(offsetof(FileArchHeader, gzip) == 9);
static_assert(offsetof(FileArchHeader, kind) == 16);

struct FileArchRecord {
    char blk[3];           // "Blk"
    uint8_t zero;          // 0
    char tag[4];           // "dnam", "fnam", "fdat" or "eof "
    uint8_t reserved[16];  // zero
    uint8_t length_be[8];  // payload bytes, unsigned, big-endian; top bit refused
};
static_assert(sizeof(FileArchRecord) == 32);
static_assert(offsetof(FileArchRecord, tag) == 4);
static_assert(offsetof(FileArchRecord, length_be) == 24);

constexpr uint8_t kFileArchVersion = 1;
constexpr int32_t kFileArchCopyBuffer = 32768;
constexpr uint64_t kFileArchNameMax = 1024;        // longest name payload read
constexpr uint64_t kFileArchMemberMax = 0xa00000;  // filearch_extract_member's limit
constexpr int32_t kFileArchPathSize = 1024;

// Record kinds as filearch_read_record gives them.
enum { FILEARCH_EOF = 0, FILEARCH_DIR = 1, FILEARCH_NAME = 2, FILEARCH_DATA = 3 };

// Bits of an extraction callback's answer.
enum : int32_t {
    FILEARCH_SKIP_DATA = 0x10000,  // file data: do not write this member
    FILEARCH_SKIP_DIR = 0x20000,   // directory: do not create it
    FILEARCH_ABORT = 0x40000,      // stop now; the low 16 bits (signed) are the result
    FILEARCH_STOP = 0x80000,       // stop after this member; the low 16 bits are the result
};

// Called for each directory (kind FILEARCH_DIR, size 0) and each file's data
// (kind FILEARCH_DATA, size its length) with "destination/name" in path
// (size bytes). It may rewrite the path, which must stay below the
// destination.
typedef int32_t (*filearch_extract_fn)(void *user, char *path, int32_t size, int32_t kind,
                                       int64_t length);

struct FileArchWriter {
    char *base_dir;  // resolved base directory; owned
    uint8_t spare0[8];
    File *file;  // the container; unopened until filearch_write_header
    uint8_t copy_buffer[kFileArchCopyBuffer];
    uint64_t total;  // sizes of the file members met in the counting pass
    uint8_t spare1[8];
    uint64_t *progress;  // every copied piece's size is added here, when set
    int32_t count_only;  // counting pass: file members add to total, write nothing
};

// ---- Writing (0 or -1 unless said) ----

// A writer over the container path (not yet opened). The base directory
// is resolved: the current directory for NULL, "" or ".". NULL when it does
// not resolve.
FileArchWriter *filearch_new(const char *container, const char *base_dir);
// (Re)opens the container with mode "w" as io_type (FILE_TYPE_STDIO or
// FILE_TYPE_GZIP), truncating it, and writes the header.
int filearch_write_header(FileArchWriter *w, uint32_t io_type, const char *kind);
int filearch_put_header(FileArchWriter *w, const char *kind);
// "fnam" with name as given and "fdat" with count x element size bytes;
// written in both passes.
int filearch_add_data(FileArchWriter *w, const char *name, const MemBuf *data);
int filearch_add_file(FileArchWriter *w, const char *path);
int filearch_add_file_in_base(FileArchWriter *w, const char *name);
int filearch_add_dir(FileArchWriter *w, const char *path, int recursive);
int filearch_add_dir_in_base(FileArchWriter *w, const char *name, int recursive);
// A regular file or a directory; anything else -1.
int filearch_add_path(FileArchWriter *w, const char *path, int recursive);
int filearch_add_path_in_base(FileArchWriter *w, const char *name, int recursive);
int filearch_put_file(FileArchWriter *w, const char *real_path);
int filearch_put_dir(FileArchWriter *w, const char *real_path);
// Every entry but "." and "..", in listing order: regular files (links
// followed), directories with their contents; others passed over.
int filearch_put_dir_contents(FileArchWriter *w, const char *dir);
// The "eof " record, then the container is closed (the File object stays).
// -1 when the record or the buffered data did not reach the file.
int filearch_finish(FileArchWriter *w);
int filearch_put_eof(FileArchWriter *w);
void filearch_free(FileArchWriter **w);
// The member name of a path: below base when inside it, else the path
// without its leading "/" characters. Points into path.
const char *filearch_member_name(const char *base_dir, const char *path);

// ---- Reading ----

// The container open for reading after its header: as a plain stream, else
// (short header or version not 1) as a gzip stream. reserved receives
// header byte 10. NULL when neither reads.
File *filearch_open(const char *container, uint8_t *reserved);
// The 8-byte kind field and a NUL into out (9 bytes).
int filearch_read_kind(const char *container, char *out);
// One record header: 0 with kind (FILEARCH_*) and length, or -1.
int filearch_read_record(File *f, int32_t *kind, uint64_t *length);
// Extracts every member below destination: 0, -1 or the callback's value.
int filearch_extract(const char *container, const char *destination, filearch_extract_fn callback,
                     void *user);
int filearch_extract_all(const char *container, const char *destination);
// Only the first directory or file whose path ends with name: 1 when it
// was created, 0 at the end, -1 on failure.
int filearch_extract_named(const char *container, const char *destination, const char *name);
// The data of the first file member whose name ends with name (at most
// kFileArchMemberMax bytes) into mb (a new pooled MemBuf when NULL), element
// size 1. mb is returned with count 0 when the member is absent, too large
// or cannot be read; NULL only when the container does not open and no mb
// was given.
MemBuf *filearch_extract_member(const char *container, const char *name, MemBuf *mb);
