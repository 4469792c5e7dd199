/*
 * Builds a Wi-Fi tray menu from nmcli's text output and turns clicks into further nmcli commands.
 * refresh() asks for the radio state and the networks, parses them and rebuilds the whole menu; a
 * timer repeats it, and setRadio() and join() call it once their command has run. The commands go
 * through run(), which blocks the calling thread until nmcli ends or the timeout passes.
 */
#include "airportmenu/network_menu.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>
#include <map>

namespace {

constexpr int kRefreshMs = 10000;
// Network names come from the air: nmcli's answers are bounded before use.
constexpr qint64 kMaxOutput = 1 << 20;
constexpr int kMaxLine = 1024;

// Three arcs over a dot, dark when the radio is on, grey when it is off.
QIcon wifiIcon(bool on) {
    QPixmap pm(22, 22);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = on ? QColor(20, 20, 20) : QColor(150, 150, 150);
    p.setPen(QPen(c, 2.2, Qt::SolidLine, Qt::RoundCap));
    // Radii 6, 12 and 18 around (11, 19). Qt counts angles in sixteenths of a degree, hence the
    // 16: each arc starts at 45 degrees and spans 90.
    for (int r = 6; r <= 18; r += 6)
        p.drawArc(QRectF(11 - r, 19 - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
    p.setBrush(c);
    p.drawEllipse(QPointF(11, 18), 1.8, 1.8);
    return QIcon(pm);
}

}  // namespace

// A backslash makes the next character literal, so `*:Cafe\:1:70:WPA2` gives "*", "Cafe:1", "70"
// and "WPA2". A lone backslash at the end is kept, and an empty line gives one empty field.
QStringList splitTerseLine(const QString &line) {
    QStringList fields;
    QString cur;
    for (int i = 0; i < line.size(); i++) {
        const QChar ch = line[i];
        if (ch == '\\' && i + 1 < line.size()) {
            cur += line[++i];
        } else if (ch == ':') {
            fields << cur;
            cur.clear();
        } else {
            cur += ch;
        }
    }
    fields << cur;
    return fields;
}

std::vector<WifiNetwork> parseWifiList(const QString &text) {
    std::map<QString, WifiNetwork> bySsid;
    // The map would return the names sorted; this keeps them in the order nmcli first listed them.
    std::vector<QString> order;
    for (const QString &line : text.split('\n', Qt::SkipEmptyParts)) {
        if (line.size() > kMaxLine) continue;
        if (bySsid.size() >= kMaxNetworks) break;
        const QStringList f = splitTerseLine(line);
        if (f.size() != 4 || f[1].isEmpty()) continue;
        WifiNetwork n;
        n.inUse = f[0].trimmed() == "*";
        n.ssid = f[1];
        bool ok = false;
        // Clamped to 0..100, so "137" becomes 100; text that is not a number clears ok and drops
        // the line.
        n.signal = qBound(0, f[2].toInt(&ok), 100);
        if (!ok) continue;
        n.secured = !f[3].isEmpty() && f[3] != "--";
        auto it = bySsid.find(n.ssid);
        if (it == bySsid.end()) {
            order.push_back(n.ssid);
            bySsid[n.ssid] = n;
        } else {
            // Several access points can share a name: one in use at 40 and another at 75 become a
            // single entry, in use, at 75. The secured flag stays as the first line gave it.
            it->second.inUse = it->second.inUse || n.inUse;
            it->second.signal = std::max(it->second.signal, n.signal);
        }
    }
    std::vector<WifiNetwork> out;
    for (const QString &s : order) out.push_back(bySsid[s]);
    return out;
}

AirPortStatusItemManager::AirPortStatusItemManager(QObject *parent) : QObject(parent) {}

AirPortStatusItemManager::~AirPortStatusItemManager() {
    // The menu has no parent and setContextMenu() takes no ownership, so it is deleted here; it is
    // null if finishInitialization() never ran.
    delete menu_;
}

void AirPortStatusItemManager::setBundle(const QString &nmcliPath) {
    nmcli_ = nmcliPath;
}

void AirPortStatusItemManager::setStatusItem(QSystemTrayIcon *item) {
    item_ = item;
}

void AirPortStatusItemManager::finishInitialization() {
    menu_ = new QMenu;
    item_->setContextMenu(menu_);
    item_->setToolTip("Wi-Fi");
    // A left click opens the same menu.
    connect(item_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
    });
    // Fills the menu and sets the icon before the tray item is shown.
    refresh();
    item_->show();
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &AirPortStatusItemManager::refresh);
    timer_->start(kRefreshMs);
}

