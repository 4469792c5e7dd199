// The document samples, made by the real writers when a test program first
// asks, and converters of the system and the staged slide reader.
#pragma once

#include "previewer/documents/document_preview.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace sktest {

inline const std::filesystem::path &preview_samples() {
    static TempDir dir("skfp-samples");
    static const bool made = [] {
        for (const char *maker : {"make_samples.py", "make_binary_office.py"}) {
            const auto r = run_program({"/usr/bin/python3",
                                        std::string(SKARVEL_FIXTURES_DIR) + "/preview/" + maker,
                                        dir.path().string()},
                                       120);
            if (r.status != 0) return false;
        }
        return true;
    }();
    if (!made) ADD_FAILURE() << "the document samples could not be made";
    return dir.path();
}

// The sanitizer build's slide helper reserves terabytes of address space for
// its shadow memory, so there the children run without that one limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedHelpers = true;
#else
constexpr bool kSanitizedHelpers = false;
#endif

inline skfp::Converters system_converters() {
    auto c = skfp::Converters::system(std::string(SKARVEL_BINARY_DIR) + "/stage/lib/skarvel/Helpers");
    if (kSanitizedHelpers) c.limits.address_space = RLIM_INFINITY;
    return c;
}

// A stand-in converter: a shell script of that body.
inline std::string stand_in(const std::filesystem::path &dir, const std::string &name,
                            const std::string &body) {
    const std::filesystem::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p.string();
}

inline bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

}  // namespace sktest
