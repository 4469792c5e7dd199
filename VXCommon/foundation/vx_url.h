// Reachability, bookmarks, path building and the applications that open
// things.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>

namespace VXURL {

// The URL's host resolves. Without a host to ask, the answer is
// interaction itself.
bool connectionPossibleWithInteraction(const QUrl &url, bool interaction);
bool connectionPossible(const QUrl &url);
// Asks in the background; handler runs on context's thread.
void connectionPossibleWithHandler(const QUrl &url, QObject *context,
                                   std::function<void(bool)> handler);

// A bookmark is the item's path bytes.
QByteArray persistentAccessBookmark(const QUrl &url);
QByteArray persistentAccessReadOnlyBookmark(const QUrl &url);
QUrl URLWithPersistentAccessBookmark(const QByteArray &bookmark);
QUrl URLByAppendingPathComponents(const QUrl &url, const QStringList &components);

// The desktop entry of the application with that identifier ("<id>.desktop"
// in the data folders' applications/); empty when none, with error set.
QList<QUrl> URLsForBundleIdentifier(const QString &identifier, int *error = nullptr);
// The desktop entry of the default application for the URL (its scheme, or
// a file's type), through xdg-mime; empty with error set when none.
QUrl URLForDefaultApplicationOpeningURL(const QUrl &url, int *error = nullptr);

}  // namespace VXURL
