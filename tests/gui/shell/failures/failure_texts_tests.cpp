// The failure alerts' texts and buttons, the launcher's exit codes, the
// source found again by its device path in a new backend's list, and the
// engine's error texts kept for the log window.
#include "engine/include/dev_info.h"
#include "gui/shell/failures/backend_failures.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstring>

namespace {

TEST(FailureAlerts, TextsAndButtonsByFailure) {
    const struct {
        SKBackendFailure failure;
        const char *message, *info;
        QStringList buttons;
    } cases[] = {
        {SKBackendFailure::launchFailed,
         "An error occurred while trying to launch Skarvel's backend process.",
         "/x/SKBackend: No such file or directory", {"Try Again", "Quit"}},
        {SKBackendFailure::connectFailed, "Skarvel failed to connect to its backend process.", "",
         {"Try Again", "Quit"}},
        {SKBackendFailure::died, "Sorry, the Skarvel backend process died.",
         "Scans that had ended are kept in the temporary storage folder, and Skarvel can start the "
         "backend again to show them.",
         {"Restart Backend", "Quit"}},
        {SKBackendFailure::timedOut, "Sorry, the Skarvel backend communication channel timed out.",
         "If this condition persists, please contact customer support for assistance.",
         {"Restart Backend", "Quit"}},
        {SKBackendFailure::adminDismissed, "Skarvel requires administrative access.",
         "In order to use Skarvel properly to scan and recover your drives, administrative access is "
         "needed. Please enter your user name and password again.",
         {"Try Again", "Cancel"}},
        {SKBackendFailure::adminDenied, "Authorization was denied.",
         "Please check your installation.  Make sure that the \"Ignore ownership\" property (if any) "
         "is not checked in the installation volume.",
         {"OK"}},
        {SKBackendFailure::adminFailed, "Authorization failed (1).",
         "Please check your installation.  Make sure that the \"Ignore ownership\" property (if any) "
         "is not checked in the installation volume.",
         {"OK"}},
    };
    for (const auto &c : cases) {
        const QString why = c.failure == SKBackendFailure::adminFailed ? "1" : "No such file or directory";
        const SKFailureAlert a = sk_failure_alert(c.failure, "/x/SKBackend", why);
        EXPECT_EQ(a.message, c.message);
        EXPECT_EQ(a.info, c.info) << c.message;
        EXPECT_EQ(a.buttons, c.buttons) << c.message;
        // No alert here ends the application on its own: quitting is always
        // a button the user presses.
        EXPECT_NE(a.buttons.value(0), "Quit") << c.message;
    }
}

TEST(FailureAlerts, TheRightsQuestionNamesTheSourceOnOneLine) {
    const SKFailureAlert a = sk_rights_question("Disk\nTwo");
    EXPECT_EQ(a.message, "Skarvel needs administrator rights to read \"Disk Two\".");
    EXPECT_EQ(a.buttons, (QStringList{"Continue", "Cancel"}));
}

TEST(FailureAlerts, LauncherExitCodes) {
    const struct {
        int status;  // as waitpid reports it
        SKBackendFailure failure;
    } cases[] = {
        {126 << 8, SKBackendFailure::adminDismissed},
        {127 << 8, SKBackendFailure::adminDenied},
        {1 << 8, SKBackendFailure::adminFailed},
        {0, SKBackendFailure::adminFailed},  // ended without registering
        {9, SKBackendFailure::adminFailed},  // killed by a signal
    };
    for (const auto &c : cases) EXPECT_EQ(sk_launcher_failure(c.status), c.failure) << c.status;
}

MediaPtr drive(int32_t id, const char *dev, const char *volumeDev = nullptr, const char *file = nullptr) {
    DevInfo d{};
    snprintf(d.name, sizeof d.name, "Drive %d", id);
    snprintf(d.dev, sizeof d.dev, "%s", dev);
    if (file) snprintf(d.file, sizeof d.file, "%s", file);
    d.size = int64_t(1) << 30;
    d.stop = d.size / 512;
    d.media_id = id;
    MediaPtr m = Media::fromDevInfo(d);
    if (volumeDev) {
        MediaPtr v = m->copy();
        v->setDev(volumeDev);
        v->setMediaID(id + 1);
        v->setWhole(false);
        v->setChildren({});
        v->setParent(m);
        m->setChildren({v});
    }
    return m;
}

TEST(KeptSource, FoundAgainByDevicePathNotByTheOldId) {
    // The old backend's ids: the volume /dev/sdb1 was 11.
    const MediaPtr oldDrive = drive(10, "/dev/sdb", "/dev/sdb1");
    const SKKeptSource kept = SKKeptSource::of(oldDrive->children().front());
    EXPECT_EQ(kept.dev(), "/dev/sdb1");
    // The new one hands out other ids, and 11 is now another drive.
    const MediaArray list{drive(11, "/dev/sda"), drive(3, "/dev/sdb", "/dev/sdb1")};
    const MediaPtr found = kept.findIn(list);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->dev(), "/dev/sdb1");
    EXPECT_EQ(found->media_id(), 4);
    // A drive selected whole is found whole, not as its volume.
    EXPECT_EQ(SKKeptSource::of(oldDrive).findIn(list), list[1]);
    // Gone from the new list: nothing rather than another drive.
    EXPECT_FALSE(kept.findIn({drive(1, "/dev/sdc")}));
    EXPECT_FALSE(SKKeptSource().findIn(list));
    EXPECT_TRUE(SKKeptSource::of(nullptr).empty());
}

TEST(KeptSource, AnImageByItsFile) {
    const MediaPtr image = drive(5, "/dev/loop9", nullptr, "/data/disk.img");
    ASSERT_TRUE(image->is_file());
    const SKKeptSource kept = SKKeptSource::of(image);
    EXPECT_EQ(kept.file(), "/data/disk.img");
    const MediaArray list{drive(1, "/dev/loop9"), drive(2, "/dev/loop3", nullptr, "/data/disk.img")};
    EXPECT_EQ(kept.findIn(list), list[1]);
}

TEST(EngineMessages, ErrorsAndConditionsForTheLogStatusLinesNot) {
    SKEngineMessages m;
    QSignalSpy errors(&m, &SKEngineMessages::errorReceived);
    m.report("Scanning 10%", 1);
    EXPECT_TRUE(m.lines().isEmpty());
    m.error("Read error at block 7\n(retrying)");
    m.anomalousConditions("Bad B-tree node");
    EXPECT_EQ(m.lines(), (QStringList{"Read error at block 7\n(retrying)", "Bad B-tree node"}));
    // The status bar gets one line; the conditions leave the error standing.
    EXPECT_EQ(m.latestError(), "Read error at block 7 (retrying)");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0][0].toString(), "Read error at block 7 (retrying)");
    for (int i = 0; i < SKEngineMessages::kKeptLines + 5; i++) m.error(QString::number(i));
    ASSERT_EQ(m.lines().size(), SKEngineMessages::kKeptLines);
    EXPECT_EQ(m.lines().last(), QString::number(SKEngineMessages::kKeptLines + 4));
    EXPECT_EQ(m.lines().first(), "5");
}

}  // namespace
