// A property list file of the copied volume (a user's global preferences, the
// system version, an application's Info.plist) as the recovery setup reads it
// and writes it back in its own form.
#include "tests/fuzz/support/scratch_dir.h"
#include "tests/support/plist_limits.h"
#include "tools/vxbackup/recovery/recovery_setup.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = fuzz_scratch_dir("read_plist_file") + "/Info.plist";
    // The refusals' report lines are not what is fuzzed.
    static std::streambuf *const quiet = std::cout.rdbuf(nullptr);
    (void)quiet;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    bool binary = false;
    plist_t p = VX::recovery::readPlistFile(path, &binary);
    if (!p) return 0;
    if (!plist_within_limits(p)) std::abort();
    char *out = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(p, &out, &length);
    else
        plist_to_xml(p, &out, &length);
    std::free(out);
    plist_free(p);
    return 0;
}
