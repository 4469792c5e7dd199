// The QuickTime-family, RIFF, AVI, R3D and MXF modules: their registration
// functions, and what their settings functions share.
#pragma once

#include <cstdint>

// Registration functions (phase 0 registers, phase 1 does nothing).
void qtim_register(int phase, uint32_t fm_id);
void riff_register(int phase, uint32_t fm_id);
void avi_register(int phase, uint32_t fm_id);
void r3d_register(int phase, uint32_t fm_id);
void mxf_register(int phase, uint32_t fm_id);

struct FmFolder;
struct FmInfoNode;
struct FilModule;
struct SpanRecord;

// One settings group of a module and what it gives.
struct VidGroup {
    int32_t enabled;  // also on while force-all-types is set
    int32_t debug;
    int32_t folder_per_type;
    int64_t max_file_size;
    uint32_t *starts;
    FmFolder *folder;
};

struct VidGroupDesc {
    const char *path;           // "Movies/AVI/M.avi", localized component by component
    const char *text;           // display text of a node that has none
    int64_t max_file_size;      // default
    uint32_t max_flags;         // flags of max_file_size
    int32_t folder_property;    // folder_per_type is declared (else always the sub-folder)
    int32_t with_debug;         // debug is declared
    const char *counter;        // display variable (NULL: none)
    const char *counter_group;  // NULL: the reconstruction file system's name
    int32_t category;           // FmCategory of the output folder
    const char *folder;         // the type's sub-folder (NULL: none)
};

// Declares the group's properties, its counter and its folder; the node.
FmInfoNode *vid_group(VidGroup *g, const VidGroupDesc *d);
// The folder of the category, or its sub-folder (created when missing).
FmFolder *vid_folder(int32_t category, const char *name, int32_t per_type);
// Adds the span's file to folder as a 0644 entry.
int vid_add_file(FmFolder *folder, const SpanRecord *span, const char *name);
