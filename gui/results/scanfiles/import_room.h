// Whether the temporary storage location has room for the scans chosen
// from a scan file: free space for them and a free slot each.
#pragma once

#include <QList>
#include <QString>

#include <cstdint>

struct ImportRoom {
    enum class Verdict { Fits, NoSpace, FewSlots, NoSlots };
    static constexpr int64_t kMargin = 0x10000;  // added to every demand
    static constexpr int32_t kSlotLimit = 16;     // at most 15 scans in all

    Verdict verdict = Verdict::Fits;
    int64_t needed = kMargin;
    int64_t shortBy = 0;    // NoSpace: needed minus free
    int32_t moreScans = 0;  // FewSlots: 15 minus the scans held
    bool doneEnabled = false;

    // Spaces come from a scan file: a negative one counts 0 and the sum
    // saturates instead of overflowing.
    static ImportRoom decide(const QList<int64_t> &selectedSpaces, int32_t workspaceScans,
                             int64_t workspaceFree);
    // The message to show; `original` when the selection fits.
    QString message(const QString &original) const;
    bool isWarning() const { return verdict != Verdict::Fits; }
};
