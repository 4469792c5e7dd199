/*
 * Finds the desktop applications that can open a file, judging by its extension, and starts one of
 * them on it. applicationsForName turns the extension into a MIME type with its aliases, then
 * combines the desktop entries below the data folders with the associations of the mimeapps.list
 * files. launch works from a desktop file's path instead: it parses that one file, has argvFor
 * build the arguments and starts the program detached. No state is kept between calls, so the
 * environment, folders and files are read again each time.
 */
#include "gui/results/recovery/open_with.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>
#include <map>

namespace {

// Relative entries are ignored, and the fallback is used when no absolute one remains. With
// "/opt/share::share" the result is just "/opt/share".
QStringList envDirs(const char *name, const QStringList &fallback) {
    const QString v = qEnvironmentVariable(name);
    QStringList out;
    for (const QString &d : v.split(':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(d)) out << d;
    return out.isEmpty() ? fallback : out;
}

// An unset, empty or relative variable gives the folder below the home folder.
QString envHome(const char *name, const QString &fallbackBelowHome) {
    const QString v = qEnvironmentVariable(name);
    if (QDir::isAbsolutePath(v)) return v;
    return QDir::homePath() + "/" + fallbackBelowHome;
}

// The user's folder comes first, and installedApplications relies on that order to let a user's
// entry replace a system one.
QStringList dataDirs() {
    return QStringList{envHome("XDG_DATA_HOME", ".local/share")} +
           envDirs("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"});
}

// Highest precedence first: the user's configuration, the system configuration, then the data
// folders. applicationsForName takes the first usable default, so reordering this list changes
// which application is the default.
QStringList mimeappsFiles() {
    QStringList out{envHome("XDG_CONFIG_HOME", ".config") + "/mimeapps.list"};
    for (const QString &d : envDirs("XDG_CONFIG_DIRS", {"/etc/xdg"})) out << d + "/mimeapps.list";
    for (const QString &d : dataDirs()) out << d + "/applications/mimeapps.list";
    return out;
}

// The groups of a desktop or mimeapps file: group -> key -> value, the
// value's string escapes undone. Localised keys are skipped.
using Groups = std::map<QString, std::map<QString, QString>>;

// Undoes one level of escaping. An unknown escape keeps its backslash, and so does a backslash at
// the end of the value. For instance a\sb becomes "a b", while \" stays as it is for splitExec to
// resolve.
QString unescape(const QString &v) {
    QString out;
    for (qsizetype i = 0; i < v.size(); i++) {
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        const QChar c = v[++i];
        if (c == 's')
            out += ' ';
        else if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'r')
            out += '\r';
        else if (c == '\\')
            out += '\\';
        else
            out += QString('\\') + c;  // kept for the Exec line's own quoting
    }
    return out;
}

// A file that is larger than 1 MiB or cannot be opened gives no groups, which callers treat like
// an empty file. Lines before the first group header and lines without a key are skipped.
Groups readGroups(const QString &path) {
    Groups g;
    QFile f(path);
    if (f.size() > (1 << 20) || !f.open(QIODevice::ReadOnly)) return g;
    QTextStream in(&f);
    QString group;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0 || group.isEmpty()) continue;
        const QString key = line.left(eq).trimmed();
        // A bracket marks a localised key such as Name[de], so the plain Name is the one callers
        // see.
        if (key.contains('[')) continue;
        auto &keys = g[group];
        // The first value of a repeated key stays, also when its group appears a second time
        // further down.
        if (!keys.count(key)) keys[key] = unescape(line.mid(eq + 1).trimmed());
    }
    return g;
}

QStringList listValue(const QString &v) {
    QStringList out;
    for (const QString &s : v.split(';', Qt::SkipEmptyParts))
        if (!s.trimmed().isEmpty()) out << s.trimmed();
    return out;
}

