// The drive list as an item model of two levels: the media the owner hands
// in, and below each its volumes. Every decision about a row (can it be
// chosen, an alternative subtitle, is the medium still there) is asked of
// the hooks, which the list's controller fills from its delegate; the model
// only draws from the answers. It serves any Qt item view.
#pragma once

#include "gui/drives/media/media.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QImage>

#include <functional>
#include <optional>
#include <unordered_map>

class DriveListModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    enum Column { kName, kSize, kLocation, kBus, kContent, kColumnCount };
    // The list cell's roles (VXTableCellRole's values; the view checks they
    // agree): the subtitle and the dimmed icon of the name column.
    enum Role { kSubtitleRole = Qt::UserRole + 40, kDisableImageRole = Qt::UserRole + 42 };
    // The columns' identifiers.
    static QString columnIdentifier(int column);

    struct Hooks {
        // Whether the row may be chosen (YES without it).
        std::function<bool(const Media &)> shouldSelect;
        std::function<std::optional<QString>(const Media &)> alternativeSubtitle;
        // Whether the medium is still there (present without it).
        std::function<bool(const Media &)> present;
        // The medium's full-size icon (a drawn stand-in without it).
        std::function<QImage(const Media &)> icon;
    };

    explicit DriveListModel(QObject *parent = nullptr);

    void setHooks(Hooks hooks);
    const Hooks &hooks() const { return hooks_; }
    // Replaces every row and empties the icon cache.
    void setMedia(const MediaArray &drives);
    const MediaArray &media() const { return drives_; }
    void setUsesLargeIcons(bool large);
    bool usesLargeIcons() const { return large_; }
    double rowHeight() const { return large_ ? 34.0 : 17.0; }
    // Drop the cached icons (the view reloads after).
    void clearIconCache() { icons_.clear(); }
    int iconCacheSize() const { return int(icons_.size()); }
    static QString iconKey(const Media &m);

    // A row may be chosen: present and not refused by the hook.
    bool isSelectable(const Media &m) const;
    MediaPtr mediaAt(const QModelIndex &index) const;
    // The index of the row (column 0) that shows the medium, if any.
    QModelIndex indexOf(const Media *m) const;
    QModelIndex indexForID(int32_t mediaID) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The stand-in icon of a medium without one.
    static QImage placeholderIcon();

  private:
    QImage cachedIcon(const Media &m) const;
    void indexRows();
    MediaArray drives_;
    // Each volume's drive row; volumes are keyed by their object.
    std::unordered_map<const Media *, int> parent_row_;
    Hooks hooks_;
    bool large_ = true;
    mutable QHash<QString, QImage> icons_;
};
