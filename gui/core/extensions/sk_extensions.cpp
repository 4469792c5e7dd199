/*
 * Formats dates and sizes, orders paths, finds free names and makes folders. The two unique-name
 * functions only look for a name and create nothing, while makeDirectoryAtPath works through a
 * path one folder at a time. SKPathSet compares files on adding and sorts only when its list is
 * asked for.
 */
#include "gui/core/extensions/sk_extensions.h"

#include "VXCommon/foundation/vx_size_text.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/misc/paths.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace {

QString tr(const char *key) { return QString::fromUtf8(loc_str(key)); }

bool exists(const QString &path) {
    // lstat doesn't follow links, so a dangling link still counts as a taken name.
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace

namespace SKExtensions {

QString shortDateTimeDescription(const QDateTime &date) {
    const QLocale locale;
    // The day is taken in local time, so that it can be compared with currentDate, which is local
    // too.
    const QDate day = date.toLocalTime().date();
    const QDate today = QDate::currentDate();
    QString dayText;
    if (day == today)
        dayText = tr("Today");
    else if (day == today.addDays(-1))
        dayText = tr("Yesterday");
    else
        dayText = locale.toString(day, QLocale::ShortFormat);
    return QString("%1 %2").arg(dayText,
                                locale.toString(date.toLocalTime().time(), QLocale::ShortFormat));
}

int64_t numberWithFormattedSize(const QString &text, bool *has_number) {
    return VXNumberWithFormattedSize(text, has_number);
}

QString stringWithFormattedSize(uint64_t size, unsigned base) { return VXStringWithFormattedSize(size, base); }

QString stringWithFormattedSize(uint64_t size) { return stringWithFormattedSize(size, 1000); }

int path_compare(const QString &a, const QString &b) {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c.compare(a, b);
}

QString makeUniqueFilePath(const QString &path) {
    if (!exists(path)) return path;
    const QFileInfo info(path);
    const QString name = info.fileName();
    // A leading dot marks a hidden name, not an extension.
    const qsizetype dot = name.lastIndexOf('.');
    // "a.tar.gz" splits into "a.tar" and "gz" and becomes "a.tar_1.gz"; ".profile" and "name."
    // have no extension here and become ".profile_1" and "name._1".
    const bool hasExt = dot > 0 && dot < name.size() - 1;
    const QString stem = hasExt ? name.left(dot) : name;
    const QString ext = hasExt ? name.mid(dot + 1) : QString();
    const QString folder = info.path();
    for (unsigned n = 1;; n++) {
        QString candidate = QString("%1/%2_%3").arg(folder, stem).arg(n);
        if (hasExt) candidate += "." + ext;
        if (!exists(candidate)) return candidate;
    }
}

QString makeDirectoryAtPath(const QString &path) {
    const QString clean = QDir::cleanPath(path);
    if (clean.isEmpty()) return QString();
    // This also answers for "/", which has no parts to make.
    if (QFileInfo(clean).isDir()) return QFileInfo(clean).canonicalFilePath();
    const QStringList parts = clean.split('/', Qt::KeepEmptyParts);
    // A relative path starts out empty and so is made below the current directory.
    QString built = clean.startsWith('/') ? QString("/") : QString();
    for (const QString &part : parts) {
        if (part.isEmpty()) continue;
        // The slash is added only where one is missing: "/" and "a" give "/a", then "b" gives
        // "/a/b".
        built = built.isEmpty() || built.endsWith('/') ? built + part : built + "/" + part;
        const QFileInfo info(built);
        if (info.isDir()) continue;
        // Something that exists but is no folder ends the walk. Folders made before the failure
        // stay.
        if (info.exists() || !QDir().mkdir(built)) return QString();
    }
    return QFileInfo(clean).canonicalFilePath();
}

QString makeUniqueDirectoryForPath(const QString &path) {
    if (!exists(path)) return path;
    const QFileInfo info(path);
    for (int n = 1;; n++) {
        // The extension is not split off here: a taken "a.b" gives "a.b 1".
        const QString candidate = QString("%1/%2 %3").arg(info.path(), info.fileName()).arg(n);
        if (!exists(candidate)) return candidate;
    }
}

}  // namespace SKExtensions

void SKPathSet::add_path(const QString &path) {
    if (path.isNull()) return;
    const QByteArray p = QFile::encodeName(path);
    // The set itself only catches equal texts; this loop finds members that reach the same file by
    // another path. Its cost grows with the set, as every member may be checked.
    for (const QString &member : paths_)
        if (path_same_file(QFile::encodeName(member).constData(), p.constData()) == 1) return;
    paths_.insert(path);
}

QStringList SKPathSet::all_paths() const {
    QStringList out(paths_.begin(), paths_.end());
    // QSet has no defined order, so the list is sorted on each call.
    std::sort(out.begin(), out.end(), [](const QString &a, const QString &b) {
        return SKExtensions::path_compare(a, b) < 0;
    });
    return out;
}
