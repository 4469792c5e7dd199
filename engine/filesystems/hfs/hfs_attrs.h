// The extended-attribute store of an HFS+ file system: "hfsp_attrs.db" in
// its working folder, written while attribute leaves are parsed and read
// back to list, restore and read single attributes.
#pragma once

#include <cstddef>
#include <cstdint>

struct HfsAttrStore;
struct MemBuf;
struct TempFiles;

enum : int { HFS_ATTRS_WRITE = 1, HFS_ATTRS_READ = 2 };

struct XattrEntry {
    uint32_t file_id;
    uint32_t pad;
    char *name;     // heap copy
    uint8_t *data;  // heap copy, or null for an empty value
    int64_t length;
};
static_assert(sizeof(XattrEntry) == 32);

HfsAttrStore *hfs_attrs_new(TempFiles *folder, int mode);
void hfs_attrs_destroy(HfsAttrStore *store);
void hfs_attrs_store(HfsAttrStore *store, uint32_t file_id, const char *name, const void *data,
                     size_t length);
int hfs_attrs_retrieve_prepare(HfsAttrStore *store, uint32_t file_id);
// MemBuf of XattrEntry; free it with hfs_attrs_list_free.
MemBuf *hfs_attrs_list(HfsAttrStore *store, uint32_t file_id);
void hfs_attrs_list_free(MemBuf **list);
// Each attribute as "user.<name>" on path, without following a link there.
int hfs_attrs_restore(HfsAttrStore *store, uint32_t file_id, const char *path);
// Heap copy of the value (free()), or null.
uint8_t *hfs_attrs_retrieve_attribute(HfsAttrStore *store, uint32_t file_id, const char *name,
                                      int64_t *length);
int hfs_attrs_mode(const HfsAttrStore *store);
// Size of the first resource of that type in resource-fork bytes, or 0.
uint32_t rsrc_cmpf_size(const uint8_t *fork, size_t length, uint32_t type);
