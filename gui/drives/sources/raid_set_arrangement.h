// The RAID set builder's state without its view: the set as the backend
// reported it and as the user rearranges it, the members' order, and the
// stripe sizes the panel accepts.
#pragma once

#include "engine/include/raid_set_info.h"
#include "gui/drives/media/media.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class RaidSetArrangement {
  public:
    enum Type : int32_t { kStriped = 11, kMirrored = 12, kConcatenated = 13 };

    // info: one whole record or nothing (a zero record).
    void set(const MediaArray &devices, const RaidSetInfo *info, const QString &name);
    void clear() { set({}, nullptr, QString()); }

    const MediaArray &devices() const { return devices_; }
    const QString &name() const { return name_; }
    const RaidSetInfo &info() const { return ri_; }
    RaidSetInfo &info() { return ri_; }
    // The set's own name in the record.
    QString recordName() const;
    int32_t memberCount() const;

    // The medium whose id is the member id at that position, or nothing.
    MediaPtr deviceWithIndex(int index) const;
    // The name column's text of a row ("" outside the members).
    QString nameText(int row) const;

    // A drag needs two members at least.
    bool canDrag() const { return devices_.size() >= 2; }
    // A drop above row 'above' (0..rows) of the dragged row; not where it
    // changes nothing.
    bool dropAllowed(int dragged, int above) const;
    // The member from row a to a place above row b; its new row, or -1 when
    // refused.
    int move(int a, int b);

  private:
    MediaArray devices_;
    RaidSetInfo ri_{};
    QString name_;
};

// The stripe sizes the menu starts with, in bytes.
QList<int32_t> standardStripeSizes();
constexpr int32_t kCustomStripeSizeTag = 999;
// A typed custom stripe size: 0 (the backend then picks its own) or a
// positive multiple of 512 that fits in 32 bits; nothing otherwise.
std::optional<int32_t> parseCustomStripeSize(const QString &text);
