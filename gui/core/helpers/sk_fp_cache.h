// The preview copies the backend holds for the previewer, by keyref: at
// most 15; adding a 16th first evicts the least recently used one, whose
// removal is announced so that the backend deletes its file.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <cstdint>

class SKFPFile {
  public:
    SKFPFile() = default;
    explicit SKFPFile(const QString &path) : path_(path) {}

    const QString &path() const { return path_; }
    void setPath(const QString &path) { path_ = path; }
    int refCount() const { return refCount_; }
    void incrementRefCount() { refCount_++; }
    void decrementRefCount() {
        if (refCount_ > 0) refCount_--;
    }
    // Seconds since 2001-01-01 UTC of the last use.
    double timeInterval() const { return timeInterval_; }
    void setTimeInterval(double t) { timeInterval_ = t; }
    // Orders uses that fall within the clock's resolution.
    uint64_t useOrder() const { return useOrder_; }
    void setUseOrder(uint64_t order) { useOrder_ = order; }
    QString stringDump() const { return path_ + QString(" %1").arg(refCount_); }

  private:
    QString path_;
    int refCount_ = 0;
    double timeInterval_ = 0;
    uint64_t useOrder_ = 0;
};

class SKFPCache : public QObject {
    Q_OBJECT
  public:
    static constexpr int kMaxFiles = 15;

    explicit SKFPCache(QObject *parent = nullptr);
    static SKFPCache &sharedCache();

    void addFile(int64_t keyref, const SKFPFile &file);
    void removeFileByKeyRef(int64_t keyref);
    int length() const { return int(files_.size()); }
    bool isFileInCache(int64_t keyref) const { return files_.contains(keyref); }
    SKFPFile file(int64_t keyref) const { return files_.value(keyref); }
    QString filePath(int64_t keyref) const { return files_.value(keyref).path(); }
    void touchFile(int64_t keyref);
    void popCache();
    // Forgets every entry without announcing any.
    void flushCache();
    void dumpCache() const;

  signals:
    void SKFPFileRemovedFromCacheNotification(qint64 keyref);

  private:
    QHash<int64_t, SKFPFile> files_;
    uint64_t uses_ = 0;
};
