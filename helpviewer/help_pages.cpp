#include "helpviewer/help_pages.h"

#include <QDir>
#include <QFileInfo>

#include <climits>
#include <cstdlib>

namespace skhelp {

namespace {

QString realPath(const QString &path) {
    char buf[PATH_MAX];
    const QByteArray native = QFile::encodeName(path);
    if (!realpath(native.constData(), buf)) return {};
    return QFile::decodeName(buf);
}

}  // namespace

QString shareRootForExecutableDir(const QString &execDir) {
    return QDir::cleanPath(execDir + "/../../../share/skarvel");
}

QString allowedPagePath(const QUrl &url, const QString &root) {
    if (!url.isValid() || !url.isLocalFile()) return {};
    // A host part names another machine's file.
    if (!url.host().isEmpty() && url.host() != "localhost") return {};
    const QString realRoot = realPath(root);
    if (realRoot.isEmpty()) return {};
    const QString path = realPath(url.toLocalFile());
    if (path.isEmpty() || !QFileInfo(path).isFile()) return {};
    // realpath gives no "." or ".." and no doubled slashes, so a prefix that
    // ends in a slash is a comparison by components.
    const QString prefix = realRoot.endsWith('/') ? realRoot : realRoot + '/';
    if (!path.startsWith(prefix)) return {};
    return path;
}

}  // namespace skhelp
