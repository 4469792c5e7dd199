// The applications that open a file of a given type: desktop entries of
// the XDG data folders and the associations of mimeapps.list, the type
// told by the name's extension alone (nothing is created to ask). An
// application is named by the path of its desktop file and started with an
// argument list made from its Exec line, never through a shell.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct SKDesktopApplication {
    QString id;    // "org.example.Viewer.desktop"
    QString path;  // the desktop file
    QString name;
    QString exec;
    QString icon;
    QStringList mimeTypes;
};

struct SKApplicationsForFile {
    std::optional<SKDesktopApplication> defaultApplication;
    QList<SKDesktopApplication> others;  // without the default, sorted by name
};

class SKOpenWith {
  public:
    // The MIME type of the name's extension (lower-cased); empty when the
    // extension names none or the name has none.
    static QString mimeTypeForName(const QString &fileName);
    // From $XDG_DATA_HOME, $XDG_DATA_DIRS, $XDG_CONFIG_HOME and
    // $XDG_CONFIG_DIRS as they are now.
    static SKApplicationsForFile applicationsForName(const QString &fileName);
    // The desktop file's application, shown ones only; none for anything
    // else.
    static std::optional<SKDesktopApplication> applicationAt(const QString &desktopFile);
    // program and arguments from the Exec line with file in place of its
    // field code (appended when it has none); none for a line that cannot be
    // read or a program that is not found.
    static std::optional<QStringList> argvFor(const SKDesktopApplication &app, const QString &file);
    // Starts the application (detached) on file; false when it cannot be.
    static bool launch(const QString &desktopFile, const QString &file);
};
