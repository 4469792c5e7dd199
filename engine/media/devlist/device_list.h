// DeviceList: the drives of the machine with their volumes, disk images,
// RAID sets and files added as sources, as a tree of Device objects. Built
// once from the media registry when created and replaced, not updated, when
// the set of media changes; add_file and add_raid_target append to it. For
// every device it finds or makes the Media record, opens it, identifies its
// file system and keeps the record's id.
//
// It runs on the thread of the connection object; its own lock serialises
// refresh, the additions and the lookups of one list.
#pragma once

#include "engine/media/devlist/device.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct Media;
struct RaidSet;
struct hdiutil_t;

// Receives the list's reports for the application (the connection object's
// report operation): level and a text of at most 511 bytes. Set at start-up;
// without it reports are dropped.
typedef void (*devlist_report_fn)(int32_t level, const char *text);
void device_list_set_report(devlist_report_fn fn);

class DeviceList {
  public:
    // Keeps the delegate and refreshes.
    explicit DeviceList(void *delegate);
    ~DeviceList();
    DeviceList(const DeviceList &) = delete;
    DeviceList &operator=(const DeviceList &) = delete;

    // The settings dev_list_debug, dev_list_all and use_part_table of the
    // group "Scanning".
    void get_prefs();
    // Rebuilds the list from the media registry.
    void refresh();
    // A regular file as a source device; other paths are ignored.
    void add_file(const char *path);
    void add_raid_target(RaidSet *set);
    // Child devices from the record's children (partition slices). Takes
    // no lock: refresh and add_raid_target call it holding theirs.
    void synthesize_children(Media *record, Device *device, int can_change_device);

    // The top-level devices (a copy, taken under the lock).
    std::vector<std::shared_ptr<Device>> array();
    Device *device_with_id(int32_t id);
    Device *device_with_name(const char *name, const char *path);

    void *delegate() const { return delegate_; }
    bool debug() const { return debug_; }
    bool dev_list_all() const { return dev_list_all_; }
    bool use_part_table() const { return use_part_table_; }

  private:
    void *delegate_;
    std::vector<std::shared_ptr<Device>> array_;
    std::mutex lock_;
    bool debug_ = false;
    bool dev_list_all_ = false;
    bool use_part_table_ = false;
    hdiutil_t *hdiutil_ = nullptr;
};
