// The source step reads records the backend sends (a medium's range, a RAID
// set) and the rows a drag carries: any bytes give values within their
// fields, and the range checks never overflow.
#include "gui/drives/sources/media_limits_state.h"
#include "gui/drives/sources/raid_members_model.h"

#include <QMimeData>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // As sent, and cut or padded to one record so that the fields are read.
    QByteArray record = bytes.left(sizeof(MediaParamsInfo));
    record.append(QByteArray(qsizetype(sizeof(MediaParamsInfo)) - record.size(), '\0'));
    for (const QByteArray &answer : {bytes, record}) {
        for (bool endMode : {true, false}) {
            MediaLimitsState s;
            s.load(answer, endMode);
            if (s.blockSize() <= 0 || s.name().size() > 1023) abort();
            (void)s.texts();
            MediaLimitsState::Applied a;
            if (!s.check(&a) &&
                (a.effectiveEnd <= a.effectiveStart || a.effectiveStart < s.info().orig_start ||
                 a.effectiveEnd > s.info().orig_end))
                abort();
            s.setEndMode(!endMode);
            (void)s.texts();
            (void)s.check(nullptr);
            s.setHex(endMode);
            const QString text = QString::fromUtf8(bytes.right(24));
            for (int f = 0; f < 4; f++) (void)s.take(MediaLimitsState::Field(f), text);
            (void)s.check(nullptr);
            s.revert();
            (void)s.texts();
        }
    }

    RaidSetInfo ri{};
    std::memcpy(&ri, record.constData(), std::min(sizeof ri, size_t(record.size())));
    RaidSetArrangement set;
    set.set({std::make_shared<Media>(), std::make_shared<Media>()}, &ri, QString());
    if (set.recordName().size() > 128) abort();
    if (set.memberCount() < 0 || set.memberCount() > kRaidSetInfoMaxMembers) abort();
    for (int i = -1; i <= 9; i++) (void)set.deviceWithIndex(i);
    const int a = size > 0 ? int(int8_t(data[0])) : 0, b = size > 1 ? int(int8_t(data[1])) : 0;
    (void)set.move(a, b);

    QMimeData mime;
    mime.setData(RaidMembersModel::kMimeType, bytes);
    if (const std::optional<int> row = RaidMembersModel::draggedRow(&mime); row && *row < 0)
        abort();
    (void)parseCustomStripeSize(QString::fromUtf8(bytes));
    return 0;
}
