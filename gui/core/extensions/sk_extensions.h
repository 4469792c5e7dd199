// The product's additions: size texts of the whole application, short date
// texts, path ordering, unique names for recovered files and folders, and a
// set of paths that holds each file once.
#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace SKExtensions {

// Short date and time of the user's locale, "Today"/"Yesterday" where they
// apply.
QString shortDateTimeDescription(const QDateTime &date);
// "2 kb" -> 2,000, "2.5T" -> 2,500,000,000,000, no number -> 0 (has false).
int64_t numberWithFormattedSize(const QString &text, bool *has_number = nullptr);
// "1.5 KB", "1 TB", "999 bytes": base 1,000, or 1,024 for any other base.
QString stringWithFormattedSize(uint64_t size, unsigned base);
QString stringWithFormattedSize(uint64_t size);
// Localised case-insensitive comparison: <0, 0, >0.
int path_compare(const QString &a, const QString &b);
// path itself when free, else "<name>_<n>[.<ext>]" for the first free n.
QString makeUniqueFilePath(const QString &path);
// Makes every missing folder of path: the path with links resolved, or an
// empty string at the first folder that cannot be made.
QString makeDirectoryAtPath(const QString &path);
// path itself when free, else "<last component> <n>" beside it; makes
// nothing.
QString makeUniqueDirectoryForPath(const QString &path);

}  // namespace SKExtensions

// Paths of which each names a different file (a folder reached directly and
// through a link counts once).
class SKPathSet {
  public:
    void add_path(const QString &path);
    // Every member sorted with path_compare.
    QStringList all_paths() const;
    int count() const { return int(paths_.size()); }

  private:
    QSet<QString> paths_;
};