// Arguments go to nmcli as a list without a shell, so a name with spaces or quotes stays one
// argument. Returns true only for a normal exit with code 0; a timeout, a failed start or
// oversized output returns false and leaves *out untouched, but a nonzero exit still fills it.
bool AirPortStatusItemManager::run(const QStringList &args, QString *out, int timeoutMs) {
    QProcess p;
    p.start(nmcli_, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    const QByteArray bytes = p.readAllStandardOutput();
    if (bytes.size() > kMaxOutput) return false;
    if (out) *out = QString::fromUtf8(bytes);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void AirPortStatusItemManager::refresh() {
    QString radio;
    const bool on = run({"-t", "-f", "WIFI", "radio"}, &radio) && radio.trimmed() == "enabled";
    std::vector<WifiNetwork> networks;
    QString list;
    if (on && run({"-t", "-f", "IN-USE,SSID,SIGNAL,SECURITY", "device", "wifi", "list"}, &list))
        networks = parseWifiList(list);

    // Both queries are finished by now, so the old entries stay in place while nmcli runs. clear()
    // deletes the old actions and their connections with them.
    menu_->clear();
    menu_->addAction(on ? "Wi-Fi: On" : "Wi-Fi: Off")->setEnabled(false);
    QAction *toggle = menu_->addAction(on ? "Turn Wi-Fi Off" : "Turn Wi-Fi On");
    connect(toggle, &QAction::triggered, this, [this, on] { setRadio(!on); });
    if (on) {
        menu_->addSeparator();
        if (networks.empty()) menu_->addAction("No networks found")->setEnabled(false);
        for (const WifiNetwork &n : networks) {
            // Only the suffix goes through arg(), so a "%1" inside a network name is not replaced.
            // A signal of 70 gives "Cafe  70%".
            QString label = n.ssid + QString("  %1%").arg(n.signal);
            if (n.secured) label += "  (secured)";
            QAction *a = menu_->addAction(label);
            a->setCheckable(true);
            a->setChecked(n.inUse);
            // Captures a copy, because the list is local and gone by the time of a click.
            connect(a, &QAction::triggered, this, [this, n] { join(n); });
        }
    }
    item_->setIcon(wifiIcon(on));
}

void AirPortStatusItemManager::setRadio(bool on) {
    run({"radio", "wifi", on ? "on" : "off"});
    // The command's result is not consulted: the menu shows the state nmcli reports now.
    refresh();
}

QString AirPortStatusItemManager::askPassword(const QString &ssid) {
    bool ok = false;
    const QString pw = QInputDialog::getText(
        nullptr, "Wi-Fi", QString("Password for the network \u201C%1\u201D:").arg(ssid),
        QLineEdit::Password, QString(), &ok);
    // Cancelling and entering nothing both give an empty string, which join() takes as giving up.
    return ok ? pw : QString();
}

void AirPortStatusItemManager::join(const WifiNetwork &network) {
    if (!network.secured) {
        run({"device", "wifi", "connect", network.ssid}, nullptr, 60000);
        refresh();
        return;
    }
    const QString password = askPassword(network.ssid);
    // A line break would end the secret's line in the file early.
    if (password.isEmpty() || password.contains('\n') || password.contains('\r')) return;

    // A saved profile for the name lets `connection up` take the secret from
    // a file: never in an argv, where every local user could read it.
    QString names;
    run({"-t", "-f", "NAME", "connection", "show"}, &names);
    bool known = false;
    // Profile names arrive escaped too, so they are unescaped before comparing: `Cafe\:1` matches
    // the network "Cafe:1".
    for (const QString &line : names.split('\n', Qt::SkipEmptyParts))
        known = known || splitTerseLine(line).value(0) == network.ssid;
    if (!known)
        run({"connection", "add", "type", "wifi", "con-name", network.ssid, "ssid", network.ssid,
             "wifi-sec.key-mgmt", "wpa-psk"});

    QTemporaryDir dir;  // mode 0700
    if (!dir.isValid()) return;
    const QString path = dir.path() + "/secrets";
    {
        // Created with owner-only access from the start. O_EXCL makes an existing file or link an
        // error instead of reusing it, and O_CLOEXEC keeps the descriptor out of child programs.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return;
        const QByteArray line = "802-11-wireless-security.psk:" + password.toUtf8() + "\n";
        // A short write counts as failure too, so nmcli is not given a truncated password.
        const bool written = ::write(fd, line.constData(), size_t(line.size())) == line.size();
        ::close(fd);
        if (!written) {
            QFile::remove(path);
            return;
        }
    }
    // run() returns only after nmcli has ended or been killed, so the file exists as long as nmcli
    // may read it and is removed right after.
    run({"connection", "up", "id", network.ssid, "passwd-file", path}, nullptr, 60000);
    QFile::remove(path);
    refresh();
}