// Entries that are hidden, not meant for display, not applications, or lacking a name or Exec line
// give none. Menu and launch both go through this check, so an entry that is not offered cannot be
// started by its path either.
std::optional<SKDesktopApplication> parseDesktopFile(const QString &path, const QString &id) {
    const Groups g = readGroups(path);
    auto it = g.find("Desktop Entry");
    if (it == g.end()) return std::nullopt;
    const auto &k = it->second;
    // A missing key reads as an empty string, so the tests below need no separate case for it.
    auto value = [&k](const char *key) {
        auto v = k.find(key);
        return v == k.end() ? QString() : v->second;
    };
    if (value("Type") != "Application" || value("NoDisplay") == "true" ||
        value("Hidden") == "true" || value("Exec").isEmpty() || value("Name").isEmpty())
        return std::nullopt;
    SKDesktopApplication a;
    a.id = id;
    a.path = path;
    a.name = value("Name");
    a.exec = value("Exec");
    a.icon = value("Icon");
    a.mimeTypes = listValue(value("MimeType"));
    return a;
}

// Every shown application by desktop id; the first data folder that has
// an id wins.
std::map<QString, SKDesktopApplication> installedApplications() {
    std::map<QString, SKDesktopApplication> apps;
    QSet<QString> seen;
    for (const QString &d : dataDirs()) {
        const QString root = d + "/applications";
        QDirIterator it(root, {"*.desktop"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Subfolders become part of the id, joined by dashes: applications/kde/viewer.desktop
            // has the id kde-viewer.desktop. The associations in mimeapps.list are looked up by
            // this form.
            const QString id = QDir(root).relativeFilePath(path).replace('/', '-');
            if (seen.contains(id)) continue;
            // The id is marked before the file is parsed. A user's entry with Hidden=true
            // therefore masks the system entry of the same id, though it adds no application
            // itself.
            seen.insert(id);
            if (auto a = parseDesktopFile(path, id)) apps[id] = *a;
        }
    }
    return apps;
}

// Splits an Exec line into words by its quoting rules; none when a quote
// is left open.
std::optional<QStringList> splitExec(const QString &exec) {
    QStringList words;
    QString word;
    // inWord is kept apart from word being empty, so that a quoted empty string still counts as a
    // word. The line viewer "my file" "" gives three words, the last one empty.
    bool inWord = false, quoted = false;
    for (qsizetype i = 0; i < exec.size(); i++) {
        const QChar c = exec[i];
        if (quoted) {
            // Inside quotes a backslash escapes just the double quote, backquote, dollar sign and
            // backslash; before anything else it is an ordinary character.
            if (c == '\\' && i + 1 < exec.size() && QString("\"`$\\").contains(exec[i + 1])) {
                word += exec[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == '"') {
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) return std::nullopt;
    if (inWord) words << word;
    return words;
}

}  // namespace

QString SKOpenWith::mimeTypeForName(const QString &fileName) {
    const QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext.isEmpty()) return {};
    // A made-up name with the bare extension is matched, so the rest of the real name has no
    // influence and no file needs to exist. The catch-all default type counts as unknown,
    // otherwise every unfamiliar extension would seem to have a type.
    const QMimeType t = QMimeDatabase().mimeTypeForFile("x." + ext, QMimeDatabase::MatchExtension);
    return t.isValid() && !t.isDefault() ? t.name() : QString();
}

std::optional<SKDesktopApplication> SKOpenWith::applicationAt(const QString &desktopFile) {
    const QFileInfo fi(desktopFile);
    if (!fi.isFile() || fi.suffix() != "desktop") return std::nullopt;
    // The id here is the bare file name, without the subfolder prefix that installedApplications
    // adds. Compare ids from the two sources with care.
    return parseDesktopFile(fi.absoluteFilePath(), fi.fileName());
}

SKApplicationsForFile SKOpenWith::applicationsForName(const QString &fileName) {
    SKApplicationsForFile out;
    const QString type = mimeTypeForName(fileName);
    if (type.isEmpty()) return out;
    QStringList types{type};
    // Desktop files and association lists may still use an older name of the type, so the aliases
    // are looked up too.
    types += QMimeDatabase().mimeTypeForName(type).aliases();
    const auto apps = installedApplications();

    QStringList defaults, added;
    QSet<QString> removed;
    // All lists are collected before any is applied, so a removal counts against the added
    // associations and the applications' own MIME types wherever it was found.
    for (const QString &file : mimeappsFiles()) {
        const Groups g = readGroups(file);
        auto values = [&g, &types](const char *group) {
            QStringList v;
            auto it = g.find(group);
            if (it != g.end())
                for (const QString &t : types)
                    if (auto k = it->second.find(t); k != it->second.end())
                        v += listValue(k->second);
            return v;
        };
        defaults += values("Default Applications");
        added += values("Added Associations");
        for (const QString &r : values("Removed Associations")) removed.insert(r);
    }
    // A default may name an application that is not installed or not shown; such ids are passed
    // over until one is found. With "a.desktop;b.desktop" and only b installed, b becomes the
    // default.
    for (const QString &id : defaults)
        if (auto it = apps.find(id); it != apps.end()) {
            out.defaultApplication = it->second;
            break;
        }
    // The set merges applications that both declare the type and were added by an association, so
    // each is listed once.
    QSet<QString> ids;
    for (const QString &id : added)
        if (apps.count(id) && !removed.contains(id)) ids.insert(id);
    for (const auto &[id, app] : apps)
        for (const QString &t : types)
            if (app.mimeTypes.contains(t) && !removed.contains(id)) ids.insert(id);
    for (const QString &id : ids)
        if (!out.defaultApplication || out.defaultApplication->id != id) out.others << apps.at(id);
    // The set has no stable order, so equal names are settled by id; otherwise entries of the same
    // name could swap places between two menus.
    std::sort(out.others.begin(), out.others.end(),
              [](const SKDesktopApplication &a, const SKDesktopApplication &b) {
                  const int c = QString::localeAwareCompare(a.name, b.name);
                  return c != 0 ? c < 0 : a.id < b.id;
              });
    return out;
}

// Expands the Exec line word by word after splitting, so a file name with spaces or quotes stays
// one argument. For an application named Viewer, viewer --title=%c %U with /tmp/a b.txt gives the
// program's full path, --title=Viewer and /tmp/a b.txt.
std::optional<QStringList> SKOpenWith::argvFor(const SKDesktopApplication &app,
                                               const QString &file) {
    auto words = splitExec(app.exec);
    if (!words || words->isEmpty()) return std::nullopt;
    QStringList argv;
    bool placed = false;
    for (int w = 0; w < words->size(); w++) {
        const QString &word = (*words)[w];
        if (word == "%f" || word == "%F" || word == "%u" || word == "%U") {
            // The file is passed once, even when the line holds several file codes.
            if (!placed) argv << file;
            placed = true;
            continue;
        }
        // This code stands for two arguments, or for none without an icon, so it cannot be
        // expanded inside a word like the others.
        if (word == "%i") {
            if (!app.icon.isEmpty()) argv << "--icon" << app.icon;
            continue;
        }
        QString out;
        for (qsizetype i = 0; i < word.size(); i++) {
            if (word[i] != '%' || i + 1 == word.size()) {
                out += word[i];
                continue;
            }
            const QChar code = word[++i];
            if (code == '%')
                out += '%';
            else if (code == 'c')
                out += app.name;
            else if (code == 'k')
                out += app.path;
            else if ((code == 'f' || code == 'u') && !placed)
                out += file, placed = true;
            // deprecated and list codes inside a word are dropped
        }
        // A word that held nothing but dropped codes disappears instead of reaching the program as
        // an empty argument. The first word is kept regardless, because its position names the
        // program.
        if (w == 0 || !out.isEmpty()) argv << out;
    }
    if (!placed) argv << file;
    QString program = argv.first();
    // A bare program name is searched for on the PATH here, so a missing program is noticed before
    // anything is started.
    if (!QDir::isAbsolutePath(program)) program = QStandardPaths::findExecutable(program);
    if (program.isEmpty() || !QFileInfo(program).isExecutable()) return std::nullopt;
    argv[0] = program;
    return argv;
}

bool SKOpenWith::launch(const QString &desktopFile, const QString &file) {
    const auto app = applicationAt(desktopFile);
    if (!app) return false;
    auto argv = argvFor(*app, file);
    if (!argv) return false;
    // startDetached takes the program separately, so it must leave the list or it would be passed
    // again as the first argument.
    const QString program = argv->takeFirst();
    return QProcess::startDetached(program, *argv);
}
