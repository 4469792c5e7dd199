#include "fslib/notify/notification_center.h"

#include <atomic>
#include <cerrno>
#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "fslib/error/exception_log.h"

namespace VX {

namespace {
const char kEmptyObserver[] = "NotificationCenter cannot add an empty observer.";
const char kEmptyPost[] = "NotificationCenter cannot post an empty notification.";

void check(int rc, const char* what) {
  if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}
}  // namespace

NotificationCenter::ObserverToken::ObserverToken(std::weak_ptr<NotificationCenter> center, std::string name,
                                                 uint64_t id)
    : center_(std::move(center)), name_(std::move(name)), id_(id) {}

NotificationCenter::ObserverToken::ObserverToken(ObserverToken&& other) noexcept
    : center_(std::move(other.center_)), name_(std::move(other.name_)), id_(other.id_) {
  other.id_ = 0;
}

NotificationCenter::ObserverToken& NotificationCenter::ObserverToken::operator=(ObserverToken&& other) noexcept {
  if (this != &other) {
    remove();
    center_ = std::move(other.center_);
    name_ = std::move(other.name_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

NotificationCenter::ObserverToken::~ObserverToken() { remove(); }

void NotificationCenter::ObserverToken::remove() {
  if (id_ != 0 && !name_.empty()) {
    if (auto center = center_.lock()) {
      runReporting(22, [&] { center->removeObserver(name_, id_); });
    }
  }
  id_ = 0;
  center_.reset();
  name_.clear();
}

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::NotificationCenter() {
  check(pthread_rwlock_init(&lock_, nullptr), "failed to create shared mutex");
  observers_.max_load_factor(1.0f);
}

NotificationCenter::~NotificationCenter() {
  // Tokens that end from now on find the centre gone and leave the map alone.
  release_self();
  auto observers = std::move(observers_);
  observers.clear();
  pthread_rwlock_destroy(&lock_);
}

void NotificationCenter::lockWrite() { check(pthread_rwlock_wrlock(&lock_), "failed to lock shared mutex"); }
void NotificationCenter::lockRead() { check(pthread_rwlock_rdlock(&lock_), "failed to lock shared mutex"); }
void NotificationCenter::unlock() { check(pthread_rwlock_unlock(&lock_), "failed to unlock shared mutex"); }

NotificationCenter::ObserverToken NotificationCenter::observe(const std::string& name, Observer fn) {
  if (name.empty() || !fn) throw std::invalid_argument(kEmptyObserver);
  lockWrite();
  uint64_t id = 0;
  try {
    auto& list = observers_[name];
    id = ++lastId_;
    list.push_back(Entry{id, std::move(fn)});
  } catch (...) {
    unlock();
    throw;
  }
  ObserverToken token(weak_from_this(), name, id);
  unlock();
  return token;
}

NotificationCenter::ObserverToken NotificationCenter::observe(const std::string& name,
                                                              std::function<void(const boost::any&)> fn) {
  if (!fn) throw std::invalid_argument(kEmptyObserver);
  return observe(name, Observer([fn = std::move(fn)](const std::string&, const boost::any& payload) { fn(payload); }));
}

namespace {
// Shared by every copy of a once-only observer: the first call wins.
struct OnceState {
  std::atomic<bool> fired{false};
  std::function<void(const boost::any&)> fn;
  std::mutex mutex;  // held until the registration is stored
  NotificationCenter::ObserverToken token;
};
}  // namespace

void NotificationCenter::observeOnce(const std::string& name, std::function<void(const boost::any&)> fn) {
  if (name.empty() || !fn) throw std::invalid_argument(kEmptyObserver);
  auto state = std::make_shared<OnceState>();
  state->fn = std::move(fn);
  std::lock_guard<std::mutex> guard(state->mutex);
  state->token = observe(name, Observer([state](const std::string&, const boost::any& payload) {
    if (state->fired.exchange(true)) return;
    NotificationCenter::ObserverToken registration;
    {
      std::lock_guard<std::mutex> stored(state->mutex);
      registration = std::move(state->token);
    }
    registration = NotificationCenter::ObserverToken();  // removes the observer
    state->fn(payload);
  }));
}

void NotificationCenter::observeOnce(const std::string& name, std::function<void()> fn) {
  if (!fn) throw std::invalid_argument(kEmptyObserver);
  observeOnce(name, std::function<void(const boost::any&)>([fn = std::move(fn)](const boost::any&) { fn(); }));
}

void NotificationCenter::removeObserver(const std::string& name, uint64_t id) {
  lockWrite();
  auto found = observers_.find(name);
  if (found != observers_.end()) {
    auto& list = found->second;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->id == id) {
        list.erase(it);
        break;
      }
    }
    if (list.empty()) observers_.erase(found);
  }
  unlock();
}

void NotificationCenter::post(const std::string& name, const boost::any& payload) {
  if (name.empty()) throw std::invalid_argument(kEmptyPost);
  std::vector<Entry> calls;
  lockRead();
  try {
    auto found = observers_.find(name);
    if (found != observers_.end()) calls = found->second;
  } catch (...) {
    unlock();
    throw;
  }
  unlock();
  for (const auto& entry : calls) runReporting(119, [&] { entry.fn(name, payload); });
}

void NotificationCenter::notify(VX::async::queue& q, const std::string& name, boost::any payload, bool wait) const {
  auto* self = const_cast<NotificationCenter*>(this);
  std::packaged_task<void()> task([self, name, payload = std::move(payload)] { self->post(name, payload); });
  std::future<void> done = task.get_future();
  q.submit(std::move(task));
  if (wait) done.get();
}

}  // namespace VX
