// The crash reporter over real report files: a helper that crashed, what is
// offered and when, what is remembered, and how sending ends.
#include "VXCommon/support/vx_support_log.h"
#include "VXCommon/support/vx_support_utils.h"
#include "VXCommon/support_windows/vx_crash_reporter.h"
#include "platform/crash/crash_handler.h"
#include "tests/support/support_log_service.h"
#include "tests/support/temp_files.h"
#include "ui_CrashReporter.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Tests VXCrashReporter with report files in a private home folder, one of them written by a
// helper process that really crashes. Each test builds reporters through reporter(), and load()
// makes the first call and waits until the list of new reports is there. Reporters within a test
// share one settings file, which is how a later one knows what was already offered and which
// address was entered. The sending test swaps the reply of a loopback service to go from failure
// to success with the same window.
class CrashReporterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home_.ok());
        // The folder is derived from the home by the crash handler's own function, so reader and
        // writer agree on the place.
        folder_ = fs::path(crash_reports_folder(home_.path().string()));
        fs::create_directories(folder_);
        settings_ = std::make_unique<QSettings>(
            QString::fromStdString((home_.path() / "defaults.ini").string()), QSettings::IniFormat);
    }
    // The default address is process-wide and would otherwise point the next test at a service
    // that is gone.
    void TearDown() override { VXSupportLog::setDefaultServiceAddress(QString()); }

    std::unique_ptr<VXCrashReporter> reporter() {
        auto r = std::make_unique<VXCrashReporter>(settings_.get());
        r->setReportFolders({QString::fromStdString(folder_.string())});
        // Reports are matched against the ancillary processes, so without this name the
        // SKHelpViewer files would not be offered.
        r->supportLog()->ancillaryProcesses().insert("SKHelpViewer");
        return r;
    }
    // The first call, until the loading has called back.
    static void load(VXCrashReporter &r) {
        r.showWindowIfNewCrashReportsExists();
        // The optional gets its value when loading ends, even if nothing was found, so an empty
        // list is told apart from one still loading.
        EXPECT_TRUE(QTest::qWaitFor([&] { return r.newCrashReports().has_value(); }, 10000));
    }
    std::string report(const char *name, const char *age = nullptr) {
        const fs::path p = folder_ / name;
        // The file is closed within this statement. If the write came after touch below, it would
        // reset the modification time and undo the age.
        std::ofstream(p) << "Signal: 11\n";
        if (age) EXPECT_EQ(system(("/usr/bin/touch -d '" + std::string(age) + "' '" + p.string() + "'").c_str()), 0);
        return p.string();
    }

    // Members are destroyed in reverse order, so the settings can still write their file before
    // the home folder is removed.
    sktest::TempDir home_{"crashreporter"};
    fs::path folder_;
    std::unique_ptr<QSettings> settings_;
};

TEST_F(CrashReporterTest, AHelperKilledByAFaultLeavesAReportThatIsOffered) {
    // SKHelpViewer waits for its token on standard input with its handler
    // installed; the signal finds it there.
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        // Sends the helper's report into the test's home instead of the user's.
        setenv("HOME", home_.path().c_str(), 1);
        execl(SKARVEL_BINARY_DIR "/stage/lib/skarvel/Helpers/SKHelpViewer", "SKHelpViewer",
              (char *)nullptr);
        _exit(127);
    }
    // The parent keeps only the write end. While it stays open and silent, the helper blocks on
    // standard input instead of meeting end of file.
    close(in[0]);
    // Removes the folder made by SetUp. Listing a folder that does not exist throws, so the helper
    // has to create it again for the test to go on.
    fs::remove_all(folder_);
    // Its handler is in place once the kernel lists SIGTRAP, the last signal
    // it takes and one no sanitizer catches, as caught.
    auto handler_installed = [pid] {
        std::ifstream st("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(st, line))
            if (line.rfind("SigCgt:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTRAP - 1)) & 1;
        // The suffix makes this the same type as the return above, which a lambda with a deduced
        // return type requires.
        return 0ull;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return handler_installed() != 0; }, 10000));
    kill(pid, SIGSEGV);
    int status = 0;
    // Once the helper has been reaped its report is complete, so the folder can be listed without
    // further waiting.
    waitpid(pid, &status, 0);
    close(in[1]);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own report ends a sanitized helper after ours.
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0));
#else
    ASSERT_TRUE(WIFSIGNALED(status));
    // The handler must still let the process die of the original signal, so that a parent sees the
    // crash and not an ordinary exit.
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
#endif
    std::vector<fs::path> reports;
    for (const auto &e : fs::directory_iterator(folder_)) reports.push_back(e.path());
    // One crash must leave exactly one file, with no partial or temporary one beside it.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].filename().string().rfind("SKHelpViewer_", 0), 0u);

    auto r = reporter();
    load(*r);
    ASSERT_EQ(r->newCrashReports()->size(), 1);
    EXPECT_EQ(r->newCrashReports()->front().path.toStdString(), reports[0].string());
    EXPECT_TRUE(r->window()->isVisible());
    EXPECT_TRUE(r->supportLog()->crashReports().contains(QString::fromStdString(reports[0].string())));
}

