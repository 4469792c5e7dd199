// The media the backend offers for a scan (get_media_choices_for_scan:),
// kept as copies of whole records. The choice is a medium id and a row,
// so a rebuild never leaves it pointing into freed records.
#pragma once

#include "engine/include/scan_info.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

struct MediaChoiceEntry {
    int32_t mediaID = 0;
    bool current = false;
    QString name;    // the record's name, at most 128 bytes read
    QString report;  // how well the medium matches, at most 1,024 bytes read
    MediaChoice record{};
};

class MediaChoiceList {
  public:
    static constexpr qsizetype kRecordSize = qsizetype(sizeof(MediaChoice));

    // One entry per whole record; trailing bytes short of a record are dropped.
    static QList<MediaChoiceEntry> parse(const QByteArray &data);

    // Replaces the list with the answer. The chosen medium, when it is still
    // offered, stays chosen on the last record that carries its id.
    void rebuild(const QByteArray &answer);

    qsizetype count() const { return entries_.size(); }
    const MediaChoiceEntry &at(qsizetype row) const { return entries_.at(row); }
    // The name column: the name, " (current)" after the bound medium.
    QString displayName(qsizetype row) const;

    // A row outside the list clears the choice.
    void select(qsizetype row);
    bool hasChoice() const { return row_ >= 0; }
    qsizetype choiceRow() const { return row_; }
    int32_t choiceMediaID() const { return hasChoice() ? entries_.at(row_).mediaID : 0; }
    const MediaChoiceEntry *choice() const { return hasChoice() ? &entries_.at(row_) : nullptr; }
    // The text under the table: the choice's explanation, the message when
    // nothing is offered, else empty.
    QString message() const;

    static QString nothingOfferedMessage();

  private:
    QList<MediaChoiceEntry> entries_;
    qsizetype row_ = -1;
};
