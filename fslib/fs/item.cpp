/*
 * Implements the item handle and the back end it shares. The handle's setters forward to the back
 * end and clear its cache once something was written; the back end looks each numbered property
 * up, reads or writes it by path, and gathers failures by id into a single error. Identity and
 * existence come from lstat, so a link stands for itself. File-system failures travel through the
 * optional error pointer, while an empty path, an id out of range or a write to a read-only
 * property throws.
 */
#include "fslib/fs/item.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace VX::FS {

using quorbit::u8string;

namespace {

// The error handed back for a failure on the item at path: shared errors
// are never changed, so their path goes onto a copy.
std::shared_ptr<Error> naming(std::shared_ptr<Error> e, const u8string& path) {
  if (!e) return e;
  if (isSharedError(e)) e = copyOf(e);
  e->addCause(pathError(path));
  return e;
}

std::shared_ptr<Error> missingItemError(const u8string& path) {
  auto e = Error::fromErrno(ENOENT);
  e->addCause(pathError(path));
  return e;
}

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

}  // namespace

namespace detail {

// An empty path leaves filled_ false, which makes the first path() call ask resolvePath().
Item::Item(u8string path, bool resolve) : path_(std::move(path)), resolve_(resolve) {
  filled_.store(!path_.empty(), std::memory_order_release);
}

// The acquire load pairs with the release store below, so a reader that sees filled_ also sees the
// finished path_ and needs no lock. The returned reference stays good because path_ is not changed
// after that.
const u8string& Item::path() const {
  if (filled_.load(std::memory_order_acquire)) return path_;
  // Runs before the lock is taken, so an exception cannot leave it held. Several threads may
  // resolve at once; the first to store wins and the others drop their result.
  u8string resolved = resolvePath();
  while (lock_.exchange(1, std::memory_order_acquire) != 0) pause();
  if (!filled_.load(std::memory_order_relaxed) && !resolved.empty()) {
    path_ = std::move(resolved);
    filled_.store(true, std::memory_order_release);
  }
  lock_.store(0, std::memory_order_release);
  return path_;
}

u8string Item::resolvePath() const { throw std::runtime_error("FS::Item empty path!"); }

boost::any Item::getProperty(property_id id, std::shared_ptr<Error>* error) const {
  // Checked before the lookup; kPropertyCount itself is already out of range.
  if (static_cast<uint32_t>(id) >= kPropertyCount) throw std::out_of_range("unordered_map::at: key not found");
  return FS::property(id).posixGet(path(), error);
}

PropertyValues Item::getProperties(const PropertyRequest& request, std::shared_ptr<Error>* error) const {
  PropertyValues result;
  result.max_load_factor(1.0f);
  if (!exists()) {
    if (error) *error = missingItemError(path());
    return result;
  }
  PropertyErrors failed;
  failed.max_load_factor(1.0f);
  for (property_id id : request) {
    std::shared_ptr<Error> local;
    boost::any v = getProperty(id, &local);
    if (!v.empty())
      result.emplace(id, std::move(v));
    else if (local)
      failed.emplace(id, *local);
  }
  // An id may yield neither value nor error, so the sizes are compared instead of testing failed.
  // With 3 ids asked, 2 values read and the third silent, the caller gets the 2 values and an
  // error without a list.
  if (error && result.size() < request.size()) {
    auto e = copyOf(notImplementedError());
    if (!failed.empty()) {
      e->addUserInfo(ErrorKey::unsetPids(), boost::any(std::move(failed)));
      e->addCause(pathError(path()));
    }
    *error = e;
  }
  return result;
}

bool Item::setProperty(const boost::any& value, property_id id, std::shared_ptr<Error>* error) {
  if (value.empty()) {
    if (error) *error = naming(emptyValueError(), path());
    return false;
  }
  std::shared_ptr<Error> local;
  FS::property(id).posixSet(path(), value, &local);
  if (error && local) *error = naming(local, path());
  // Code -2 counts as done: the result is true even though the error is handed back.
  return !local || local->code() == -2;
}

bool Item::setProperties(const PropertyValues& values, std::shared_ptr<Error>* error) {
  if (!exists()) {
    if (error) *error = missingItemError(path());
    return false;
  }
  std::vector<property_id> order;
  order.reserve(values.size());
  // Collects ids that another given property writes. With attribute_flags and is_hidden both in
  // values, is_hidden is skipped without an error and the flag word decides.
  PropertyRequest covered;
  const auto& covers = coveredProperties();
  for (const auto& [id, value] : values) {
    order.push_back(id);
    auto found = covers.find(id);
    if (found != covers.end()) covered.insert(found->second.begin(), found->second.end());
  }
  // Highest order first, because the map gives no dependable sequence. Ids of equal order may come
  // in either sequence.
  std::sort(order.begin(), order.end(), [](property_id a, property_id b) {
    return FS::property(a).descriptor().order > FS::property(b).descriptor().order;
  });
  PropertyErrors failed;
  failed.max_load_factor(1.0f);
  bool ok = true;
  for (property_id id : order) {
    // Tested before the covered check, so a read-only id throws even when it would be skipped.
    // Properties sorted ahead of it have been written by then.
    if (FS::property(id).descriptor().readOnly) throw propertyReadOnlyError(id);
    if (covered.count(id)) continue;
    std::shared_ptr<Error> local;
    const bool done = setProperty(values.at(id), id, &local);
    if (local) failed.emplace(id, *local);
    // A -2 is listed in failed but leaves ok true, so error can be filled on a true result.
    if (!done && (!local || local->code() != -2)) ok = false;
  }
  if (error && !failed.empty()) {
    auto e = Error::make(ErrorDomain::fs(), -2, localizedMessage("One or more property changes failed."));
    e->addUserInfo(ErrorKey::unsetPids(), boost::any(std::move(failed)));
    e->addCause(pathError(path()));
    *error = e;
  }
  return ok;
}

std::shared_ptr<POSIX> POSIX::create(const u8string& path, bool resolve) {
  if (path.empty()) throw std::invalid_argument("path is empty.");
  u8string p = resolve ? resolveRealPath(path) : path;
  // The constructor is protected, which rules out make_shared. The flag is kept so that
  // Item::resolved() can reuse the handle.
  return std::shared_ptr<POSIX>(new POSIX(std::move(p), resolve));
}

std::pair<int32_t, uint64_t> POSIX::fileID() const {
  struct stat st;
  if (lstat(path().c_str(), &st) != 0) return {0, 0};
  return {static_cast<int32_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

int POSIX::compareFile(const Item& other) const {
  struct stat a, b;
  // Device 0 marks an item that lstat could not reach. Two such items are then the same only if
  // their path texts are equal.
  if (lstat(path().c_str(), &a) != 0) a.st_dev = 0;
  if (a.st_dev != 0) {
    if (lstat(other.path().c_str(), &b) != 0) return -1;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino ? 0 : -1;
  }
  return path().compare(other.path(), 0) == 0 ? 0 : -1;
}

bool POSIX::exists() const {
  struct stat st;
  return lstat(path().c_str(), &st) == 0;
}

}  // namespace detail

Item::Item(const u8string& path, bool resolve) : std::shared_ptr<detail::Item>(detail::POSIX::create(path, resolve)) {}

bool Item::setProperty(const boost::any& value, property_id id, std::shared_ptr<Error>* error) const {
  // Thrown before the back end is touched.
  if (property(id).descriptor().readOnly) throw propertyReadOnlyError(id);
  if (!get()->setProperty(value, id, error)) return false;
  get()->clearCache();
  return true;
}

bool Item::setProperties(const PropertyValues& values, std::shared_ptr<Error>* error) const {
  // Collected even when the caller passes no error, because the cache decision below needs the
  // list.
  std::shared_ptr<Error> local;
  if (get()->setProperties(values, &local)) {
    get()->clearCache();
    return true;
  }
  if (error) *error = local;
  if (local) {
    if (const boost::any* unset = local->userInfoValue(ErrorKey::unsetPids())) {
      // The type must stay the one the back end stores, or any_cast throws.
      const auto& failed = boost::any_cast<const PropertyErrors&>(*unset);
      // If all 3 of 3 values failed nothing was written and the cache still holds; with 1 of 3
      // failed, the other two may have changed it.
      if (failed.size() != values.size()) get()->clearCache();
    }
  }
  return false;
}

Item Item::resolved(const Item& item) {
  if (item->resolveFlag()) return item;
  return Item(item->path(), true);
}

const Item& nullItem() {
  static const Item empty;
  return empty;
}

const std::unordered_map<property_id, PropertyRequest>& coveredProperties() {
  static const std::unordered_map<property_id, PropertyRequest> table = [] {
    std::unordered_map<property_id, PropertyRequest> t;
    t.max_load_factor(1.0f);
    // setProperties skips these ids whenever attribute_flags is given, so list only bits which
    // that property writes itself.
    t[property_id::attribute_flags] = {property_id::is_immutable, property_id::is_system_immutable,
                                       property_id::is_hidden};
    return t;
  }();
  return table;
}

const PropertyRequest& emptyRequest() {
  static const PropertyRequest empty;
  return empty;
}

const PropertyValues& emptyValues() {
  static const PropertyValues empty;
  return empty;
}

std::invalid_argument propertyReadOnlyError(property_id id) {
  return std::invalid_argument("Property is readonly: " + std::to_string(static_cast<uint32_t>(id)));
}

}  // namespace VX::FS
