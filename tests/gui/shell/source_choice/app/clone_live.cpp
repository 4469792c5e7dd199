// Clones through the application and the real SKBackend it launches: an
// image made at test time cloned to a new image file is byte for byte the
// same and the source is untouched; a target volume that is mounted and
// busy stops the clone before anything is written to it; a bootable drive
// the backend refuses ends on the welcome step with its failure.
#include "tests/gui/shell/app/widgets/app_fixture.h"

#include "tests/support/loop_device.h"

#include <QCryptographicHash>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>

namespace {

using sktest::AppFixture;
using sklink::Value;

const char *kBackend = SKARVEL_BINARY_DIR "/stage/lib/skarvel/Helpers/SKBackend";

QByteArray sha256(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

// The drive list's entry for an image file.
MediaPtr entryForFile(const QString &path) {
    for (const MediaPtr &m : MediaList::sharedList()->media())
        if (m->is_file() && m->file() == path) return m;
    return nullptr;
}

class CloneLive : public AppFixture {
  protected:
    // A source image of random bytes, known to the launched backend.
    void startWithSource() {
        image = root + "/medium.img";
        {
            QFile f(image);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            std::mt19937 rng(11);
            QByteArray block(1 << 20, 0);
            for (int i = 0; i < 8; i++) {
                for (char &c : block) c = char(rng());
                f.write(block);
            }
        }
        before = sha256(image);
        make(settings(true));
        ASSERT_TRUE(launchAndWaitReady(60));
        app->sourceChoice()->setResultAlert([this](const QString &title, const QString &text) {
            results << title + "|" + text;
            return false;
        });
        ASSERT_EQ(app->backend()->sendInt("add_file_scan_target:", {Value(image.toStdString())}), 0);
        app->rescan_for_devices();
        ASSERT_TRUE(SKApplication::wait_while(
            [&] { return !entryForFile(image) || !app->isBackendIdle(); }, 60));
        source = entryForFile(image);
        app->set_src_media(source);
        ASSERT_EQ(app->src_media(), source);
    }

    QString image;
    QByteArray before;
    MediaPtr source;
    QStringList results;
};

TEST_F(CloneLive, ACloneToANewImageIsTheSameBytes) {
    if (access(kBackend, X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    ASSERT_NO_FATAL_FAILURE(startWithSource());
    QDir(root).mkpath("out");
    auto target = NewDiskImageMedia::make();
    const QString copy = root + "/out/" + sk_clone_image_name(*source);
    target->setFile(copy);
    app->sourceChoice()->setCloneDestination(target);
    ASSERT_TRUE(app->sourceChoice()->startClone());
    EXPECT_EQ(app->model().currentStep(), 9);
    ASSERT_TRUE(SKApplication::wait_while(
        [&] { return app->model().currentStep() != 6 || app->model().processingState() != 0; }, 120));
    EXPECT_EQ(results, QStringList{"Clone Complete|Clone has completed successfully."});
    EXPECT_EQ(sktest::run_quiet("cmp -s '" + image.toStdString() + "' '" + copy.toStdString() + "'"), 0);
    EXPECT_EQ(sha256(image), before);
    // Onto an image file the source stays the source.
    EXPECT_EQ(app->src_media(), source);
    EXPECT_TRUE(app->terminate());
}

TEST_F(CloneLive, ABusyTargetVolumeStopsTheClone) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices and mounts";
    if (access(kBackend, X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    std::ifstream fs("/proc/filesystems");
    const std::string filesystems((std::istreambuf_iterator<char>(fs)), {});
    const bool fat = filesystems.find("\tvfat\n") != std::string::npos;
    const std::string target = (root + "/target.img").toStdString();
    ASSERT_EQ(sktest::run_quiet("truncate -s 32M '" + target + "'"), 0);
    const std::string mkfs = fat ? "mkfs.fat -n BUSYVOL '" + target + "'"
                                 : "mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 -L "
                                   "BUSYVOL '" + target + "'";
    if (sktest::run_quiet(mkfs) != 0) GTEST_SKIP() << mkfs << " failed";
    sktest::LoopDevice loop(target);
    if (!loop.ok()) GTEST_SKIP() << "no free loop device";
    const QString mnt = root + "/mnt";
    QDir(root).mkpath("mnt");
    // Mounted read-only, the volume itself writes nothing to the device;
    // an open folder keeps it busy.
    ASSERT_EQ(sktest::run_quiet("mount -o ro " + loop.path() + " '" + mnt.toStdString() + "'"), 0);
    const int busy = ::open(QFile::encodeName(mnt).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(busy, 0);
    const QString dev = QString::fromStdString(loop.path());
    const QByteArray targetBefore = sha256(dev);

    ASSERT_NO_FATAL_FAILURE(startWithSource());
    // The list leaves virtual media out: the volume is set as the target.
    auto volume = std::make_shared<Media>();
    volume->setDev(dev);
    volume->setName("BUSYVOL");
    volume->setMountPath(mnt);
    volume->setMediaID(4242);
    app->sourceChoice()->setCloneDestination(volume);
    hudAnswer = 0;  // Continue at the overwrite question
    EXPECT_FALSE(app->sourceChoice()->startClone());
    QTest::qWait(500);
    EXPECT_NE(app->model().currentStep(), 9);
    ASSERT_EQ(hudAlerts.size(), 2) << hudAlerts.join("\n").toStdString();
    EXPECT_EQ(hudAlerts[1].toStdString(),
              "Couldn't unmount clone target volume.|The volume \"BUSYVOL\" couldn't be unmounted. To "
              "improve the Clone please manually unmount it before continuing.");
    EXPECT_TRUE(results.isEmpty());
    EXPECT_TRUE(app->terminate());
    EXPECT_EQ(sha256(dev), targetBefore);
    EXPECT_EQ(sha256(image), before);
    ::close(busy);
    EXPECT_EQ(sktest::run_quiet("umount '" + mnt.toStdString() + "'"), 0);
}

TEST_F(CloneLive, ABootableDriveTheBackendRefusesEndsOnTheWelcomeStep) {
    if (access(kBackend, X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    SKUserDefaults::standardUserDefaults()->setObject(QString("https://example.invalid/wf/[VERSION]"),
                                                      "WayfoldURL");
    make(settings(true));
    ASSERT_TRUE(launchAndWaitReady(60));
    app->showWayfold2();
    ASSERT_EQ(app->model().currentStep(), 13);
    // No such disk: the backend answers -1 without a message, touching nothing.
    auto target = std::make_shared<Media>();
    target->setDev("/dev/sktest-no-such-disk");
    target->setName("Nowhere");
    target->setWhole(true);
    app->sourceChoice()->setWayfoldTarget(target);
    hudAnswer = 0;
    app->sourceChoice()->startWayfold();
    ASSERT_TRUE(SKApplication::wait_while([&] { return app->model().currentStep() != 2; }, 60));
    ASSERT_EQ(hudAlerts.size(), 2) << hudAlerts.join("\n").toStdString();
    EXPECT_EQ(hudAlerts[1], "Failed to create Wayfold drive.|An internal error has occurred (-1)");
    EXPECT_TRUE(SKApplication::wait_while([&] { return app->model().processingState() != 0; }, 10));
    EXPECT_TRUE(app->terminate());
}

}  // namespace
