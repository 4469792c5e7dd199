#pragma once
// Weak references to an object that is not owned by a shared_ptr: the object
// holds a non-owning shared_ptr to itself and drops it when it ends, after
// which every weak reference has expired.
#include <memory>

namespace VX::detail {

template <class T>
class enable_weak_from_this {
 public:
  std::weak_ptr<T> weak_from_this() const {
    return std::shared_ptr<T>(self_, const_cast<T*>(static_cast<const T*>(this)));
  }

 protected:
  // The reference counts the base alone: the object is not complete yet.
  enable_weak_from_this() : self_(static_cast<void*>(this), [](void*) {}) {}
  enable_weak_from_this(const enable_weak_from_this&) = delete;
  enable_weak_from_this& operator=(const enable_weak_from_this&) = delete;
  ~enable_weak_from_this() = default;
  void release_self() { self_.reset(); }

 private:
  std::shared_ptr<void> self_;
};

}  // namespace VX::detail
