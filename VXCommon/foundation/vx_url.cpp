/*
 * Checks whether a URL's host resolves, converts local files to path bookmarks and back, and finds
 * desktop entries. The default-application lookup runs xdg-mime through VXTask, first for a file's
 * type and then for that type's handler. Both application lookups end in findDesktopEntry and
 * report through an optional error code, 0 on success. Resolving blocks its caller, so the handler
 * variant does it on a thread of its own and posts the answer back.
 */
#include "VXCommon/foundation/vx_url.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QStandardPaths>

#include <netdb.h>
#include <sys/socket.h>

#include <thread>

namespace {

// No such application or handler (the system's "application not found").
constexpr int kNotFound = -10814;

QString findDesktopEntry(const QString &fileName) {
    // The folders come in order of priority, so an entry in the user's own folder wins over a
    // system one of the same name.
    for (const QString &dir : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        const QString p = dir + "/" + fileName;
        if (QFileInfo(p).isFile()) return p;
    }
    return QString();
}

QString xdgMime() { return QStandardPaths::findExecutable("xdg-mime"); }

}  // namespace

namespace VXURL {

bool connectionPossibleWithInteraction(const QUrl &url, bool interaction) {
    const QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.isEmpty()) return interaction;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    // Only name resolution is tried and no connection is made, so true does not mean that the host
    // answers.
    const bool ok = getaddrinfo(host.constData(), nullptr, &hints, &res) == 0;
    if (res) freeaddrinfo(res);
    return ok;
}

bool connectionPossible(const QUrl &url) { return connectionPossibleWithInteraction(url, false); }

void connectionPossibleWithHandler(const QUrl &url, QObject *context,
                                   std::function<void(bool)> handler) {
    QPointer<QObject> target(context);
    std::thread([url, target, handler]() {
        const bool possible = connectionPossible(url);
        // Once context is destroyed, or if it was null from the start, the answer is dropped and
        // handler does not run.
        if (!target) return;
        QMetaObject::invokeMethod(
            target.data(),
            [handler, possible]() {
                // Qt's event loop does not support exceptions passing through it, so they end
                // here.
                try {
                    handler(possible);
                } catch (const std::exception &e) {
                    VXLog("Exception @ %u: %s Backtrace: %s", unsigned(__LINE__), e.what(), "");
                } catch (...) {
                    VXLog("Exception @ %u: %s Backtrace: %s", unsigned(__LINE__), "unknown", "");
                }
            },
            Qt::QueuedConnection);
    }).detach();
}

QByteArray persistentAccessBookmark(const QUrl &url) {
    // A URL that is not local gives an empty bookmark, which URLWithPersistentAccessBookmark turns
    // back into an empty URL.
    return url.isLocalFile() ? QFile::encodeName(url.toLocalFile()) : QByteArray();
}

QByteArray persistentAccessReadOnlyBookmark(const QUrl &url) { return persistentAccessBookmark(url); }

QUrl URLWithPersistentAccessBookmark(const QByteArray &bookmark) {
    if (bookmark.isEmpty()) return QUrl();
    return QUrl::fromLocalFile(QFile::decodeName(bookmark));
}

QUrl URLByAppendingPathComponents(const QUrl &url, const QStringList &components) {
    QUrl out = url;
    QString path = out.path();
    for (const QString &c : components) {
        // "/a" and "/a/" with {"b", "c"} both give "/a/b/c".
        if (!path.endsWith('/')) path += '/';
        path += c;
    }
    out.setPath(path);
    return out;
}

QList<QUrl> URLsForBundleIdentifier(const QString &identifier, int *error) {
    if (error) *error = 0;
    // The identifier becomes a file name; a slash in it would lead the search out of the
    // applications folders.
    if (identifier.isEmpty() || identifier.contains('/')) {
        if (error) *error = kNotFound;
        return {};
    }
    const QString entry = findDesktopEntry(identifier + ".desktop");
    if (entry.isEmpty()) {
        if (error) *error = kNotFound;
        return {};
    }
    return {QUrl::fromLocalFile(entry)};
}

QUrl URLForDefaultApplicationOpeningURL(const QUrl &url, int *error) {
    // Set in advance, so each early return below already reports "not found".
    if (error) *error = kNotFound;
    const QString tool = xdgMime();
    if (tool.isEmpty() || !url.isValid()) return QUrl();
    QString type;
    if (url.isLocalFile()) {
        type = VXTask::outputStringForTaskAtPath(tool, {"query", "filetype", url.toLocalFile()}, true)
                   .trimmed();
    } else if (!url.scheme().isEmpty()) {
        // "https" is looked up as "x-scheme-handler/https".
        type = "x-scheme-handler/" + url.scheme();
    }
    if (type.isEmpty()) return QUrl();
    const QString desktop =
        VXTask::outputStringForTaskAtPath(tool, {"query", "default", type}, true).trimmed();
    if (desktop.isEmpty() || desktop.contains('/')) return QUrl();
    const QString entry = findDesktopEntry(desktop);
    if (entry.isEmpty()) return QUrl();
    if (error) *error = 0;
    return QUrl::fromLocalFile(entry);
}

}  // namespace VXURL
