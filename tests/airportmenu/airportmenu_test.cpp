// SKAirPortMenu on an X server of its own, with trayer as the system tray
// and a stand-in nmcli that records its arguments and prints canned output.
#include "airportmenu/app_delegate.h"
#include "airportmenu/network_menu.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Each call becomes one line in `calls`, with a tab after each argument, so a logged line also
// ends in a tab. Flag files beside the script hold its state: `stopped` makes the general query
// exit with 8, `radio-off` turns the radio answer to disabled. The argument after `passwd-file` is
// copied with its mode while the call runs, since the caller may delete it afterwards. The script
// sets its own PATH because the tests narrow theirs to the folder with nmcli.
const char kStandIn[] = R"(#!/bin/sh
PATH=/usr/bin:/bin
here=$(dirname "$0")
printf '%s\t' "$@" >>"$here/calls"
echo >>"$here/calls"
prev=""
for a in "$@"; do
  if [ "$prev" = passwd-file ]; then stat -c %a "$a" >"$here/secret-mode"; cat "$a" >"$here/secret-copy"; fi
  prev="$a"
done
case "$*" in
  "-t -f RUNNING general")
    if [ -e "$here/stopped" ]; then echo "Error: NetworkManager is not running." >&2; exit 8; fi
    echo running ;;
  "-t -f WIFI radio") if [ -e "$here/radio-off" ]; then echo disabled; else echo enabled; fi ;;
  "radio wifi off") touch "$here/radio-off" ;;
  "radio wifi on") rm -f "$here/radio-off" ;;
  "-t -f IN-USE,SSID,SIGNAL,SECURITY device wifi list")
    printf '*:Home Net:82:WPA2\n :Caf\\:e:40:\n :Office:67:WPA1 WPA2\n :Office:30:WPA2\n ::55:WPA2\n' ;;
  "-t -f NAME connection show") echo "Home Net" ;;
esac
exit 0
)";

// gtest builds a new fixture for each test, so each one gets its own temporary folder, call log
// and flag files.
class AirPortMenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bin = tmp.path() + "/bin";
        QDir().mkpath(bin);
        QFile f(bin + "/nmcli");
        f.open(QIODevice::WriteOnly);
        f.write(kStandIn);
        // Closing writes out the buffered script; Linux also refuses to execute a file that is
        // still open for writing.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Saved because hostInProcess() replaces PATH for the whole test process.
        savedPath = qgetenv("PATH");
    }
    // Ends trayer as well as restoring PATH, so the next test again begins without a tray from
    // this one.
    void TearDown() override {
        qputenv("PATH", savedPath);
        if (trayer.state() != QProcess::NotRunning) {
            trayer.kill();
            trayer.waitForFinished(5000);
        }
    }
    bool startTray() {
        trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request",
                                "--height", "24", "--transparent", "false", "--tint", "0xffffff"});
        if (!trayer.waitForStarted(5000)) return false;
        QElapsedTimer t;
        t.start();
        while (!QSystemTrayIcon::isSystemTrayAvailable()) {
            if (t.elapsed() > 10000) return false;
            QTest::qWait(50);
        }
        return true;
    }
    // Runs the installed helper as a separate process and gives its exit code, or -1 when it had
    // to be killed after 5 seconds.
    int runProgram(const QString &path) {
        QProcess p;
        // The child keeps the rest of the environment, the display among it; the PATH of the test
        // process stays as it was.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", path);
        p.setProcessEnvironment(env);
        p.start(SKARVEL_BINARY_DIR "/stage/lib/skarvel/Helpers/SKAirPortMenu", {});
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished();
            return -1;  // still running
        }
        return p.exitCode();
    }
    // One string per nmcli call, for example "radio\twifi\toff\t". Comparisons of whole entries
    // must include the last tab. Before the first call there is no log and the list is empty.
    QStringList calls() {
        QFile f(bin + "/calls");
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    QStringList menuTexts(QMenu *m) {
        QStringList out;
        for (QAction *a : m->actions())
            if (!a->isSeparator()) out << a->text();
        return out;
    }
    // Matches by prefix because the labels carry more than the name: "Office" finds "Office  67%
    // (secured)". Gives the first match, or null.
    QAction *action(QMenu *m, const QString &prefix) {
        for (QAction *a : m->actions())
            if (a->text().startsWith(prefix)) return a;
        return nullptr;
    }
    std::unique_ptr<AppDelegate> hostInProcess() {
        qputenv("PATH", bin.toUtf8());
        auto d = std::make_unique<AppDelegate>();
        if (!d->loadAirPortMenu()) return nullptr;
        return d;
    }

    QTemporaryDir tmp;
    QString bin;
    QByteArray savedPath;
    QProcess trayer;
};

