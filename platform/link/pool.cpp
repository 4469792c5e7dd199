#include "platform/link/value.h"

#include <bit>
#include <mutex>
#include <vector>

namespace sklink::pool {

namespace {

// Blocks of 64 KiB up to 64 MiB, by powers of two; a few of each are kept.
constexpr size_t kSmallest = 64u << 10;
constexpr int kClasses = 11;  // 64 KiB .. 64 MiB
constexpr size_t kKeepPerClass = 4;
constexpr size_t kKeepTotal = 64u << 20;

struct Pool {
    std::mutex m;
    std::vector<void *> free[kClasses];
    size_t kept = 0;
};

Pool &the_pool() {
    static Pool *p = new Pool;  // never destroyed: values may be freed during exit
    return *p;
}

// The class of a size, or -1 for one the pool does not keep.
int class_of(size_t n) {
    if (n < kSmallest) return -1;
    const int c = std::bit_width(std::bit_ceil(n) - 1) - std::bit_width(kSmallest - 1);
    return c < kClasses ? c : -1;
}

size_t class_size(int c) {
    return kSmallest << c;
}

}  // namespace

void *take(size_t n) {
    const int c = class_of(n);
    if (c < 0) return ::operator new(n);
    Pool &p = the_pool();
    {
        std::lock_guard lock(p.m);
        if (!p.free[c].empty()) {
            void *b = p.free[c].back();
            p.free[c].pop_back();
            p.kept -= class_size(c);
            return b;
        }
    }
    return ::operator new(class_size(c));
}

void give(void *b, size_t n) noexcept {
    if (!b) return;
    const int c = class_of(n);
    if (c >= 0) {
        Pool &p = the_pool();
        std::lock_guard lock(p.m);
        if (p.free[c].size() < kKeepPerClass && p.kept + class_size(c) <= kKeepTotal) {
            try {
                p.free[c].push_back(b);
                p.kept += class_size(c);
                return;
            } catch (...) {
            }
        }
    }
    ::operator delete(b);
}

}  // namespace sklink::pool
