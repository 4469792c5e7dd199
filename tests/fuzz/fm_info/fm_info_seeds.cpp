// Writes a registry reply of the engine's writer over a small tree.
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_outputs.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/settings/prefs.h"

#include <stdlib.h>

#include <cstdio>
#include <string>

// Exits with 2 for a wrong argument count and 1 when a checked step fails.
int main(int argc, char **argv) {
    if (argc != 2) return 2;
    // Settings of an empty folder of its own, never the user's.
    std::string home = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/fm_seedsXXXXXX";
    // mkdtemp replaces the X's inside home itself, so the path handed to prefs_set_home is the new
    // folder. Both must succeed before prefs_clear_all, which would otherwise not be confined to
    // that folder.
    if (!mkdtemp(home.data()) || prefs_set_home(home.c_str()) != 0) return 1;
    prefs_clear_all();
    fm_init_builtin_source();
    // The three nodes carry one integer, one float and one string property, so the reply holds a
    // value of each kind, and only the integer has the inherit and carry flags.
    FmInfoNode *scanning = fm_node_get("Scanning", FM_KIND_GROUP);
    fm_property_define_int(scanning, fm_desc(FmProp::max_dir_entries), 10000,
                           FM_DEF_INHERIT | FM_DEF_CARRY);
    FmInfoNode *hfs = fm_node_get("Scanning/HFS", FM_KIND_FILESYSTEM);
    fm_property_define_float(hfs, fm_desc(FmProp::repartition_threshold), 0, 1.0f);
    FmInfoNode *jpeg = fm_node_get_for_source("File Modules/JPEG", 9, FM_KIND_GROUP);
    fm_property_define_string(jpeg, fm_desc(FmProp::extension), "jpg", 0);
    MemBuf *mb = membuf_new();
    // Encoding comes before fopen, so a failure here leaves no registry file behind.
    if (fm_encode_info(mb, 0) != 0) return 1;
    const std::string path = std::string(argv[1]) + "/registry";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(mb->data, 1, size_t(mb->count), f);
    std::fclose(f);
    membuf_free(mb);
    return 0;
}
