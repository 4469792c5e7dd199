// Readiness reports and marked totals come from the backend: any bytes give
// whole records only, and only slots 1 to 15 are ever filled in.
#include "gui/results/browser/browser_records.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (readinessRecords(bytes).size() != size / 12) abort();
    ReadinessTable t;
    t.apply(bytes);
    for (int slot = -2; slot < 20; slot++) {
        if (!t.provided(slot) && (t.readiness(slot) != 0 || t.state(slot) != 0)) abort();
        (void)t.isReady(slot);
    }
    if (treeInfoRecord(bytes).has_value() != (size >= 24)) abort();
    return 0;
}