TEST_F(AirPortMenuTest, ExitsOneAtOnceWhereItCannotHostTheMenu) {
    struct Case {
        const char *name;
        bool tray;
        bool nmcli;
        bool running;
    };
    // The order matters. A tray started for the second case stays up for the third, and the
    // `stopped` flag is not taken away again, so the case without a tray comes first and the
    // stopped service last.
    const Case cases[] = {
        {"no system tray", false, true, true},
        {"no nmcli", true, false, true},
        {"NetworkManager not running", true, true, false},
    };
    // As the child's PATH, an empty folder makes nmcli impossible to find.
    const QString empty = tmp.path() + "/empty";
    QDir().mkpath(empty);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tray && trayer.state() == QProcess::NotRunning) {
            ASSERT_TRUE(startTray());
        }
        // Opening the temporary QFile creates the empty flag file, and its destructor closes it at
        // the end of the statement.
        if (!c.running) QFile(bin + "/stopped").open(QIODevice::WriteOnly);
        // A helper that lingered would give -1 here, so the value 1 also shows that it left within
        // the time limit.
        EXPECT_EQ(runProgram(c.nmcli ? bin : empty), 1);
    }
}

TEST_F(AirPortMenuTest, StaysRunningWithATray) {
    ASSERT_TRUE(startTray());
    EXPECT_EQ(runProgram(bin), -1);
}

TEST_F(AirPortMenuTest, TheItemAppearsAndItsMenuListsTheNetworks) {
    ASSERT_TRUE(startTray());
    auto host = hostInProcess();
    ASSERT_TRUE(host);
    QSystemTrayIcon *item = host->airportStatusItem();
    QMenu *menu = host->airportStatus()->menu();
    EXPECT_EQ(item->contextMenu(), menu);
    EXPECT_EQ(menuTexts(menu),
              (QStringList{"Wi-Fi: On", "Turn Wi-Fi Off", "Home Net  82%  (secured)", "Caf:e  40%",
                           "Office  67%  (secured)"}));
    EXPECT_TRUE(action(menu, "Home Net")->isChecked());
    EXPECT_FALSE(action(menu, "Office")->isChecked());

    // The tray embeds the item: it gets a place on the screen, and a picture of the
    // tray shows the icon drawn there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return item->geometry().width() > 0; }, 10000));
    // Having a place on the screen does not prove that the icon is painted, so the picture is
    // taken a little later.
    QTest::qWait(300);
    const QRect g = item->geometry();
    QScreen *screen = QGuiApplication::primaryScreen();
    // trayer sits at the top edge with a height of 24, so a strip of 40 pixels covers it.
    const QImage shot = screen->grabWindow(0, 0, 0, screen->geometry().width(), 40).toImage();
    QDir().mkpath(SKARVEL_BINARY_DIR "/screenshots");
    shot.save(SKARVEL_BINARY_DIR "/screenshots/airport-menu-tray.png");
    // Grey values below 80 of 255 count as dark. An empty light patch would give none, so more
    // than ten inside the item's rectangle stand for a drawn icon.
    int dark = 0;
    for (int y = g.top(); y <= g.bottom() && y < shot.height(); y++)
        for (int x = g.left(); x <= g.right(); x++)
            if (qGray(shot.pixel(x, y)) < 80) dark++;
    EXPECT_GT(dark, 10);
}

TEST_F(AirPortMenuTest, TheRadioItemTurnsWifiOff) {
    ASSERT_TRUE(startTray());
    auto host = hostInProcess();
    ASSERT_TRUE(host);
    QMenu *menu = host->airportStatus()->menu();
    action(menu, "Turn Wi-Fi Off")->trigger();
    EXPECT_TRUE(calls().contains("radio\twifi\toff\t"));
    EXPECT_EQ(menuTexts(menu), (QStringList{"Wi-Fi: Off", "Turn Wi-Fi On"}));
    action(menu, "Turn Wi-Fi On")->trigger();
    EXPECT_TRUE(calls().contains("radio\twifi\ton\t"));
}

