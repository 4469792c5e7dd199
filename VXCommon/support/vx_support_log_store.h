// The archive of one support-log submission. It lives in a folder of its
// own (mode 0700, made with mkdtemp) so that no other user can plant or
// read anything there; every addition goes through one lock.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <mutex>

class XarArchive;

// What a collection step sees.
class VXSupportLogStoreProtocol {
  public:
    virtual ~VXSupportLogStoreProtocol() = default;
    virtual void addText(const QString &text, const QString &name) = 0;
    virtual void addData(const QByteArray &data, const QString &name) = 0;
    virtual void addPath(const QString &path) = 0;
};

class VXSupportLogStore : public VXSupportLogStoreProtocol {
  public:
    // "<product>-<CrashReport|SupportInfo>-<seconds>.xar" in a new private
    // folder of the temporary folder.
    VXSupportLogStore(const QString &productName, const QDateTime &date, bool isCrashReport,
                      const QString &tempFolder = QString());
    ~VXSupportLogStore() override;
    // False when no folder, file or archive could be made.
    bool isOpen() const { return archive_ != nullptr; }
    const QString &path() const { return path_; }

    // A null text is stored as "(null)".
    void addText(const QString &text, const QString &name) override;
    void addData(const QByteArray &data, const QString &name) override;
    // A file, or every file below a folder; hidden files are passed over.
    void addPath(const QString &path) override;
    void close();
    // The archive's bytes (null when unreadable); the file and its folder
    // are removed.
    QByteArray takeBytes();

  private:
    std::mutex mutex_;
    QString folder_;
    QString path_;
    std::shared_ptr<XarArchive> archive_;
};
