#pragma once
// The numbers by which every user of items names a property, and the types
// of the values the properties carry.
#include <boost/any.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace VX::FS {

enum class property_id : uint32_t {
  item_size = 0,
  item_name = 1,
  total_size = 2,
  is_directory = 3,
  is_file = 4,
  is_link = 5,
  is_char_device = 6,
  is_block_device = 7,
  is_pipe = 8,
  is_socket = 9,
  is_volume = 10,
  is_immutable = 11,
  is_system_immutable = 12,
  is_hidden = 13,
  is_extension_hidden = 14,
  is_excluded_from_backup = 15,
  creation_date = 16,
  content_access_date = 17,
  content_modification_date = 18,
  metadata_modification_date = 19,
  attribute_flags = 20,
  hardlink_count = 21,
  item_type = 22,
  parent_directory_path = 23,
  security_info = 24,
  volume_path = 25,
  volume_size = 26,
  volume_size_free = 27,
  volume_identifier = 28,
  volume_is_casesensitive = 29,
  volume_is_readonly = 30,
  is_package = 31,
  localized_name = 32,
  uniform_type_identifier = 33,
  localized_type_description = 34,
  is_mount_trigger = 35,
  null_property = 36,
};

constexpr uint32_t kPropertyCount = 37;

using PropertyRequest = std::unordered_set<property_id>;
using PropertyValues = std::unordered_map<property_id, boost::any>;

// Microseconds since 1970-01-01 00:00:00 UTC.
using Time = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

struct size_info {
  uint64_t size = 0;
  uint64_t blocks = 0;
  uint32_t blockSize = 0;
};

// The BSD file-flags word (UF_* and SF_* bits).
struct AttributeFlags {
  uint32_t flags = 0;
};

// BSD flag bits that have a Linux counterpart, and the hidden bit, which
// has none.
namespace bsd {
constexpr uint32_t UF_NODUMP = 0x1;
constexpr uint32_t UF_IMMUTABLE = 0x2;
constexpr uint32_t UF_APPEND = 0x4;
constexpr uint32_t UF_HIDDEN = 0x8000;
constexpr uint32_t SF_IMMUTABLE = 0x20000;
constexpr uint32_t SF_APPEND = 0x40000;
}  // namespace bsd

namespace detail {

class PlatformSecurityInformation {
 public:
  virtual ~PlatformSecurityInformation() = default;
};

// Stands for no security information; one shared instance.
class NullSecurityInformation final : public PlatformSecurityInformation {};

class PlatformVolumeIdentifier {
 public:
  virtual ~PlatformVolumeIdentifier() = default;
  virtual bool valid() const = 0;
  virtual bool equals(const PlatformVolumeIdentifier& other) const = 0;
};

class NullVolumeIdentifier final : public PlatformVolumeIdentifier {
 public:
  bool valid() const override { return false; }
  bool equals(const PlatformVolumeIdentifier&) const override { return false; }
};

}  // namespace detail

using SecurityInformation = std::shared_ptr<detail::PlatformSecurityInformation>;
using VolumeIdentifier = std::shared_ptr<detail::PlatformVolumeIdentifier>;

class POSIXSecurityInformation final : public detail::PlatformSecurityInformation {
 public:
  POSIXSecurityInformation(uint32_t uid, uint32_t gid, uint16_t mode) : uid(uid), gid(gid), mode(mode) {}
  uint32_t uid;
  uint32_t gid;
  uint16_t mode;  // permission, set-id and sticky bits
};

class POSIXVolumeIdentifier final : public detail::PlatformVolumeIdentifier {
 public:
  POSIXVolumeIdentifier(uint64_t fsid, int32_t device) : fsid(fsid), device(device) {}
  bool valid() const override { return fsid != 0 || device > 0; }
  bool equals(const detail::PlatformVolumeIdentifier& other) const override {
    auto* o = dynamic_cast<const POSIXVolumeIdentifier*>(&other);
    if (!o || !o->valid()) return false;
    if (fsid != 0 && o->fsid != 0) return fsid == o->fsid;
    return device == o->device;
  }
  uint64_t fsid;
  int32_t device;
};

// The shared instances that empty property values stand for.
const SecurityInformation& nullSecurityInformation();
const VolumeIdentifier& nullVolumeIdentifier();

}  // namespace VX::FS
