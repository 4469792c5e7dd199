/*
 * Groups reports of slow reads by device path and then by block, and emits changed() after each
 * one recorded. A drive is created by its first report and named from the shared MediaList; a
 * refresh of that list names all drives again, since a drive may have appeared or been renamed
 * there. Ignored drives stay in slows_, which is how their later reports are recognised and
 * dropped.
 */
#include "gui/results/progress/sk_slow_media.h"

#include "gui/drives/media/media_list.h"

SKSlowMediaList::SKSlowMediaList(QObject *parent) : QObject(parent) {
    connect(MediaList::sharedList(), &MediaList::didRefresh, this,
            &SKSlowMediaList::mediaListDidRefresh);
}

bool SKSlowMediaList::processMediaPath(const char *path, int64_t offset, uint32_t duration) {
    // The path stays as sent: a raw-prefix rule would turn /dev/ram0 into
    // /dev/am0.
    if (!path || !*path) return false;
    const QString p = QString::fromUtf8(path);
    SKSlowMedia *media = nullptr;
    for (const auto &m : slows_)
        if (m->path() == p) media = m.get();
    if (media && media->isIgnored()) return false;
    if (!media) {
        auto made = std::make_unique<SKSlowMedia>();
        made->setPath(p);
        updateMedia(*made);
        // The pointer stays good after the move and when slows_ grows, because the vector holds
        // owners and not the objects themselves.
        media = made.get();
        slows_.push_back(std::move(made));
    }
    // Byte offsets in the same 512-byte block share an entry: 600 and 1000 both give block 1, and
    // the later duration replaces the earlier.
    const int64_t block = offset / 512;
    bool found = false;
    for (SKSlowMediaEntry &e : media->entries())
        if (e.offset == block) {
            e.duration = duration;
            found = true;
        }
    if (!found) media->addEntry({block, duration});
    emit changed();
    return true;
}

void SKSlowMediaList::updateMedia(SKSlowMedia &media) {
    // "/dev/sda" gives "sda", which also serves as the name of a drive the list does not know.
    const QString diskID = media.path().section('/', -1);
    if (MediaPtr m = MediaList::sharedList()->mediaWithDiskID(diskID)) {
        media.setName(m->displayName());
        media.setImage(m->iconName());
    } else {
        media.setName(diskID);
        media.setImage("internalDrive");
    }
}

void SKSlowMediaList::mediaListDidRefresh() {
    for (const auto &m : slows_) updateMedia(*m);
    emit changed();
}

SKSlowMedia *SKSlowMediaList::at(int row) const {
    return row >= 0 && row < count() ? slows_[size_t(row)].get() : nullptr;
}

void SKSlowMediaList::ignore(int row) {
    if (SKSlowMedia *m = at(row)) m->ignore();
}
