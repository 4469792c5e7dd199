// A started application over the fake backend (or the real one): fresh
// settings, its own lock folder and backend name, and the user's answers
// given by the test.
#pragma once

#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_process.h"
#include "gui/shell/app/widgets/application_controller.h"
#include "gui/results/scanfiles/widgets/save_delete_scans.h"
#include "gui/core/backend/waits.h"
#include "gui/drives/media/media_list.h"
#include "gui/core/store/sk_user_defaults.h"
#include "tests/support/fake_backend.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTimer>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace sktest {

// One call of the alert hook, kept in call order so that a test can check the style, the texts and
// the button titles offered.
struct Alert {
    int style;
    QString message, info;
    QStringList buttons;
};

class AppFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // Symbolic links in the temporary path are resolved here, so tests can compare root +
        // "/ws" as plain text with the path the backend was given.
        root = QDir(tmp.path()).canonicalPath();
        QDir(root).mkpath("home");
        QDir(root).mkpath("lock");
        QDir(root).mkpath("ws");
        SKUserDefaults::Setup setup;
        setup.systemFile = root + "/settings.conf";
        // The settings last for the whole test, not for one controller: an accepted licence is
        // still known after app.reset() and a second make().
        SKUserDefaults::installStandardUserDefaults(setup);
        VXProcess::setLockFolder(root + "/lock");
        recordPath = root + "/record.txt";
        setenv("SKTEST_FAKE_RECORD", recordPath.toUtf8().constData(), 1);
        unsetenv("SKTEST_FAKE_MODE");
        VXSetLogSink([this](const char *l) { log << QString::fromUtf8(l); });
    }
    void TearDown() override {
        // The application goes first because its hooks and the dialog timer use this fixture's
        // members, and lines logged while it is destroyed still need the sink.
        app.reset();
        VXSetLogSink({});
        unsetenv("SKTEST_FAKE_RECORD");
        unsetenv("SKTEST_FAKE_MODE");
        VXProcess::setLockFolder(QString());
    }

    BackendSettings settings(bool real = false) {
        static int n = 0;
        BackendSettings s;
        s.path = real ? QString(SKARVEL_BINARY_DIR "/stage/lib/skarvel/Helpers/SKBackend")
                      : QString::fromStdString(fake_backend_program());
        // The process id keeps parallel test runs apart and the counter keeps calls apart: in
        // process 4321 the first two calls give "sktest.app.4321.1" and "sktest.app.4321.2".
        s.uiName = QString("sktest.app.%1.%2").arg(getpid()).arg(++n);
        s.userHome = root + "/home";
        s.workspace = root + "/ws";
        s.arguments = {"Skarvel"};
        return s;
    }

    // The answers are read when a hook is called, so a test may change them after make().
    SKApplicationController::Hooks hooks() {
        SKApplicationController::Hooks h;
        h.alert = [this](int style, const QString &m, const QString &i, const QStringList &b) {
            alerts.push_back({style, m, i, b});
            // The answer is an index into the buttons: with {"Quit", "Cancel"}, 0 quits and 1
            // cancels.
            return alertAnswer;
        };
        h.hudAlert = [this](const QString &t, const QString &m, const QString &, const QString &,
                            const QString &) {
            hudAlerts << (t + "|" + m);
            // Events are served while the alert is up, so other reports can arrive before the
            // answer is given.
            if (hudSpin > 0) SKApplication::pause(hudSpin);
            return hudAnswer;
        };
        h.licence = [this] {
            ++licenceAsked;
            return licenceAnswer;
        };
        h.exit = [this](int code) {
            exits << code;
            // Sampled inside the exit call. It also stays false when no exit happened, so check
            // exits with it.
            backendRunningAtExit = app && app->backend() && app->backend()->is_running();
        };
        return h;
    }

    // The new controller is built before adopt() lets go of the old one, so call app.reset()
    // before making a second.
    void make(const BackendSettings &s) {
        adopt(std::make_unique<SKApplicationController>(s, hooks()), s);
        answerScansDialog();
    }
    // The program's own save-and-delete view at quit, answered as a person
    // does: "Quit", or "Cancel" when dialogCancels.
    void answerScansDialog() {
        // Owned by the controller, so app must be set first and the timer ends with it.
        auto *t = new QTimer(app.get());
        QObject::connect(t, &QTimer::timeout, [this] {
            for (QWidget *w : QApplication::topLevelWidgets())
                for (SaveDeleteScans *v : w->findChildren<SaveDeleteScans *>()) {
                    // Polling also works while terminate() waits in the dialog, since the timer
                    // fires from the dialog's own event loop.
                    if (!v->isVisible() || !v->quitting()) continue;
                    for (QPushButton *b : v->findChildren<QPushButton *>())
                        if (b->isVisible() && b->text() == (dialogCancels ? "Cancel" : "Quit")) {
                            ++dialogs;
                            b->click();
                            // The click may close the view and delete widgets, so the lists being
                            // walked must not be used again.
                            return;
                        }
                }
        });
        t->start(50);
    }
    // The fake keeps no status block: the one of that name may be another
    // backend's on this machine, so the fake's state is idle.
    void adopt(std::unique_ptr<SKApplicationController> made, const BackendSettings &s) {
        app = std::move(made);
        if (s.path.endsWith("sktest_fake_backend")) app->setBusyCodeReader([] { return 0; });
        app->mainWindow()->resize(900, 640);
    }
    // False means either a refused launch or a list that did not arrive within the timeout, in
    // seconds.
    bool launchAndWaitReady(double timeout = 20) {
        if (!app->applicationDidFinishLaunching()) return false;
        return SKApplication::wait_while([&] { return !app->appReady(); }, timeout);
    }
    QStringList recorded() const {
        QFile f(recordPath);
        // No file reads as an empty record, which is how tests see that no backend started.
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    bool logHas(const QString &text) const {
        for (const QString &l : log)
            if (l.contains(text)) return true;
        return false;
    }

    QTemporaryDir tmp;
    QString root, recordPath;
    std::unique_ptr<SKApplicationController> app;
    std::vector<Alert> alerts;
    QStringList hudAlerts, log;
    QList<int> exits;
    int alertAnswer = 0, licenceAsked = 0, dialogs = 0;
    qint64 hudAnswer = 0;
    double hudSpin = 0;
    bool licenceAnswer = true, dialogCancels = false, backendRunningAtExit = false;
};

}  // namespace sktest
