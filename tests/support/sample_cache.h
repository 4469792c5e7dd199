// Sample files made by real tools in a folder of their own, each made once
// per test program (a tool that failed is not run again either).
#pragma once

#include "tests/support/bytes.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_files.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sktest {

class SampleCache {
  public:
    explicit SampleCache(const char *prefix) : dir_(prefix) {}

    const std::filesystem::path &dir() const { return dir_.path(); }

    // The sample kept under key; maker makes it the first time and answers
    // its path, or an empty one when it could not.
    std::filesystem::path once(const std::string &key,
                               const std::function<std::filesystem::path()> &maker) {
        if (auto it = made_.find(key); it != made_.end()) return it->second;
        return made_[key] = maker();
    }

    // Runs argv with "@OUT" replaced by out: out when the tool succeeded and
    // wrote it, else an empty path.
    static std::filesystem::path run_tool(const std::filesystem::path &out,
                                          std::vector<std::string> argv, int seconds) {
        for (std::string &a : argv)
            if (auto at = a.find("@OUT"); at != std::string::npos) a.replace(at, 4, out.string());
        const bool ok = run_program(argv, seconds).status == 0 && std::filesystem::exists(out);
        return ok ? out : std::filesystem::path();
    }

    // The sample of that name in the folder, made once by argv.
    std::filesystem::path make(const std::string &name, const std::vector<std::string> &argv,
                               int seconds = 120) {
        return once(name, [&] { return run_tool(dir() / name, argv, seconds); });
    }

    std::filesystem::path write(const std::string &name, const Bytes &bytes) const {
        const std::filesystem::path p = dir() / name;
        write_bytes(p, bytes);
        return p;
    }

  private:
    TempDir dir_;
    std::map<std::string, std::filesystem::path> made_;
};

}  // namespace sktest