// Of three files only the first is offered: the second is 25 hours old, past the limit of a day,
// and the third belongs to no listed process. The blocks then follow what one reporter leaves in
// the settings for the next.
TEST_F(CrashReporterTest, OnlyReportsOfTheLastDayNotOfferedBeforeAreShown) {
    const std::string fresh = report("SKHelpViewer_1.crash");
    report("SKHelpViewer_2.crash", "25 hours ago");
    report("Unrelated_3.crash");
    {
        auto r = reporter();
        load(*r);
        ASSERT_EQ(r->newCrashReports()->size(), 1);
        EXPECT_EQ(r->newCrashReports()->front().path.toStdString(), fresh);
        ASSERT_TRUE(r->window()->isVisible());
        // A second call shows the window again; the log holds the path once.
        r->window()->hide();
        r->showWindowIfNewCrashReportsExists();
        EXPECT_TRUE(r->window()->isVisible());
        EXPECT_EQ(r->supportLog()->crashReports().size(), 1);
        // Cancelling counts as having been offered: the next block sees only the newer report,
        // though this one is still in the folder and recent.
        QTest::mouseClick(r->ui()->cancelButton, Qt::LeftButton);
        EXPECT_FALSE(r->window()->isVisible());
    }
    {
        // Dismissed: never offered again, also beside a newer one.
        const std::string later = report("SKHelpViewer_4.crash");
        auto r = reporter();
        load(*r);
        ASSERT_EQ(r->newCrashReports()->size(), 1);
        EXPECT_EQ(r->newCrashReports()->front().path.toStdString(), later);
        // Closing must be remembered just as the cancel button is, since the next reporter finds
        // nothing new.
        r->close();
    }
    {
        auto r = reporter();
        load(*r);
        EXPECT_TRUE(r->newCrashReports()->isEmpty());
        EXPECT_FALSE(r->window()->isVisible());
        // Existing reports include those already offered, here numbers 1 and 4; the old one and
        // the unrelated one are not counted.
        EXPECT_EQ(r->existingCrashReports().size(), 2);
    }
}

TEST_F(CrashReporterTest, TheMessageNamesTheProgramForEachToken) {
    auto r = reporter();
    const QString text = r->ui()->messageTextField->text();
    // No placeholder may be left in the text; the name standing there twice shows that each one
    // was replaced, not just the first.
    EXPECT_FALSE(text.contains("APP"));
    EXPECT_EQ(text.count(VXSupportUtils::processName()), 2) << text.toStdString();
}

TEST_F(CrashReporterTest, AFailureAlertsAndEnablesTheControlsAndSuccessThanksAndCloses) {
    report("SKHelpViewer_1.crash");
    sktest::SupportLogService service;
    ASSERT_TRUE(service.ok());
    VXSupportLog::setDefaultServiceAddress(QString::fromStdString(service.address()));
    // Any reply other than "true" counts as a failure.
    service.set_reply("no");
    auto r = reporter();
    load(*r);
    ASSERT_TRUE(r->window()->isVisible());
    r->ui()->emailField->setText("user@example.org");
    QTest::mouseClick(r->ui()->sendButton, Qt::LeftButton);
    // The controls are disabled within the click itself, before the event loop runs again, so a
    // second click cannot start another submission.
    EXPECT_FALSE(r->ui()->sendButton->isEnabled());
    EXPECT_FALSE(r->ui()->emailField->isEnabled());
    QMessageBox *alert = nullptr;
    // The alert appears when the reply has been handled. It is found as a child of the window, so
    // it must be given that parent.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (alert = r->window()->findChild<QMessageBox *>()) != nullptr; }, 30000));
    EXPECT_EQ(alert->text(), "An error occurred while sending.");
    EXPECT_EQ(alert->informativeText(), "Please try again.");
    EXPECT_TRUE(r->ui()->sendButton->isEnabled() && r->ui()->cancelButton->isEnabled());
    EXPECT_TRUE(r->ui()->commentsField->isEnabled() && r->ui()->emailField->isEnabled());
    EXPECT_EQ(r->ui()->statusField->text(), "");
    // The address is stored although sending failed, so the user need not type it again.
    EXPECT_EQ(settings_->value("VXCrashReporter_Email").toString(), "user@example.org");
    alert->close();

    service.set_reply("true");
    // The same reporter must be able to send again after a failure, with its report still
    // attached.
    QTest::mouseClick(r->ui()->sendButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r->ui()->statusField->text() == "Thank you!"; }, 30000));
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r->window()->isVisible(); }, 5000));
    // The thanks must stay readable: the window closes by itself, but no sooner than 1.3 s after
    // the text was seen and within the 5 s allowed above.
    EXPECT_GE(t.elapsed(), 1300);
    // The archive went with the report and no samples.
    EXPECT_EQ(service.requests().size(), 2u);
    // The address last entered comes back in a new reporter.
    auto again = reporter();
    EXPECT_EQ(again->ui()->emailField->text(), "user@example.org");
}

}  // namespace
