// The settings file as the user may leave it, in either form: loaded, read,
// loaded again through a home switch and saved, as SKBackend does at start.
#include "engine/foundation/settings/prefs.h"
#include "tests/fuzz/support/scratch_dir.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

const std::string &home() {
    static const std::string dir = fuzz_scratch_dir("prefs_load");
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (64u << 20)) return 0;
    static const bool ready = prefs_set_home(home().c_str()) == 0;
    if (!ready) return 0;
    FILE *f = std::fopen(prefs_path_cstring(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    prefs_load();
    int64_t n = 0;
    float x = 0;
    char text[64];
    unsigned char bytes[16];
    prefs_get_int64("Global", "n", &n);
    prefs_get_float("Global", "n", &x);
    prefs_get_string("Global", "s", text, sizeof text);
    prefs_get_bytes("Global", "d", bytes, sizeof bytes);
    prefs_set_home(home().c_str());
    prefs_set_int64("Global", "n", n + 1);
    prefs_save();
    return 0;
}
