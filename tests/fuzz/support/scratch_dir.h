// A fresh folder per fuzzing process under $TMPDIR (scripts/fuzz.sh points
// it into the target's run folder, which the next run clears), else /tmp.
#pragma once

#include <cstdlib>
#include <string>

inline std::string fuzz_scratch_dir(const char *prefix) {
    const char *tmp = std::getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    if (!mkdtemp(t.data())) std::abort();
    return t;
}
