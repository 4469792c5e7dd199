// The desktop around the application: a file manager on the session bus,
// login items as XDG autostart entries, and the application's support
// folder.
#pragma once

#include <QString>
#include <QUrl>

// Someone owns org.freedesktop.FileManager1 on the session bus.
bool VXIsWorkspaceActive();

// The user's autostart folder ($XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart).
QString VXAutostartPath();
// An entry whose name equals name (any case) or whose program is url's
// file; its entry file's path through item when given.
bool VXLoginItemExists(const QString &name, const QUrl &url, QString *item = nullptr);
// Writes "<program's file name>.desktop" for url's local file; false for a
// name that is not a plain file name or when the entry cannot be written.
bool VXAddToLoginItems(const QUrl &url);
// Removes the entry found by name or url; true only when one was removed.
bool VXRemoveFromLoginItems(const QUrl &url, const QString &name);

// ~/.config/<process name>; not created.
QString VXApplicationSupportPath();
