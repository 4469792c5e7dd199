/*
 * Reduces selected keyrefs to the one that contains them all, and turns typed block numbers into
 * byte offsets. Both keyref functions compare masked bits and answer 0 as soon as one item does
 * not fit. Nothing is kept between calls.
 */
#include "gui/shell/menu_commands/menu_selection.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <cerrno>
#include <cstdlib>

namespace {

constexpr uint64_t kSlotMask = 0x0F00000000000000ull;
constexpr int kFsShift = 40;
constexpr uint64_t kFsBits = 0xFFF;  // bits 40-51

}  // namespace

int64_t sk_fs_keyref_for_items(const QList<int64_t> &keyrefs) {
    if (keyrefs.isEmpty()) return 0;
    uint64_t slot = 0, fs = 0;
    for (qsizetype i = 0; i < keyrefs.size(); ++i) {
        const uint64_t k = uint64_t(keyrefs[i]);
        // For 0x0100030000000012 the slot is 0x0100000000000000 and the index is 3, which gives
        // 0x0100030000000000.
        const uint64_t s = k & kSlotMask, f = (k >> kFsShift) & kFsBits;
        if (s == 0 || f == 0) return 0;
        if (i == 0) {
            slot = s;
            fs = f;
        } else if (s != slot || f != fs) {
            return 0;
        }
    }
    return int64_t(slot | (fs << kFsShift));
}

int64_t sk_scan_keyref_for_items(const QList<int64_t> &keyrefs) {
    if (keyrefs.isEmpty()) return 0;
    const uint64_t slot = uint64_t(keyrefs.first()) & kSlotMask;
    if (slot == 0) return 0;
    for (int64_t k : keyrefs)
        if ((uint64_t(k) & kSlotMask) != slot) return 0;
    return int64_t(slot | 0xFFFFFFFFFDull);
}

SKBlockOffset sk_block_offset(const QString &text, int64_t sourceStart) {
    const QByteArray bytes = text.trimmed().toLatin1();
    // strtoll sets errno only on failure, so an old ERANGE would refuse a good number.
    errno = 0;
    char *end = nullptr;
    const long long n = strtoll(bytes.constData(), &end, 0);
    SKBlockOffset r;
    const QString refused = VXLocalizedString("The block number must not be negative or too large.");
    if (errno == ERANGE || n < 0) {
        r.refusal = refused;
        return r;
    }
    int64_t bytesIn = 0, offset = 0;
    // Block 3 of a source starting at 1024 gives 1536 + 1024 = 2560.
    if (__builtin_mul_overflow(int64_t(n), int64_t(512), &bytesIn) ||
        __builtin_add_overflow(bytesIn, sourceStart, &offset) || offset < 0) {
        r.refusal = refused;
        return r;
    }
    r.offset = offset;
    return r;
}
