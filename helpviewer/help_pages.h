// Which addresses the help viewer may load: files of the install's help
// book, nothing else. Any local process of the user that holds the token can
// send an address, so the rule is checked on the resolved path.
#pragma once

#include <QString>
#include <QUrl>

namespace skhelp {

// The install's share/skarvel folder for a program in <root>/lib/skarvel/Helpers.
QString shareRootForExecutableDir(const QString &execDir);

// The canonical path of a file URL whose real path lies below root (both
// resolved, compared by components); empty for anything else (web
// addresses, missing files, folders, paths leaving root through ".." or a
// symbolic link).
QString allowedPagePath(const QUrl &url, const QString &root);

}  // namespace skhelp