TEST_F(AirPortMenuTest, JoiningASecuredNetworkPassesTheSecretOnlyInAFile) {
    ASSERT_TRUE(startTray());
    auto host = hostInProcess();
    ASSERT_TRUE(host);
    // The colon is also the separator in the secret file, so this value shows that it is passed on
    // unchanged.
    const QString secret = "correct horse:battery";
    bool masked = false;
    // trigger() does not return while the password dialog is open. The answer is therefore queued
    // first and runs inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        (void)QTest::qWaitFor(
            [] { return qobject_cast<QInputDialog *>(QApplication::activeModalWidget()); }, 5000);
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        // Without a dialog `masked` stays false and the test fails below.
        if (!dialog) return;
        auto *field = dialog->findChild<QLineEdit *>();
        masked = field && field->echoMode() == QLineEdit::Password;
        dialog->setTextValue(secret);
        dialog->accept();
    });
    action(host->airportStatus()->menu(), "Office")->trigger();
    EXPECT_TRUE(masked);

    const QStringList log = calls();
    EXPECT_TRUE(
        log.contains("connection\tadd\ttype\twifi\tcon-name\tOffice\tssid\tOffice\twifi-sec.key-"
                     "mgmt\twpa-psk\t"));
    QString up;
    for (const QString &l : log) {
        // Command lines can be read by other processes, so the secret may not appear in the
        // arguments of any call.
        EXPECT_FALSE(l.contains(secret)) << l.toStdString();
        if (l.startsWith("connection\tup\t")) up = l;
    }
    // Skipping empty parts drops the piece after the last tab, which leaves six: the five words
    // checked below and the path of the secret file.
    const QStringList args = up.split('\t', Qt::SkipEmptyParts);
    ASSERT_EQ(args.size(), 6) << up.toStdString();
    EXPECT_EQ(args.mid(0, 5), (QStringList{"connection", "up", "id", "Office", "passwd-file"}));
    EXPECT_FALSE(QFile::exists(args[5]));  // removed afterwards

    QFile copy(bin + "/secret-copy"), mode(bin + "/secret-mode");
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly) && mode.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(copy.readAll()), "802-11-wireless-security.psk:" + secret + "\n");
    EXPECT_EQ(mode.readAll().trimmed(), "600");
}

TEST_F(AirPortMenuTest, ACancelledPasswordJoinsNothingAndOpenNetworksAskNone) {
    ASSERT_TRUE(startTray());
    auto host = hostInProcess();
    ASSERT_TRUE(host);
    bool asked = false;
    QTimer::singleShot(0, [&] {
        (void)QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000);
        if (auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
            asked = true;
            dialog->reject();
        }
    });
    // Returns once the queued callback has rejected the dialog.
    action(host->airportStatus()->menu(), "Office")->trigger();
    EXPECT_TRUE(asked);
    for (const QString &l : calls())
        EXPECT_FALSE(l.startsWith("connection\tup")) << l.toStdString();

    // A dialog would run its own loop, in which this timer fires.
    asked = false;
    // Tells "no dialog was open" from "the timer has not run yet", since `asked` is false in both
    // cases.
    bool fired = false;
    QTimer::singleShot(0, [&] {
        fired = true;
        asked = QApplication::activeModalWidget() != nullptr;
        // Closing an unexpected dialog lets trigger() return, so the test fails instead of
        // hanging.
        if (asked) QApplication::activeModalWidget()->close();
    });
    action(host->airportStatus()->menu(), "Caf:e")->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired; }, 5000));
    EXPECT_FALSE(asked);
    EXPECT_TRUE(calls().contains("device\twifi\tconnect\tCaf:e\t"));
}

TEST(WifiList, ReadsNmclisTerseLines) {
    struct Case {
        const char *name;
        QString text;
        std::vector<std::tuple<QString, int, bool, bool>> want;  // name, signal, secured, in use
    };
    // The C++ literal `Caf\\:e\\\\1` is `Caf\:e\\1` in nmcli's output and reads back as `Caf:e\1`.
    // A security of `--` or nothing means an open network. `:B:40` has one field too few, and 250
    // is capped to 100. The over-long line is skipped without losing the line after it.
    const Case cases[] = {
        {"escapes", " :Caf\\:e\\\\1:40:--\n", {{"Caf:e\\1", 40, false, false}}},
        {"in use and secured", "*:Home:82:WPA2\n", {{"Home", 82, true, true}}},
        {"a name twice keeps the strongest",
         " :Lab:30:WPA2\n*:Lab:67:WPA2\n",
         {{"Lab", 67, true, true}}},
        {"hidden names, bad signals and short lines are left out",
         " ::55:WPA2\n :A:x:\n :B:40\n",
         {}},
        {"signals are percentages", " :Far:250:\n", {{"Far", 100, false, false}}},
        {"an over-long line",
         " :" + QString(2000, 'n') + ":50:\n :Ok:50:\n",
         {{"Ok", 50, false, false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = parseWifiList(c.text);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(std::make_tuple(got[i].ssid, got[i].signal, got[i].secured, got[i].inUse),
                      c.want[i]);
    }
    QString many;
    // The 200 names differ, so it is the limit and not the merging of equal names that shortens
    // the list.
    for (int i = 0; i < 200; i++) many += QString(" :net%1:50:\n").arg(i);
    EXPECT_EQ(parseWifiList(many).size(), kMaxNetworks);
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests returns before QApplication is made, so it works without a display.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    QTemporaryDir home;
    const QByteArray h = home.path().toUtf8();
    // Set before QApplication exists, so that settings and caches go to the temporary home and not
    // to the user's.
    setenv("HOME", h.constData(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/.config").constData(), 1);
    setenv("XDG_DATA_HOME", (h + "/.local/share").constData(), 1);
    setenv("XDG_CACHE_HOME", (h + "/.cache").constData(), 1);
    QApplication app(argc, argv);
    // Otherwise closing a password dialog, the last open window, could make the application quit
    // in the middle of a test.
    app.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
