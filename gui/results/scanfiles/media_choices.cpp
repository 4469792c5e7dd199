/*
 * Turns an answer made of fixed-size records into rows and keeps at most one of them chosen, as an
 * index with -1 for none. A new answer replaces the rows, and the choice is carried over by medium
 * id because row numbers may shift.
 */
#include "gui/results/scanfiles/media_choices.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <cstring>

namespace {

// Stops after n bytes, so a field without a terminator is not read past its end.
QString boundedText(const char *p, size_t n) {
    return QString::fromUtf8(p, qsizetype(strnlen(p, n)));
}

}  // namespace

QList<MediaChoiceEntry> MediaChoiceList::parse(const QByteArray &data) {
    QList<MediaChoiceEntry> out;
    // Bytes after the last whole record are ignored.
    const qsizetype n = data.size() / kRecordSize;
    out.reserve(n);
    for (qsizetype i = 0; i < n; i++) {
        MediaChoiceEntry e;
        // Copied rather than cast, since the bytes need not be aligned for the record.
        std::memcpy(&e.record, data.constData() + i * kRecordSize, sizeof e.record);
        e.mediaID = e.record.info.media_id;
        e.current = e.record.current != 0;
        e.name = boundedText(e.record.info.name, sizeof e.record.info.name);
        e.report = boundedText(e.record.report, sizeof e.record.report);
        // The copy's texts end inside their fields whatever the peer sent.
        e.record.info.name[sizeof e.record.info.name - 1] = '\0';
        e.record.report[sizeof e.record.report - 1] = '\0';
        out.append(e);
    }
    return out;
}

void MediaChoiceList::rebuild(const QByteArray &answer) {
    // Read before the row and the entries it belongs to are replaced.
    const int32_t remembered = choiceMediaID();
    row_ = -1;
    entries_ = parse(answer);
    if (remembered == 0) return;
    // Searching from the end picks the last row when several share the id.
    for (qsizetype i = entries_.size() - 1; i >= 0; i--)
        if (entries_[i].mediaID == remembered) {
            row_ = i;
            break;
        }
}

QString MediaChoiceList::displayName(qsizetype row) const {
    if (row < 0 || row >= entries_.size()) return {};
    const MediaChoiceEntry &e = entries_[row];
    return e.current ? e.name + VXLocalizedString(" (current)") : e.name;
}

// A row out of range clears the choice.
void MediaChoiceList::select(qsizetype row) { row_ = (row >= 0 && row < entries_.size()) ? row : -1; }

QString MediaChoiceList::message() const {
    if (entries_.isEmpty()) return nothingOfferedMessage();
    return hasChoice() ? entries_[row_].report : QString();
}

QString MediaChoiceList::nothingOfferedMessage() {
    return VXLocalizedString("Skarvel cannot find any drive or volume that this scan might have been done on. "
                             "Perhaps it's not currently attached.");
}
