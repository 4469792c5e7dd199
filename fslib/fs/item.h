#pragma once
// File-system items: a handle shared by copies, over one back end that knows
// the item's path and reads and writes its numbered properties.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "engine/foundation/u8string/u8string.h"
#include "fslib/error/error.h"
#include "fslib/fs/properties.h"
#include "fslib/path/path.h"

namespace VX::FS {

// What getProperties and setProperties could not do, each id with its error
// (under "vx.fs.item.unset_pids").
using PropertyErrors = std::unordered_map<property_id, Error>;

namespace detail {

class Item {
 public:
  virtual ~Item() = default;
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

  // (st_dev, st_ino) of lstat, both 0 when that fails.
  virtual std::pair<int32_t, uint64_t> fileID() const = 0;
  // 0 when both denote the same file, else -1.
  virtual int compareFile(const Item& other) const = 0;
  virtual bool exists() const = 0;
  virtual boost::any getProperty(property_id id, std::shared_ptr<Error>* error) const;
  virtual PropertyValues getProperties(const PropertyRequest& request, std::shared_ptr<Error>* error) const;
  virtual bool setProperty(const boost::any& value, property_id id, std::shared_ptr<Error>* error);
  virtual bool setProperties(const PropertyValues& values, std::shared_ptr<Error>* error);
  // Values are never cached here: Linux calls answer each read afresh.
  virtual void clearCache() {}
  virtual void clearCache(property_id) {}
  virtual quorbit::u8string resolvePath() const;

  // Filled once, then never changed.
  const quorbit::u8string& path() const;
  bool resolveFlag() const { return resolve_; }

 protected:
  Item() = default;
  Item(quorbit::u8string path, bool resolve);

 private:
  mutable std::atomic<uint8_t> lock_{0};
  mutable std::atomic<bool> filled_{false};
  mutable quorbit::u8string path_;
  bool resolve_ = false;
};

class POSIX : public Item {
 public:
  // std::invalid_argument "path is empty." for an empty path.
  static std::shared_ptr<POSIX> create(const quorbit::u8string& path, bool resolve);

  std::pair<int32_t, uint64_t> fileID() const override;
  int compareFile(const Item& other) const override;
  bool exists() const override;

 protected:
  POSIX(quorbit::u8string path, bool resolve) : Item(std::move(path), resolve) {}
};

}  // namespace detail

class Item : public std::shared_ptr<detail::Item> {
 public:
  Item() = default;
  Item(std::shared_ptr<detail::Item> backEnd) : std::shared_ptr<detail::Item>(std::move(backEnd)) {}
  // Through the Linux back end; resolve makes the path real first.
  Item(const quorbit::u8string& path, bool resolve = false);

  // Refuse read-only ids with "Property is readonly: <id>".
  bool setProperty(const boost::any& value, property_id id, std::shared_ptr<Error>* error = nullptr) const;
  bool setProperties(const PropertyValues& values, std::shared_ptr<Error>* error = nullptr) const;

  // The same handle when made with resolving, else a new resolved item.
  static Item resolved(const Item& item);
};

// The end marker of walks: one empty handle for the process.
const Item& nullItem();

// A typed read: P's value of item's property (its empty form on failure).
template <class P>
typename P::value_type readValue(const Item& item, std::shared_ptr<Error>* error = nullptr) {
  return P::shared().value(item->getProperty(P::id, error));
}

// Ids whose bits another property writes: attribute_flags covers
// is_immutable, is_system_immutable and is_hidden.
const std::unordered_map<property_id, PropertyRequest>& coveredProperties();
const PropertyRequest& emptyRequest();
const PropertyValues& emptyValues();

std::invalid_argument propertyReadOnlyError(property_id id);

// A path from the bytes the system gave: checked as UTF-8, kept byte for
// byte (Linux compares names as bytes, so a name made NFC would be another
// name). Nothing for bytes that are not UTF-8.
std::optional<quorbit::u8string> pathFromBytes(std::string_view bytes);
// Appends a component as appendPathComponent does, byte for byte.
void appendRawComponent(quorbit::u8string& path, const quorbit::u8string& component);

Item parentItem(const quorbit::u8string& path);
quorbit::u8string resolveRealPath(const quorbit::u8string& path);
bool isRootPath(const quorbit::u8string& path, PathStyle style = PathStyle::Default);
void removeLastPathComponent(quorbit::u8string& path, PathStyle style = PathStyle::Default);
// True when item lies below folder on the same volume.
bool isInsideFolder(const Item& item, const Item& folder);
bool isVolumeOrMountTrigger(const Item& item);

}  // namespace VX::FS
