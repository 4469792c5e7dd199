// The application's one list of the drives the backend reports, rebuilt on
// every device refresh, with the lookups and the clone targets of a source.
#pragma once

#include "gui/drives/media/media.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>

class MediaList : public QObject {
    Q_OBJECT

  public:
    static constexpr const char *kDidRefreshNotification = "MediaListDidRefreshNotification";

    static MediaList *sharedList();
    MediaList() = default;

    void reset();
    void addMedia(const DevInfo &record);
    // A peer's add_device: value; anything but one whole record is dropped,
    // logged.
    void addMedia(const QByteArray &recordBytes);
    void finish();
    void updateVolumes();

    QString mediaListIdentifier() const;
    bool devicesChanged() const;
    MediaArray media() const { return list_; }
    bool rebuilding() const { return building_; }

    MediaPtr mediaWithID(int32_t mediaID) const;
    MediaPtr mediaForFile(const QString &path) const;
    MediaPtr mediaWithDiskID(const QString &diskID) const;

    MediaArray cloneTargetMediaListForSource(const Media &source, bool expert, bool avoidVirtual);
    MediaArray filteredMediaAvoiding(const MediaArray &avoid, bool avoidVirtual) const;
    MediaArray filteredMediaListUsingHandler(
        const std::function<bool(const Media &)> &reject) const;

    // 1 CD, 2 DVD, 0 neither, by udev's record of the block device; kept
    // until the next rebuild.
    static int opticalTypeForDiskID(const QString &diskID);
    // Where the probe looks (tests): the sysfs and udev data folders.
    static void setOpticalRoots(const QString &sysfsRoot, const QString &udevDataRoot);

    // A mount action succeeded: the main window refreshes the devices.
    void requestRefresh() { emit refreshRequested(); }

  signals:
    // MediaListDidRefreshNotification.
    void didRefresh();
    void refreshRequested();

  private:
    MediaArray list_;
    MediaArray temp_list_;
    bool building_ = false;
    QString previous_id_;
    QString current_id_;
    bool has_previous_ = false;
    bool has_current_ = false;
};
