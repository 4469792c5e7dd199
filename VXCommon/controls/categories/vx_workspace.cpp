#include "VXCommon/controls/categories/vx_workspace.h"

#include "VXCommon/foundation/vx_strings.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

bool VXIsWorkspaceActive() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    return bus.interface()->isServiceRegistered("org.freedesktop.FileManager1").value();
}

QString VXAutostartPath() {
    const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
    const QString base =
        xdg.startsWith('/') ? QString::fromLocal8Bit(xdg) : QDir::homePath() + "/.config";
    return base + "/autostart";
}

namespace {

struct Entry {
    QString path, name, exec;
};

// The value of key in the "[Desktop Entry]" group of an entry file.
QString entryValue(const QString &text, const QString &key) {
    bool inGroup = false;
    for (const QString &raw : text.split('\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith('[')) {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (inGroup && line.startsWith(key + "=")) return line.mid(key.size() + 1);
    }
    return QString();
}

QList<Entry> entries() {
    QList<Entry> out;
    QDir dir(VXAutostartPath());
    for (const QFileInfo &fi : dir.entryInfoList({"*.desktop"}, QDir::Files, QDir::Name)) {
        QFile f(fi.filePath());
        if (fi.size() > 65536 || !f.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(f.readAll());
        out.push_back({fi.filePath(), entryValue(text, "Name"), entryValue(text, "Exec")});
    }
    return out;
}

// Quotes a path for the Exec key of an entry.
QString execQuoted(const QString &path) {
    QString q = path;
    q.replace('\\', "\\\\").replace('"', "\\\"").replace('`', "\\`").replace('$', "\\$");
    return '"' + q + '"';
}

QString execProgram(const QString &exec) {
    if (!exec.startsWith('"')) return exec.section(' ', 0, 0);
    QString out;
    for (int i = 1; i < exec.size(); ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size()) {
            out += exec[++i];
        } else if (exec[i] == '"') {
            break;
        } else {
            out += exec[i];
        }
    }
    return out;
}

}  // namespace

bool VXLoginItemExists(const QString &name, const QUrl &url, QString *item) {
    const QString program = url.isLocalFile() ? url.toLocalFile() : QString();
    for (const Entry &e : entries()) {
        bool match = false;
        if (!name.isEmpty()) match = e.name.compare(name, Qt::CaseInsensitive) == 0;
        if (!match && !program.isEmpty()) match = execProgram(e.exec) == program;
        if (match) {
            if (item) *item = e.path;
            return true;
        }
    }
    return false;
}

bool VXAddToLoginItems(const QUrl &url) {
    if (!url.isLocalFile()) return false;
    const QString program = url.toLocalFile();
    const QString base = QFileInfo(program).fileName();
    if (base.isEmpty() || base.contains('/') || base.startsWith('.') || base.contains(QChar(0)))
        return false;
    const QString dir = VXAutostartPath();
    if (!QDir().mkpath(dir)) return false;
    const QString text = QStringLiteral(
                             "[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n"
                             "X-GNOME-Autostart-enabled=true\n")
                             .arg(base, execQuoted(program));
    const QByteArray bytes = text.toUtf8();
    // A new temporary file (never through a link) renamed over the entry.
    const QByteArray final_path =
        VXString::safeFileSystemRepresentation(dir + "/" + base + ".desktop");
    QByteArray tmp = VXString::safeFileSystemRepresentation(dir + "/.vx-login-XXXXXX");
    if (final_path.isNull() || tmp.isNull()) return false;
    const int fd = mkstemp(tmp.data());
    if (fd < 0) return false;
    bool ok = fchmod(fd, 0644) == 0;
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += n;
    }
    if (close(fd) != 0) ok = false;
    if (ok) ok = rename(tmp.constData(), final_path.constData()) == 0;
    if (!ok) unlink(tmp.constData());
    return ok;
}

bool VXRemoveFromLoginItems(const QUrl &url, const QString &name) {
    QString item;
    if (!VXLoginItemExists(name, url, &item)) return false;
    const QByteArray p = VXString::safeFileSystemRepresentation(item);
    return !p.isNull() && unlink(p.constData()) == 0;
}

QString VXApplicationSupportPath() {
    return QDir::homePath() + "/.config/" + QCoreApplication::applicationName();
}
