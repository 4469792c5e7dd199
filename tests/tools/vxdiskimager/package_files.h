// Image packages made apart from the imager: Python's zipfile module writes
// archives with the entry names, order and compression a test asks for.
#pragma once

#include "tests/support/loop_device.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace sktest {

struct ZipEntry {
    std::string name;
    std::string source;   // file whose bytes the entry holds
    bool stored = false;  // else deflated
};

inline bool make_zip(const std::string &zip, const std::vector<ZipEntry> &entries) {
    std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n";
    std::vector<std::string> argv{"python3", "-c", "", zip};
    for (size_t i = 0; i < entries.size(); ++i) {
        script += "z.write(sys.argv[" + std::to_string(2 + 2 * i) + "], sys.argv[" +
                  std::to_string(3 + 2 * i) + "], zipfile." +
                  (entries[i].stored ? "ZIP_STORED" : "ZIP_DEFLATED") + ")\n";
        argv.push_back(entries[i].source);
        argv.push_back(entries[i].name);
    }
    script += "z.close()\n";
    argv[2] = script;
    return run(argv) == 0;
}

// The entry names of an archive in their order, as unzip lists them.
inline std::vector<std::string> zip_names(const std::string &zip) {
    std::vector<std::string> names;
    std::string out = run_output("unzip -Z1 '" + zip + "' 2>/dev/null");
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        names.push_back(out.substr(start, nl - start));
    return names;
}

inline std::string zip_entry(const std::string &zip, const std::string &name) {
    return run_output("unzip -p '" + zip + "' '" + name + "' 2>/dev/null");
}

inline bool write_text(const std::string &path, const std::string &text, int mode = 0644) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = text.empty() || fwrite(text.data(), 1, text.size(), f) == text.size();
    if (fclose(f) != 0 || !written) return false;
    return chmod(path.c_str(), mode_t(mode)) == 0;
}

inline std::string md5_of(const std::string &path) {
    std::string out = run_output("md5sum '" + path + "'");
    return out.substr(0, out.find(' '));
}

}  // namespace sktest
