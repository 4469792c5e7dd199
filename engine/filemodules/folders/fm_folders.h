// The output folder tree of reconstructed files (records in
// engine/control/filmodule/fm_folder.h) and the name of the
// reconstructed-files file system.
#pragma once

#include "engine/control/filmodule/fm_folder.h"

#include <cstdint>

enum FmCategory : int32_t {
    FM_CAT_ARCHIVES,
    FM_CAT_IMAGES,
    FM_CAT_AUDIO,
    FM_CAT_MOVIES,
    FM_CAT_TEXT,
    FM_CAT_DOCUMENTS,
    FM_CAT_MAIL,
    FM_CAT_PROGRAMMING,
    FM_CAT_MISC,
    FM_CAT_COUNT
};

// The untranslated name of a category folder ("Archives" ...), or NULL.
const char *fm_category_name(int32_t category);

// A new tree made the current one, with its settings read. NULL without memory.
FmFolderTree *fm_tree_new();
FmFolderTree *fm_current_tree();
void fm_tree_set_callbacks(FmFolderTree *tree, fm_folder_fn folder_callback,
                           fm_file_fn file_callback);
// max_dir_entries of "Scanning/<cbr name>", leading_zeros and
// synth_name_number of "File Modules", and the number format they give.
void fm_tree_read_settings(FmFolderTree *tree);
// Declares the three settings at start-up.
void fm_define_folder_props();
// Every folder below the root starts afresh (numbers from 1, nothing in the
// catalog); the settings are read again.
void fm_tree_reset_numbering(FmFolderTree *tree);
// Frees every folder below the root and the tree itself.
void fm_tree_free(FmFolderTree *tree);

// Walks path down from the root (or from folder), comparing cleaned names
// exactly; with create the missing folders are made. NULL when a folder is
// missing, a name is "", "." or "..", or the path has too many names.
FmFolder *fm_tree_folder(FmFolderTree *tree, const FmFolderPath *path, int create);
FmFolder *fm_folder_get(FmFolder *folder, const FmFolderPath *path, int create);
// One level: the child of that name.
FmFolder *fm_folder_child(FmFolder *folder, const char *name, int create);
FmFolder *fm_root_folder();

// The nine category folders, made by fm_make_category_folders.
int fm_make_category_folders(FmFolderTree *tree);
FmFolder *fm_folder_category(int32_t category);
FmFolder *fm_folder_archives();
FmFolder *fm_folder_images();
FmFolder *fm_folder_audio();
FmFolder *fm_folder_movies();
FmFolder *fm_folder_text();
FmFolder *fm_folder_documents();
FmFolder *fm_folder_mail();
FmFolder *fm_folder_programming();
FmFolder *fm_folder_misc();

// The number part of a synthesized name, in a static buffer (overwritten by
// the next call): the folder's next number, or the span's start.
const char *fm_file_number(const FmFolder *folder, const SpanRecord *span);
// Adds a file: counts it (opening continuation folders as folders fill up),
// puts its folders in the catalog, then calls the file callback with the
// cleaned name. The callback's result; -1 without a callback or folder, or
// the folder callback's failure.
int fm_folder_add_entry(FmFolder *folder, const char *name, const SpanRecord *span, uint32_t mode);
int fm_folder_add_entry_at(FmFolder *folder, const char *name, const SpanRecord *span,
                           const FmEntryAttrs *attrs);
// The name, or name and continuation number, in a static buffer.
const char *fm_folder_display_name(const FmFolder *folder);

// The name of the reconstructed-files file system: at most 127 bytes, empty
// for NULL; the localized "Reconstructed Files" until one is set.
void cbr_set_name(const char *text);
const char *cbr_get_name();
