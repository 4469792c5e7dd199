// The settings file of the recovery environment: a binary property list
// whose root is a dictionary, read only through the checked reader and
// written beside itself, then renamed over the old one.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace SKSettingsFile {

// A property-list tree as Qt values: dictionaries become QVariantMap, arrays
// QVariantList, integers int (qlonglong beyond 32 bits), reals double,
// booleans bool, strings QString, data QByteArray, dates QDateTime (UTC).
// Null (with *ok false) for a value of another type or nested deeper than a
// file may be.
QVariant fromPlist(const void *node, bool *ok = nullptr);

// The dictionary a settings file's bytes hold, through the checked reader;
// nothing (*ok false) for anything else.
QVariantMap parse(const QByteArray &bytes, bool *ok = nullptr);
// dict as a binary property list; false when a value has no property-list
// form.
bool toBinary(const QVariantMap &dict, QByteArray *out);

// The dictionary of the file at home/Library/Preferences/name, or nothing
// (read is false) when it is missing, not a regular file (a FIFO does not
// block), larger than 64 MiB, not a property list the checked reader passes,
// or its root is no dictionary. No link is followed below home.
QVariantMap read(const QString &home, const QString &name, bool *read = nullptr);

// Writes dict as a binary property list to home/Library/Preferences/name:
// missing folders are made (no link followed), a new file beside the old one
// is written, given the home folder's owner and permissions (without the
// execute bits), synced and renamed over it. False when a value cannot be
// serialised or anything on the way fails; the old file then stays.
bool write(const QString &home, const QString &name, const QVariantMap &dict);

}  // namespace SKSettingsFile
