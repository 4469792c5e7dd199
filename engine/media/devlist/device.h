// Device: one entry of the device list (a drive, one of its volumes, a disk
// image, a RAID set or a file added as a source). A plain value holder whose
// media id ties it to the long-lived Media record; it keeps its name, start,
// stop, size and guid in the DevInfo record that goes to the application.
#pragma once

#include "engine/include/dev_info.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct RaidSet;

// Content types of a device.
enum : int32_t {
    DEVICE_CONTENT_APPLE_MAP = 1,
    DEVICE_CONTENT_GPT = 2,
    DEVICE_CONTENT_MBR = 3,
    DEVICE_CONTENT_VOLUME = 4,  // one file system, no map
    DEVICE_CONTENT_FILE = 5,
};

constexpr int32_t kFsTypeHFS = 48;  // packed type << 4 | subtype
constexpr int kDeviceHfsNameSize = 514;

class Device {
  public:
    Device();

    // The assigned type when above 0, else the determined one.
    int32_t fs_type() const {
        return fs_type_assigned_ > 0 ? fs_type_assigned_ : fs_type_determined_;
    }
    int32_t determined_fs_type() const { return fs_type_determined_; }
    void set_determined_fs_type(int32_t t) { fs_type_determined_ = t; }
    void assign_fs_type(int32_t t) { fs_type_assigned_ = t; }
    int32_t content_type() const { return content_type_; }
    void set_content_type(int32_t t) { content_type_ = t; }

    const std::string &file() const { return file_; }
    void set_file(const std::string &path) { file_ = path; }
    bool is_file() const { return !file_.empty(); }
    const std::string &virtual_path() const { return virtual_path_; }
    void set_virtual_path(const std::string &path) { virtual_path_ = path; }
    RaidSet *raid_set() const { return raid_set_; }
    void set_raid_set(RaidSet *set) { raid_set_ = set; }
    const std::string &raw_path() const { return raw_path_; }
    // Also the DevInfo dev text (cut to 63 bytes).
    void set_raw_path(const std::string &path);

    int64_t size() const { return dev_.size; }
    void set_size(int64_t v) { dev_.size = v; }
    int64_t start() const { return dev_.start; }
    void set_start(int64_t v) { dev_.start = v; }
    int64_t stop() const { return dev_.stop; }
    void set_stop(int64_t v) { dev_.stop = v; }
    int64_t guid() const { return dev_.guid; }
    void set_guid(int64_t v) { dev_.guid = v; }

    int32_t block_size() const { return block_size_; }
    void set_block_size(int32_t v) { block_size_ = v; }
    int32_t from_os() const { return from_os_; }
    void set_from_os(int32_t v) { from_os_ = v; }
    const std::string &bus() const { return bus_; }
    void set_bus(const std::string &v) { bus_ = v; }
    const std::string &location() const { return location_; }
    void set_location(const std::string &v) { location_ = v; }
    const std::string &serial() const { return serial_; }
    void set_serial(const std::string &v) { serial_ = v; }
    int32_t media_id() const { return media_id_; }
    void set_media_id(int32_t v) { media_id_ = v; }
    int32_t match_state() const { return match_state_; }
    void set_match_state(int32_t v) { match_state_ = v; }

    const std::vector<std::shared_ptr<Device>> &children() const { return children_; }
    void add_child(std::shared_ptr<Device> child) { children_.push_back(std::move(child)); }

    const char *dev() const { return dev_.dev; }
    const DevInfo &dev_info() const { return dev_; }

    // At most 513 bytes (never a partial character), "/" written as ":".
    const char *hfs_name() const { return reinterpret_cast<const char *>(hfs_name_); }
    void set_hfs_name(const char *name);
    const char *device_name() const { return dev_.name; }
    // Formats into the 64-byte DevInfo name, "/" written as ":".
    void set_device_name(const char *format, ...) __attribute__((format(printf, 2, 3)));

    // A file's last path component; else the volume name, the device name,
    // the block form of the dev text, or the localised "Unnamed volume".
    std::string display_name() const;

    // This device or the first match among its children, depth first.
    Device *device_with_id(int32_t id);
    // A match: file equals path, or device name equals name and raw path
    // equals path.
    Device *device_with_name(const char *name, const char *path);

  private:
    std::string raw_path_;
    DevInfo dev_;
    std::string bus_, location_, virtual_path_, file_, serial_;
    int32_t block_size_ = 0;
    int32_t media_id_ = 0;
    int32_t match_state_ = 0;
    int32_t from_os_ = 0;
    int32_t fs_type_determined_ = 0;
    int32_t fs_type_assigned_ = 0;
    int32_t content_type_ = 0;
    uint8_t hfs_name_[kDeviceHfsNameSize];
    std::vector<std::shared_ptr<Device>> children_;
    RaidSet *raid_set_ = nullptr;  // not owned
};
