#pragma once
// Events by name. Observers run synchronously on the posting thread, or on
// a task queue through notify(). One centre per process.
#include <pthread.h>

#include <boost/any.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fslib/notify/enable_weak_from_this.h"
#include "fslib/queue/queue.h"

namespace VX {

class NotificationCenter : public detail::enable_weak_from_this<NotificationCenter> {
 public:
  using Observer = std::function<void(const std::string&, const boost::any&)>;

  // Keeps its observer registered; ending it removes the observer.
  class ObserverToken {
   public:
    ObserverToken() = default;
    ObserverToken(ObserverToken&& other) noexcept;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;
    ~ObserverToken();
    // 0 when the token holds no registration.
    uint64_t id() const { return id_; }

   private:
    friend class NotificationCenter;
    ObserverToken(std::weak_ptr<NotificationCenter> center, std::string name, uint64_t id);
    void remove();

    std::weak_ptr<NotificationCenter> center_;
    std::string name_;
    uint64_t id_ = 0;
  };

  static NotificationCenter& defaultCenter();
  virtual ~NotificationCenter();

  // Throw std::invalid_argument for an empty name or function.
  [[nodiscard]] ObserverToken observe(const std::string& name, Observer fn);
  [[nodiscard]] ObserverToken observe(const std::string& name, std::function<void(const boost::any&)> fn);
  // Runs fn at the next post of name only; the centre keeps the registration.
  void observeOnce(const std::string& name, std::function<void(const boost::any&)> fn);
  void observeOnce(const std::string& name, std::function<void()> fn);

  // Calls every observer of name in registration order. Throws
  // std::invalid_argument for an empty name.
  virtual void post(const std::string& name, const boost::any& payload);
  // Posts from a task on q; with wait, returns after the post has run and
  // rethrows what it threw.
  void notify(VX::async::queue& q, const std::string& name, boost::any payload, bool wait) const;

 protected:
  NotificationCenter();

 private:
  struct Entry {
    uint64_t id;
    Observer fn;
  };
  void lockWrite();
  void lockRead();
  void unlock();
  void removeObserver(const std::string& name, uint64_t id);

  pthread_rwlock_t lock_;
  uint64_t lastId_ = 0;
  std::unordered_map<std::string, std::vector<Entry>> observers_;
};

}  // namespace VX
