// The miscellaneous, system-file, disk-image, resource-fork, PEF and Norton
// modules meet one input. Most inputs go straight to the identifications and
// walks, read as a medium of that size with small limits; those whose size
// is a multiple of 8 become a medium that runs through every step of a Deep
// Scan with the six modules registered.
#include "engine/filemodules/builtin/dmg_parse.h"
#include "engine/filemodules/builtin/item_parse.h"
#include "engine/filemodules/builtin/misc_modules.h"
#include "engine/filemodules/builtin/misc_parse.h"
#include "engine/foundation/matcher/bmatch.h"
#include "engine/include/partition_table.h"
#include "tests/fuzz/cbr_driver.h"

#include <cstdint>

namespace {

void register_mac() {
    misc_register(0, fm_code("misc"));
    etc_register(0, fm_code("etc "));
    dmg_register(0, fm_code("dmg "));
    rsrc_register(0, fm_code("rsrc"));
    pef_register(0, fm_code("pef "));
    nfs_register(0, fm_code("nfs "));
}

int64_t no_next(void *, int64_t, int64_t) {
    return -1;
}

void walks(const uint8_t *data, size_t size) {
    const FmReader r = fmr_memory(data, size, 512);
    const int64_t n = int64_t(size);
    const int64_t small = size && (data[size - 1] & 1) ? int64_t(data[size - 1]) << 6 : 0;
    MiscOptions mo;
    mo.max_file_size = small;
    MiscId id;
    misc_identify(&mo, data, n, &id);
    MiscWalk mw;
    misc_walk(&r, 0, small ? small : n, &mo, &mw);
    const EtcOptions eo;
    int32_t subtype = 0;
    etc_identify(&eo, data, n, &subtype);
    EtcWalk ew;
    etc_hotfile_walk(&r, 0, &ew);
    etc_dsstore_walk(&r, 0, &ew);
    ItemWalk iw;
    rsrc_walk(&r, 0, &iw);
    pef_walk(&r, 0, &iw);
    nfs_walk(&r, 0, &iw);

    static Bmatch8 *koly = dmg_koly_matcher();
    PartitionTable parts{};
    parts.count = 1;
    parts.entries[0].start = 0;
    DmgContext c;
    c.scan_end = n;
    c.medium_size = n;
    c.parts = &parts;
    c.max_file_size = small;
    c.bare_max_size = n;
    c.koly = koly;
    c.next_start = no_next;
    DmgRecognised rec;
    dmg_recognise(&c, data, n, 1, &rec);
    DmgWalk dw;
    // The walk recognises its first block itself; the subtype only picks
    // the encrypted trailer's path.
    for (int32_t s : {int32_t(DMG_MAP), int32_t(DMG_ENCRYPTED1)})
        dmg_walk(&r, &c, 0, s, small, &dw);
    if (n > 1024) dmg_walk(&r, &c, 1024, DMG_BARE_HFS, 0, &dw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static skfuzz::CbrDriver driver(register_mac);
    return skfuzz::medium_or_walks(driver, data, size, walks);
}
