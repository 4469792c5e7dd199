// The application over a backend that fails, with the alerts answered from
// the test or, shown for real, found on screen, photographed and clicked.
#pragma once

#include "gui/shell/failures/widgets/backend_failure_handler.h"
#include "gui/drives/sources/widgets/sk_drives_detail_view_controller.h"
#include "tests/gui/shell/app/widgets/app_fixture.h"
#include "tests/support/window_shots.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>

#include <signal.h>

namespace sktest {

class FailuresFixture : public AppFixture {
  protected:
    struct Box {
        QString text, info;
        QStringList buttons;
    };

    // The alerts are real message boxes: each one seen is recorded, saved
    // as a screenshot named by shots (in order, when given) and answered
    // with the next of clicks.
    void makeWithRealAlerts(const BackendSettings &s, QStringList clicks, QStringList shots = {}) {
        SKApplicationController::Hooks h = hooks();
        h.alert = nullptr;
        adopt(std::make_unique<SKApplicationController>(s, h), s);
        clicks_ = std::move(clicks);
        shots_ = std::move(shots);
        watcher_ = std::make_unique<QTimer>();
        watcher_->setInterval(50);
        QObject::connect(watcher_.get(), &QTimer::timeout, [this] { answerBox(); });
        watcher_->start();
    }
    void TearDown() override {
        watcher_.reset();
        AppFixture::TearDown();
    }

    // The drive of that device in the list, selected as the source.
    bool selectSource(const QString &dev) {
        app->showSourceMedia(nullptr);
        SKDrivesDetailViewController *c = app->sourcesController();
        if (!c) return false;
        // The fake's drive has no kernel device behind it.
        c->setPresenceTest([](const Media &) { return true; });
        c->setMedia(MediaList::sharedList()->media());
        for (const MediaPtr &m : MediaList::sharedList()->media())
            if (m->dev() == dev || m->file() == dev) c->selectMedia(m);
        return app->sourceMedia() && (app->sourceMedia()->dev() == dev || app->sourceMedia()->file() == dev);
    }
    bool sourceIs(const QString &dev) const {
        const MediaPtr m = app->sourceMedia();
        return m && (m->dev() == dev || m->file() == dev);
    }
    static bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }
    // The argument lines of each launch in the fake's record.
    QList<QStringList> launches() const {
        QList<QStringList> all;
        for (const QString &l : recorded()) {
            if (l == "-appname") all << QStringList();
            if (!all.isEmpty() && !l.startsWith("PKEXEC_UID=") && all.last().size() < 12) all.last() << l;
        }
        return all;
    }
    QStringList pkexecLines() const { return recorded().filter(QRegularExpression("^PKEXEC_UID=")); }

    std::vector<Box> boxes;

  private:
    void answerBox() {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->property("sktestSeen").toBool()) return;
        box->setProperty("sktestSeen", true);
        Box b{box->text(), box->informativeText(), {}};
        for (QAbstractButton *button : box->buttons()) b.buttons << button->text();
        boxes.push_back(b);
        const QString shot = shots_.isEmpty() ? QString() : shots_.takeFirst();
        const QString click = clicks_.isEmpty() ? QString() : clicks_.takeFirst();
        QPointer<QMessageBox> guard(box);
        // Drawn first, then photographed and answered.
        QTimer::singleShot(300, [guard, shot, click] {
            if (!guard) return;
            if (!shot.isEmpty()) grab_window(guard, shot);
            for (QAbstractButton *button : guard->buttons())
                if (button->text() == click) {
                    button->click();
                    return;
                }
        });
    }
    std::unique_ptr<QTimer> watcher_;
    QStringList clicks_, shots_;
};

}  // namespace sktest
