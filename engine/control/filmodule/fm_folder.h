// The output folders of reconstructed files: one process-wide tree of
// category folders ("Images", ...) and type folders below them. A folder that
// fills up continues in a numbered incarnation ("JPEG", then "JPEG1" ...).
// Folders reach the catalog (through the folder callback) only when their
// first file arrives. Engine scan thread only.
#pragma once

#include <cstdint>

struct FileSystem;
struct FmFolder;
struct FmFolderTree;
struct SpanRecord;

enum : int32_t {
    kFmFolderNameSize = 32,  // at most 31 bytes
    kFmFolderPathMax = 8,
    kFmEntryNameMax = 255,
};

struct FmEntryAttrs {
    uint32_t mode;
    uint32_t spare;
    int64_t date;  // Unix seconds
};

// Materialises a folder in the catalog and records its ids: 0, else a failure.
typedef int (*fm_folder_fn)(FmFolder *folder);
// Writes one file's catalog entry.
typedef int (*fm_file_fn)(FmFolder *folder, const char *name, const SpanRecord *span,
                          const FmEntryAttrs *attrs);

struct FmFolder {
    FmFolder *parent;       // NULL for the root
    FmFolder *first_child;  // newest first
    FmFolder *next_sibling;
    FmFolderTree *tree;
    char name[kFmFolderNameSize];
    uint32_t next_number;   // of the next file here, from 1
    int32_t entries;        // in the current incarnation
    int32_t continuation;   // n: shown as name followed by n
    uint32_t materialised;  // the current incarnation has its catalog node
    int32_t allocated;
    uint32_t is_root;
    int64_t catalog_id;
    int64_t catalog_parent_id;
};

struct FmFolderTree {
    int32_t max_entries;
    int32_t leading_zeros;      // 0..8
    int32_t synth_name_number;  // 0 serial, 1 hex start, 2 decimal start
    char number_format[36];
    fm_folder_fn folder_callback;
    fm_file_fn file_callback;
    FmFolder root;
    FileSystem *fs;  // the reconstructed-files file system of the running scan, or NULL
};

// A folder address: count names below the starting folder.
struct FmFolderPath {
    int32_t count;
    char names[kFmFolderPathMax][kFmFolderNameSize];
};
