/*
 * Weighs the space first and the slots second, so a selection that fails both is reported as
 * NoSpace, and then words the verdict for the user.
 */
#include "gui/results/scanfiles/import_room.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/extensions/sk_extensions.h"

#include <limits>

ImportRoom ImportRoom::decide(const QList<int64_t> &selectedSpaces, int32_t workspaceScans,
                              int64_t workspaceFree) {
    ImportRoom r;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    for (int64_t s : selectedSpaces) {
        if (s <= 0) continue;
        // The test subtracts from the maximum because adding first could overflow. Spaces of 100
        // and -5 give 65536 + 100 = 65636.
        r.needed = s > kMax - r.needed ? kMax : r.needed + s;
    }
    const int64_t selected = selectedSpaces.size();
    if (r.needed > workspaceFree) {
        r.verdict = Verdict::NoSpace;
        // A negative free value (unreadable) still gives a positive, bounded gap.
        r.shortBy = workspaceFree < 0 && r.needed > kMax + workspaceFree ? kMax : r.needed - workspaceFree;
    } else if (selected + int64_t(workspaceScans) < kSlotLimit) {
        // With 12 scans held, 3 chosen make 15 and fit; 4 make 16 and give FewSlots with 16 - 1 -
        // 12 = 3.
        r.verdict = Verdict::Fits;
        // An empty selection can fit, but leaves nothing to import.
        r.doneEnabled = selected > 0;
    } else if (workspaceScans < kSlotLimit) {
        r.verdict = Verdict::FewSlots;
        r.moreScans = kSlotLimit - 1 - workspaceScans;
    } else {
        r.verdict = Verdict::NoSlots;
    }
    return r;
}

QString ImportRoom::message(const QString &original) const {
    switch (verdict) {
    case Verdict::Fits:
        return original;
    case Verdict::NoSpace:
        return VXLocalizedString("The temporary storage location has inadequate space by %@.")
            .replace("%@", SKExtensions::stringWithFormattedSize(uint64_t(shortBy)));
    case Verdict::FewSlots:
        return VXLocalizedString("The temporary storage location can only hold %d more scans.")
            .replace("%d", QString::number(moreScans));
    case Verdict::NoSlots:
        return VXLocalizedString("The temporary storage location cannot hold any more scans.");
    }
    return original;
}
