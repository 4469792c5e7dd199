/*
 * Keeps one submission's archive in a fresh private folder from creation until its bytes are
 * taken. The constructor makes the folder, the file and the archive in that order and stops at the
 * first failure, which leaves isOpen() false. The add methods may be called from several threads
 * because they share one lock; close() must follow the last of them and come before takeBytes().
 */
#include "VXCommon/support/vx_support_log_store.h"

#include "VXCommon/XarKit/xar_archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

VXSupportLogStore::VXSupportLogStore(const QString &productName, const QDateTime &date,
                                     bool isCrashReport, const QString &tempFolder) {
    const QString base = tempFolder.isEmpty() ? QDir::tempPath() : tempFolder;
    QByteArray tmpl = QFile::encodeName(base + "/skarvel-support-XXXXXX");
    // mkdtemp writes the chosen name into the buffer, so tmpl holds the real folder afterwards.
    if (!mkdtemp(tmpl.data())) return;
    folder_ = QFile::decodeName(tmpl);
    const QString name = QString::asprintf("%s-%s-%.0f.xar", productName.toUtf8().constData(),
                                           isCrashReport ? "CrashReport" : "SupportInfo",
                                           double(date.toSecsSinceEpoch()));
    // The product name comes from the build; a "/" in it would leave the folder.
    path_ = folder_ + "/" + QString(name).replace('/', '-');
    // O_EXCL refuses a name that already exists, and mode 0600 is set from the start. The archive
    // is then opened by path.
    const int fd = ::open(QFile::encodeName(path_).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::close(fd);
    archive_ = XarArchive::archiveForWritingAtPath(path_.toStdString());
    if (archive_) archive_->setOption("compression", "bzip2");
}

// Cleans up what takeBytes() did not. The archive is released before its file is removed, and
// rmdir works only on an empty folder, so the file goes first.
VXSupportLogStore::~VXSupportLogStore() {
    std::lock_guard<std::mutex> lock(mutex_);
    archive_.reset();
    if (!path_.isEmpty()) QFile::remove(path_);
    if (!folder_.isEmpty()) QDir().rmdir(folder_);
}

void VXSupportLogStore::addText(const QString &text, const QString &name) {
    addData(text.isNull() ? QByteArray("(null)") : text.toUtf8(), name);
}

void VXSupportLogStore::addData(const QByteArray &data, const QString &name) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (archive_) archive_->addData(data.toStdString(), name.toStdString());
}

void VXSupportLogStore::addPath(const QString &path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!archive_) return;
    // The filter looks at the first character after the last slash: for "x/.y" that is index 2, a
    // dot, so the file is refused.
    archive_->addPathRecursively(path.toStdString(), [](const std::string &file) {
        const size_t slash = file.rfind('/');
        return file.compare(slash == std::string::npos ? 0 : slash + 1, 1, ".") != 0;
    });
}

void VXSupportLogStore::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (archive_) archive_->closeArchive();
}

QByteArray VXSupportLogStore::takeBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    QByteArray bytes;
    if (!path_.isEmpty()) {
        QFile f(path_);
        if (f.open(QIODevice::ReadOnly)) bytes = f.readAll();
        QFile::remove(path_);
    }
    if (!folder_.isEmpty()) QDir().rmdir(folder_);
    // Cleared so that the destructor has nothing left to remove and a second call returns null
    // bytes.
    path_.clear();
    folder_.clear();
    return bytes;
}
