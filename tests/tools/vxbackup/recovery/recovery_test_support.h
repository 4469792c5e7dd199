// Small helpers shared by the recovery tests: trees of files and lines.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace rectest {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

inline void write(const fs::path &p, const std::string &text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Entries ending in "/" are folders, the others files holding "x".
inline void makeTree(const fs::path &root, const Lines &entries) {
    for (const std::string &e : entries) {
        if (!e.empty() && e.back() == '/')
            fs::create_directories(root / e);
        else
            write(root / e, "x");
    }
}

inline Lines splitLines(const std::string &text) {
    Lines out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace rectest
