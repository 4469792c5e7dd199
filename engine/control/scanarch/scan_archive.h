// A scan kept on disk: the keyed archive "context" in its slot folder (one
// block "scx", a block "fs" per file system), the key files beside it
// ("key" of the scan; "key" and "treeinfo" of each file system) and the
// scan's part of a scan file. Archives in a workspace or a scan file may come
// from anyone: every count, length and text is checked before it is used,
// and a scan that fails a check is not used half-read.
#pragma once

#include <cstdint>

struct Archive;
struct FileArchWriter;
struct FileSystem;
struct MemBuf;
struct ScanContext;

constexpr int32_t kScanCompatVersion = 4;
constexpr int32_t kScanArchiveIncompatible = -25;
constexpr int32_t kScanMaxFs = 255;

// Writes "context" (and, when all of it was written, the key files) in the
// scan folder: a temporary file, synced and renamed over the old one, so a
// failed write leaves the previous archive in place. 0 or the first failure.
// This is the context writer scx_end_scan calls.
int scx_write_context(ScanContext *c);

// Block "fs" of one file system; stops at the first failing item. 0 or it.
int fs_archive_save(FileSystem *fs, Archive *a);
// Reads a block "fs" into the file system (created with its stored index).
// 0 or -1; the object is changed only when every item checked out.
int fs_archive_load(FileSystem *fs, Archive *a);

// Fills the context from an archive open for reading and creates its file
// systems. -25 (readiness 4, the context untouched) for another compat
// version; another failure leaves readiness 0 and no file systems.
int scx_load_archive(ScanContext *c, Archive *a);

// The key files: 0, -1 when a file cannot be made, or the write error.
int scx_save_keys(ScanContext *c);

// The scan's files into a scan file: "context", its key files, then each
// file system's own part. The first non-zero result.
int scx_save_to_scan_file(ScanContext *c, FileArchWriter *w);
// "ScanInfoList" and the chosen scans (every slot in use for count 0 or a
// single keyref 0). 0 or the first failure; later scans are still written.
int scx_write_scan_file(FileArchWriter *w, const int64_t *keyrefs, int32_t count);
// ScanInfo records of the slots in use named by the keyrefs, in keyref
// order (-2 and slot 0 skipped). 0, or -10 when the buffer cannot grow.
int scx_scan_info_for_keyrefs(const int64_t *keyrefs, int32_t count, MemBuf *out);
