#pragma once
// The property catalogue: one stateless object per property number, each
// reading and writing its property with Linux calls on a path.
#include <boost/any.hpp>
#include <memory>

#include "engine/foundation/u8string/u8string.h"
#include "fslib/error/error.h"
#include "fslib/fs/property_types.h"

namespace VX::FS {

struct property_descriptor {
  uint32_t id;
  // Several properties set together go in descending order of this key,
  // compared as signed numbers.
  int32_t order;
  uint8_t readOnly;
  uint8_t secondFlag;  // carried as tabled; nothing reads it
};

namespace detail {

// What every property answers, whatever its value type.
class property_base {
 public:
  virtual ~property_base() = default;
  // Empty on failure; the reason goes to error when given.
  virtual boost::any posixGet(const quorbit::u8string& path, std::shared_ptr<Error>* error) const = 0;
  // A failure shows only in error.
  virtual void posixSet(const quorbit::u8string& path, const boost::any& value,
                        std::shared_ptr<Error>* error) const = 0;
  virtual const property_descriptor& descriptor() const = 0;
};

template <class T>
T emptyValue() {
  return T{};
}
template <>
inline SecurityInformation emptyValue<SecurityInformation>() {
  return nullSecurityInformation();
}
template <>
inline VolumeIdentifier emptyValue<VolumeIdentifier>() {
  return nullVolumeIdentifier();
}

template <class T>
class property : public property_base {
 public:
  using value_type = T;
  // T's empty form for an empty value; boost::bad_any_cast for another type.
  virtual T value(const boost::any& v) const { return v.empty() ? emptyValue<T>() : boost::any_cast<T>(v); }
  virtual boost::any make(const T& v) const { return boost::any(v); }
};

boost::any posixGet(property_id id, const quorbit::u8string& path, std::shared_ptr<Error>* error);
void posixSet(property_id id, const quorbit::u8string& path, const boost::any& value, std::shared_ptr<Error>* error);
const property_descriptor& descriptorOf(property_id id);

template <property_id Id, class T>
class catalogued final : public property<T> {
 public:
  static constexpr property_id id = Id;
  static const catalogued& shared() {
    static const catalogued p;
    return p;
  }
  boost::any posixGet(const quorbit::u8string& path, std::shared_ptr<Error>* error) const override {
    return detail::posixGet(Id, path, error);
  }
  void posixSet(const quorbit::u8string& path, const boost::any& value,
                std::shared_ptr<Error>* error) const override {
    detail::posixSet(Id, path, value, error);
  }
  const property_descriptor& descriptor() const override { return descriptorOf(Id); }
};

}  // namespace detail

using item_size = detail::catalogued<property_id::item_size, size_info>;
using item_name = detail::catalogued<property_id::item_name, quorbit::u8string>;
using total_size = detail::catalogued<property_id::total_size, unsigned long long>;
using is_directory = detail::catalogued<property_id::is_directory, bool>;
using is_file = detail::catalogued<property_id::is_file, bool>;
using is_link = detail::catalogued<property_id::is_link, bool>;
using is_char_device = detail::catalogued<property_id::is_char_device, bool>;
using is_block_device = detail::catalogued<property_id::is_block_device, bool>;
using is_pipe = detail::catalogued<property_id::is_pipe, bool>;
using is_socket = detail::catalogued<property_id::is_socket, bool>;
using is_volume = detail::catalogued<property_id::is_volume, bool>;
using is_immutable = detail::catalogued<property_id::is_immutable, bool>;
using is_system_immutable = detail::catalogued<property_id::is_system_immutable, bool>;
using is_hidden = detail::catalogued<property_id::is_hidden, bool>;
using is_extension_hidden = detail::catalogued<property_id::is_extension_hidden, bool>;
using is_excluded_from_backup = detail::catalogued<property_id::is_excluded_from_backup, bool>;
using creation_date = detail::catalogued<property_id::creation_date, Time>;
using content_access_date = detail::catalogued<property_id::content_access_date, Time>;
using content_modification_date = detail::catalogued<property_id::content_modification_date, Time>;
using metadata_modification_date = detail::catalogued<property_id::metadata_modification_date, Time>;
using attribute_flags = detail::catalogued<property_id::attribute_flags, AttributeFlags>;
using hardlink_count = detail::catalogued<property_id::hardlink_count, unsigned long long>;
using item_type = detail::catalogued<property_id::item_type, property_id>;
using parent_directory_path = detail::catalogued<property_id::parent_directory_path, quorbit::u8string>;
using security_info = detail::catalogued<property_id::security_info, SecurityInformation>;
using volume_path = detail::catalogued<property_id::volume_path, quorbit::u8string>;
using volume_size = detail::catalogued<property_id::volume_size, size_info>;
using volume_size_free = detail::catalogued<property_id::volume_size_free, size_info>;
using volume_identifier = detail::catalogued<property_id::volume_identifier, VolumeIdentifier>;
using volume_is_casesensitive = detail::catalogued<property_id::volume_is_casesensitive, bool>;
using volume_is_readonly = detail::catalogued<property_id::volume_is_readonly, bool>;
using is_package = detail::catalogued<property_id::is_package, bool>;
using localized_name = detail::catalogued<property_id::localized_name, quorbit::u8string>;
using uniform_type_identifier = detail::catalogued<property_id::uniform_type_identifier, quorbit::u8string>;
using localized_type_description = detail::catalogued<property_id::localized_type_description, quorbit::u8string>;
using is_mount_trigger = detail::catalogued<property_id::is_mount_trigger, bool>;
using null_property = detail::catalogued<property_id::null_property, void*>;

// The object of a property number; null_property for every number above 35.
const detail::property_base& property(property_id id);

// The shared "Property is not implemented." (VX::FS, -2) and "Property value
// was empty, or conversion resulted in an empty value." (VX::FS, -3).
// Never changed: whoever attaches user info does so to a copy.
const std::shared_ptr<Error>& notImplementedError();
const std::shared_ptr<Error>& emptyValueError();
const std::shared_ptr<Error>& unknownError();
const std::shared_ptr<Error>& predicateDeniedError();
bool isSharedError(const std::shared_ptr<Error>& e);
std::shared_ptr<Error> copyOf(const std::shared_ptr<Error>& e);

// The sub-error that names an item: VX::FS, message = path, code -999998.
Error pathError(const quorbit::u8string& path);

}  // namespace VX::FS
