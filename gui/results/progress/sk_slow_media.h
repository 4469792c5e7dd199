// The slow reads the backend reports, gathered per drive in order of first
// report: for each drive its places (block numbers of 512 bytes) and the
// time the last read there took. Nothing is kept between runs. Main thread
// only.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct SKSlowMediaEntry {
    int64_t offset = 0;     // block number
    uint32_t duration = 0;  // milliseconds
};

class SKSlowMedia {
  public:
    const std::vector<SKSlowMediaEntry> &entries() const { return entries_; }
    void addEntry(const SKSlowMediaEntry &e) { entries_.push_back(e); }
    std::vector<SKSlowMediaEntry> &entries() { return entries_; }
    // A freedesktop icon name, or "internalDrive" for a drive that is not
    // in the list of sources.
    const QString &image() const { return image_; }
    void setImage(const QString &name) { image_ = name; }
    const QString &name() const { return name_; }
    void setName(const QString &name) { name_ = name; }
    const QString &path() const { return path_; }
    void setPath(const QString &path) { path_ = path; }
    void ignore() { ignore_ = true; }
    bool isIgnored() const { return ignore_; }

  private:
    std::vector<SKSlowMediaEntry> entries_;
    QString image_, name_, path_;
    bool ignore_ = false;
};

class SKSlowMediaList : public QObject {
    Q_OBJECT
  public:
    // Follows the shared list of sources for names and icons.
    explicit SKSlowMediaList(QObject *parent = nullptr);

    // Records one report (the path as the backend sends it, "/dev/<name>";
    // a byte offset). False when nothing was recorded: no path, or the
    // drive is ignored.
    bool processMediaPath(const char *path, int64_t offset, uint32_t duration);
    // Name and icon from the list of sources.
    static void updateMedia(SKSlowMedia &media);
    void mediaListDidRefresh();

    int count() const { return int(slows_.size()); }
    SKSlowMedia *at(int row) const;
    // Marks a drive ignored; it stays listed.
    void ignore(int row);

  signals:
    // A report was recorded or names changed: the tables reload.
    void changed();

  private:
    std::vector<std::unique_ptr<SKSlowMedia>> slows_;
};
