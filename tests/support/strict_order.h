// Checks that a three-way comparison is a strict weak order over a set of
// values, the way std::sort and a sorted merge need it: every pair and every
// triple is tried, so a table of edge cases is checked exhaustively.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sktest {

// "" when cmp (negative, 0, positive) is irreflexive, asymmetric and
// transitive in both its order and its equivalence over values; otherwise the
// first broken rule with the indices of the values that break it.
template <class T, class Cmp>
std::string strict_weak_order_fault(const std::vector<T> &values, Cmp cmp) {
    const size_t n = values.size();
    auto sign = [&](size_t i, size_t j) {
        const int r = cmp(values[i], values[j]);
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    };
    auto at = [](const char *rule, size_t i, size_t j, size_t k = size_t(-1)) {
        std::string s = std::string(rule) + " at " + std::to_string(i) + ", " + std::to_string(j);
        if (k != size_t(-1)) s += ", " + std::to_string(k);
        return s;
    };
    for (size_t i = 0; i < n; ++i)
        if (sign(i, i) != 0) return at("irreflexivity", i, i);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            if (sign(i, j) != -sign(j, i)) return at("asymmetry", i, j);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            for (size_t k = 0; k < n; ++k) {
                const int ij = sign(i, j), jk = sign(j, k), ik = sign(i, k);
                if (ij < 0 && jk < 0 && ik >= 0) return at("transitivity", i, j, k);
                if (ij == 0 && jk == 0 && ik != 0)
                    return at("transitivity of equivalence", i, j, k);
            }
    return "";
}

}  // namespace sktest
