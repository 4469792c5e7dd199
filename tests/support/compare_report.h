// Reading back the report of an equivalence comparison of two scans.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace sktest {

// The paths listed under the report's two "with no equivalent in" headings,
// each side sorted.
inline std::pair<std::vector<std::string>, std::vector<std::string>> unmatched_paths(
    const std::string &text) {
    std::vector<std::string> sides[2];
    size_t at = 0;
    for (auto &side : sides) {
        at = text.find("with no equivalent in", at);
        if (at == std::string::npos) break;
        at = text.find(":\n\n", at);
        if (at == std::string::npos) break;
        at += 3;
        for (size_t end; (end = text.find('\n', at)) != std::string::npos && end > at; at = end + 1)
            side.push_back(text.substr(at, end - at));
        std::sort(side.begin(), side.end());
    }
    return {sides[0], sides[1]};
}

}  // namespace sktest
