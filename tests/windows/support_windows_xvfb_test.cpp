// The support information window and the crash reporter as a person sees
// them on a real X server, kept as screenshots: filled in, sending, thanked,
// and a failure's alert.
#include "VXCommon/support/vx_support_log.h"
#include "VXCommon/support_windows/vx_crash_reporter.h"
#include "gui/shell/support_windows/sk_support_actions.h"
#include "gui/shell/support_windows/vx_support_info.h"
#include "platform/crash/crash_handler.h"
#include "tests/support/support_log_service.h"
#include "tests/support/window_shots.h"
#include "ui_CrashReporter.h"
#include "ui_VXSupportInfo.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMessageBox>
#include <QSet>
#include <QSettings>
#include <QTest>

#include <filesystem>
#include <fstream>

namespace {

// Drawn: more than a handful of colours, so not an empty frame.
int colours(const QImage &img) {
    // Every third pixel in each direction is enough, about a ninth of the image. A blank frame
    // gives 1 and a null image 0, both well under the 8 the tests ask to exceed.
    QSet<QRgb> seen;
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3) seen.insert(img.pixel(x, y));
    return int(seen.size());
}

TEST(SupportWindowsOnX, SupportWindowFilledInSendingAndThanked) {
    sktest::SupportLogService service;
    ASSERT_TRUE(service.ok());
    SKSupportActions::setServiceAddress(QString::fromStdString(service.address()));
    SKSupportActions actions;
    actions.sendSupportInfo();
    VXSupportInfo *info = actions.supportInfo();
    // Emptied before the send button is clicked, so the entries this list held are not in it when
    // sending starts.
    info->supportLog()->ancillaryProcesses().clear();
    QWidget *w = info->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    info->ui()->textField->setText("user@example.org");
    info->ui()->includeScreenshot->setChecked(true);
    QTest::qWait(200);
    EXPECT_GT(colours(sktest::grab_window(w, "support_info_window")), 8);

    QTest::mouseClick(info->ui()->sendButton, Qt::LeftButton);
    // Sending goes on while the event loop runs, so the test polls the status text for up to 30
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return info->ui()->statusField->text() == "Thank you!"; }, 30000));
    QTest::qWait(100);
    EXPECT_GT(colours(sktest::grab_window(w, "support_info_thank_you")), 8);
    // The window goes away by itself after the thanks, so the screenshot above has to be taken
    // before this wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->isVisible(); }, 5000));
    // The address is set through a static function, not on the actions object, so it is replaced
    // before the local service goes away.
    SKSupportActions::setServiceAddress(QString());
}

TEST(SupportWindowsOnX, CrashReporterOffersAReportAndAlertsOnFailure) {
    const std::string folder = crash_reports_folder(QDir::homePath().toStdString());
    std::filesystem::create_directories(folder);
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // report is complete on disk before startCrashReporter is called.
    std::ofstream(folder + "/SKBackend_2026-12-27-220000_4242.crash") << "Signal: 11 (SIGSEGV)\n";
    sktest::SupportLogService service;
    ASSERT_TRUE(service.ok());
    // This reply makes the sending fail, which is what brings up the alert.
    service.set_reply("no");
    SKSupportActions::setServiceAddress(QString::fromStdString(service.address()));
    QSettings defaults(QDir::homePath() + "/defaults.ini", QSettings::IniFormat);
    SKSupportActions actions;
    VXCrashReporter *r = actions.startCrashReporter(&defaults);
    ASSERT_NE(r, nullptr);
    // The reporter may show its window some time after the call returns, so visibility is awaited
    // before exposure.
    ASSERT_TRUE(QTest::qWaitFor([&] { return r->window()->isVisible(); }, 10000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(r->window()));
    r->ui()->emailField->setText("user@example.org");
    r->ui()->commentsField->setPlainText("It stopped while scanning my camera card.");
    QTest::qWait(200);
    EXPECT_GT(colours(sktest::grab_window(r->window(), "crash_reporter")), 8);

    QTest::mouseClick(r->ui()->sendButton, Qt::LeftButton);
    QMessageBox *alert = nullptr;
    // The condition also stores what it finds: the alert is looked for among the reporter window's
    // children until it appears, and the pointer is used below.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (alert = r->window()->findChild<QMessageBox *>()) != nullptr; }, 30000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
    QTest::qWait(200);
    EXPECT_GT(colours(sktest::grab_window(alert, "crash_reporter_send_failed")), 8);
    // The alert belongs to the reporter's window, so it is closed first.
    alert->close();
    r->close();
    SKSupportActions::setServiceAddress(QString());
}

}  // namespace
