/*
 * Matches items against path patterns and decides whether a list holds a match, testing long lists
 * in parallel. The tasks share one atomic flag that lets those not yet started skip their chunk,
 * and the caller tests the remainder itself.
 */
#include "fslib/backup/predicate.h"

#include <atomic>

#include "fslib/queue/queue.h"
#include "fslib/regex/regex.h"

namespace VX {

namespace {

class FSItemRegex final : public Predicate<VX::FS::Item> {
 public:
  explicit FSItemRegex(const quorbit::u8string& pattern) : re_(pattern, quorbit::regex_path_options) {}
  bool test(const VX::FS::Item& item) const override {
    if (!item) return false;
    const quorbit::u8string& path = item->path();
    return !path.empty() && quorbit::regex_search(path, re_, 0);
  }

 private:
  quorbit::regex re_;
};

// Null entries are skipped, and an empty range gives false.
bool anyInRange(const ItemPredicates& list, size_t from, size_t to, const VX::FS::Item& item) {
  for (size_t i = from; i < to; ++i)
    if (list[i] && list[i]->test(item)) return true;
  return false;
}

}  // namespace

ItemPredicate makePathPattern(const quorbit::u8string& pattern) { return std::make_shared<FSItemRegex>(pattern); }

bool pattern_match_concurrent(const ItemPredicates& list, const VX::FS::Item& item) {
  const size_t n = list.size();
  const size_t h = VX::async::hardware_concurrency();
  if (n < 64 || h < 2) return anyInRange(list, 0, n, item);
  // With 100 predicates and 8 cores a chunk is 12 and there are 8 tasks, which cover 0 to 95; the
  // final anyInRange tests 96 to 99.
  const size_t chunk = std::max<size_t>(n / h, 2);
  const size_t tasks = std::min(n / chunk, h);
  std::atomic<bool> found{false};
  VX::async::apply(
      tasks, VX::async::global_queue(0),
      [&](size_t t) {
        if (found.load(std::memory_order_acquire)) return;
        if (anyInRange(list, t * chunk, t * chunk + chunk, item)) found.store(true, std::memory_order_release);
      },
      true);
  if (found.load(std::memory_order_acquire)) return true;
  return anyInRange(list, tasks * chunk, n, item);
}

}  // namespace VX
