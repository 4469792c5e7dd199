// The node inspector's rows without its window: every field the backend
// keeps for a found node (its record, forks and extents, first bytes,
// compression and extended attributes) or for a medium, as label and value
// columns. Answers that are not exactly one record change nothing.
#pragma once

#include "engine/include/media_info.h"
#include "engine/include/node_info.h"
#include "gui/results/tree/cat_item.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <cstdint>

class ExpertEngine;

class NodeInspectorModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { kLabel = 0, kValue = 1 };

    explicit NodeInspectorModel(ExpertEngine *engine = nullptr, QObject *parent = nullptr);

    // node_info_with_keyref: for the item; nothing for null, a busy engine
    // or an answer that is not one record.
    void load_catitem(const CatItem::Ptr &item);
    // get_media_info: for the medium; the same rules.
    void load_media(int32_t mediaID);
    // false (nothing changed) unless the bytes are exactly one record.
    bool set_node_info(const QByteArray &bytes);
    bool set_media_info(const QByteArray &bytes);
    void regen_strings();

    int type() const { return type_; }
    const QStringList &labels() const { return labels_; }
    const QStringList &values() const { return values_; }
    // The value of the first row with that label, null when none.
    QString valueFor(const QString &label) const;
    const QString &hexText() const { return hex_; }
    bool engineBusy() const { return busy_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  signals:
    void hexTextChanged(const QString &text);

  private:
    ExpertEngine *engine() const;
    bool engineIdle();
    void add(const char *label, const QString &value);
    void addRaw(const QString &label, const QString &value);
    void nodeRows();
    void mediaRows();

    ExpertEngine *engine_;
    NodeInfo info_{};
    MediaInfo media_info_{};
    int type_ = 0;
    bool busy_ = false;
    QStringList labels_, values_;
    QString hex_;
};
