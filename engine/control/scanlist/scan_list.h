// The scans as the application sees them (ScanInfo, ScanReadinessInfo,
// MediaChoice), the matching of loaded scans to the media attached now
// (readiness), and scans entering slots from the workspace or from a scan
// file. Engine thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Media;
struct MediaChoice;
struct MemBuf;
struct ScanContext;
struct ScanInfo;
struct TempFiles;

// The level at which an attached medium counts as the scan's.
constexpr float kScanMatchLevel = 0.5f;

// ---- Descriptions ----
void scx_fill_scan_info(ScanContext *c, ScanInfo *out);
// Every slot in use, newest stop_time first.
MemBuf *scx_get_scan_info_list();
int scx_scan_info_list_into(MemBuf *out);
// The "ScanInfoList" member of a scan file as 672-byte records (660-byte
// records converted); another length is logged and returned as read.
MemBuf *scx_get_scan_info_list_from_file(const char *path);
// The conversion of a ScanInfoList's bytes (element size 1): mb itself, or
// mb freed and a new buffer of 672-byte records.
MemBuf *scx_scan_info_list_convert(MemBuf *mb);
// ScanInfoMedia records (3,216 bytes) of every slot in use.
int scx_scan_info_media_into(MemBuf *out);
MemBuf *scx_get_scan_info_media_list();
// The paths of the plain files the scans in the slots were made of (their
// archived media), each once.
std::vector<std::string> scx_archived_file_paths();
// One ScanReadinessInfo per slot in use, slot order.
MemBuf *scx_get_readiness_list();

// ---- Readiness ----
// 1 when the scan's medium changed, else 0.
int scx_match_media(ScanContext *c);
// Gives every file system the scan's medium (and logs the change).
void scx_report_media_change(ScanContext *c);
// Rematches every slot with an archived medium: one ScanReadinessInfo per
// slot whose medium changed.
MemBuf *scx_devices_refreshed();
// The user's choice: the medium stays until no medium matches at all.
int scx_set_media(ScanContext *c, Media *m);
// Null for -2, slot 0 or an empty slot.
MemBuf *scx_media_choices_for_keyref(int64_t keyref, int32_t options);
// Every listed medium scored against the archived one, best first; with
// options bit 0 clear those with a negative matched count are left out.
MemBuf *scx_media_choices(ScanContext *c, int32_t options);
int scx_fill_media_choice(ScanContext *c, Media *m, MediaChoice *out);

// ---- Loading ----
// The slot's context read from its folder's "context", or null when the
// slot is in use or its folder cannot be made.
ScanContext *scx_load_slot(TempFiles *workspace, int slot);
// Loads every "Scan.NN" folder of the workspace; the number loaded.
int scx_load_all(TempFiles *workspace);
// 0; -1 (no usable list, or the extraction failed: no target folder is
// left); -11 when fewer slots are free than the list holds. *loaded gets
// the number of slots that loaded.
int scx_load_scans_from_file(const char *path, const int64_t *keyrefs, int32_t count,
                             TempFiles *workspace, int32_t *loaded);

// The "WorkspaceChanged" and "EngineQuitting" observers (registered once
// with the other scan observers).
void scx_register_workspace_observers();
// Saves the keys of every slot in use whose readiness is not 0, then frees
// every slot.
void scx_save_and_free_all();
