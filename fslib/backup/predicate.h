#pragma once
// Tests on items: path patterns and function filters, and the test of a
// whole list that backup sets run for every entry.
#include <functional>
#include <memory>
#include <vector>

#include "fslib/fs/item.h"

namespace VX {

template <class T>
class Predicate {
 public:
  virtual ~Predicate() = default;
  virtual bool test(const T& value) const = 0;
};

template <class T>
class Filter : public Predicate<T> {
 public:
  using Function = std::function<bool(const T&)>;
  explicit Filter(Function fn) : fn_(std::move(fn)) {}
  // Whatever the function throws (an empty one included) is logged and
  // counts as no match.
  bool test(const T& value) const override {
    try {
      if (!fn_) throw std::bad_function_call();
      return fn_(value);
    } catch (const std::exception& e) {
      logException(e, 1251);
    } catch (...) {
      logUnknownException(1251);
    }
    return false;
  }

 private:
  Function fn_;
};

using ItemPredicate = std::shared_ptr<Predicate<VX::FS::Item>>;
using ItemPredicates = std::vector<ItemPredicate>;

// A predicate that matches where the path pattern is found anywhere in the
// item's full path (ignoring case). Throws quorbit::regex_error.
ItemPredicate makePathPattern(const quorbit::u8string& pattern);

// Whether any predicate of list matches item. Long lists are split into
// chunks tested on the "_normal" queue; the answer equals the sequential one.
bool pattern_match_concurrent(const ItemPredicates& list, const VX::FS::Item& item);

}  // namespace VX
