/*
 * Holds a RAID set's record beside the list of media and changes the member order by moving ids
 * inside the record. The record's id array, not the order of devices_, defines the rows:
 * deviceWithIndex() looks an id up in the list, so move() leaves devices_ alone. Two free
 * functions supply and check stripe sizes.
 */
#include "gui/drives/sources/raid_set_arrangement.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/extensions/sk_extensions.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The placeholders "%@" of a format in order; a value holding "%@" stays.
QString fillIn(QString format, const QStringList &values) {
    qsizetype from = 0;
    for (const QString &v : values) {
        const qsizetype at = format.indexOf("%@", from);
        if (at < 0) break;
        format.replace(at, 2, v);
        // Searching resumes after the inserted text, so a disk named "a%@" does not swallow the
        // next value.
        from = at + v.size();
    }
    return format;
}

}  // namespace

void RaidSetArrangement::set(const MediaArray &devices, const RaidSetInfo *info,
                             const QString &name) {
    ri_ = RaidSetInfo{};
    if (info) memcpy(&ri_, info, sizeof ri_);
    devices_ = devices;
    name_ = name;
}

QString RaidSetArrangement::recordName() const {
    return QString::fromUtf8(ri_.name, qsizetype(strnlen(ri_.name, sizeof ri_.name)));
}

int32_t RaidSetArrangement::memberCount() const {
    // The count comes from the backend: never beyond the id array.
    return std::clamp<int32_t>(ri_.n, 0, kRaidSetInfoMaxMembers);
}

MediaPtr RaidSetArrangement::deviceWithIndex(int index) const {
    if (index < 0 || index >= memberCount()) return nullptr;
    const int32_t id = ri_.media_id[index];
    for (const MediaPtr &m : devices_)
        if (m && m->media_id() == id) return m;
    return nullptr;
}

QString RaidSetArrangement::nameText(int row) const {
    const MediaPtr m = deviceWithIndex(row);
    if (!m) return QString("");
    if (!m->whole()) {
        if (const MediaPtr p = m->parent())
            return fillIn(VXLocalizedString("%@ (%@)"), {m->displayName(), p->displayName()});
        return m->displayName();
    }
    if (!m->serial().isEmpty())
        return fillIn(VXLocalizedString("%@ (SN: %@)"), {m->displayName(), m->serial()});
    return m->displayName();
}

bool RaidSetArrangement::dropAllowed(int dragged, int above) const {
    const int rows = int(devices_.size());
    if (dragged < 0 || dragged >= rows || above < 0 || above > rows) return false;
    // Row 1 already lies above row 2, so dropping it above 1 or above 2 changes nothing.
    return above != dragged && above != dragged + 1;
}

int RaidSetArrangement::move(int a, int b) {
    const int n = memberCount();
    if (a < 0 || b < 0 || a >= n || b > n) return -1;
    int32_t *ids = ri_.media_id;
    const int32_t moved = ids[a];
    if (b < a) {
        // The ranges overlap, hence memmove; A B C D with row 3 moved above row 1 becomes A D B C.
        std::memmove(ids + b + 1, ids + b, sizeof(int32_t) * size_t(a - b));
        ids[b] = moved;
        return b;
    }
    if (b > a + 1) {
        std::memmove(ids + a, ids + a + 1, sizeof(int32_t) * size_t(b - 1 - a));
        // Taking the row out shifts the target down by one: in A B C D, row 0 moved above row 3
        // gives B C A D and the new row 2.
        ids[b - 1] = moved;
        return b - 1;
    }
    return a;
}

QList<int32_t> standardStripeSizes() {
    return {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072, 262144};
}

std::optional<int32_t> parseCustomStripeSize(const QString &text) {
    const int64_t v = SKExtensions::numberWithFormattedSize(text);
    // 0 and 4096 pass, while 1000 leaves a remainder of 488 and is refused.
    if (v < 0 || v > std::numeric_limits<int32_t>::max() || v % 512 != 0) return std::nullopt;
    return int32_t(v);
}
