// RAID set descriptions and totals come from the backend: any bytes give a
// record only when they are exactly one, with at most 8 members and a name
// read within its field.
#include "gui/results/recovery/recovery_records.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto raid = raidSetInfoRecord(bytes);
    if (raid.has_value() != (size == 172)) abort();
    // At most 128 bytes are read: as many characters at most (an invalid
    // byte becomes one replacement character, longer once re-encoded).
    if (raid && (raid->memberMediaIDs.size() > 8 || raid->name.size() > 128)) abort();
    if (treeInfoExactRecord(bytes).has_value() != (size == 24)) abort();
    return 0;
}
