// The home folder: what a change does (settings reloaded, the signal, the
// backend told, a refusal undone), the candidate list over a fake tree, and
// the recovery drive's storage volume on loop devices.
#include "gui/core/store/settings_file.h"
#include "tests/gui/core/store/settings_fixture.h"
#include "tests/support/loop_device.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using sktest::SettingsTest;

// Stands in for the backend's side of a home change: tests set whether it is present and what it
// answers, then read the paths it was sent.
class FakeLink : public SKHomeBackendLink {
  public:
    bool present = true;
    int32_t answer = 0;
    QStringList sent;
    bool isPresent() override { return present; }
    int32_t setHomeDir(const QString &path) override {
        // Logged before answering, so refused paths are listed as well.
        sent << path;
        return answer;
    }
};

class HomeTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        home_dir_.setBackendLink(&link_);
    }
    void TearDown() override {
        // The boot device override is static and outlasts this object, so it is reset for the
        // tests that follow.
        SKHomeDirectory::setBootDeviceForTesting(QString());
        SettingsTest::TearDown();
    }
    // The store over this test's home folder object, in recovery mode.
    SKUserDefaults *recoveryStore() {
        SKUserDefaults::Setup s;
        s.recovery = true;
        s.identifier = "com.example.skarvel";
        // The home is a callback, so the store asks for the current location when it needs it and
        // follows setLocation without being set up again.
        s.home = [this] { return home_dir_.location(); };
        return SKUserDefaults::installStandardUserDefaults(s);
    }
    // Declared before home_dir_ and therefore destroyed after it, which keeps the raw link pointer
    // valid for the object's whole life.
    FakeLink link_;
    SKHomeDirectory home_dir_;
};

TEST_F(HomeTest, SetLocationReloadsSignalsAndTellsThePresentBackendAlsoForTheSamePath) {
    ASSERT_EQ(SKHomeDirectory::sharedInstance(), &home_dir_);
    const QString a = root_ + "/a";
    QDir().mkpath(a);
    ASSERT_TRUE(
        SKSettingsFile::write(a, "com.example.skarvel.plist", {{"SKEnableExpertFeatures", true}}));
    SKUserDefaults *store = recoveryStore();
    // No home is set yet, so the file in a is not consulted; the value turns true only with
    // setLocation.
    EXPECT_FALSE(store->boolForKey("SKEnableExpertFeatures"));
    QSignalSpy changed(&home_dir_, &SKHomeDirectory::locationDidChange);
    int expert_told = 0;
    QObject ctx;
    store->observe("SKEnableExpertFeatures", &ctx, [&] { expert_told++; });

    EXPECT_FALSE(home_dir_.isSet());
    EXPECT_TRUE(home_dir_.setLocation(a));
    EXPECT_EQ(home_dir_.location(), a);
    EXPECT_TRUE(store->boolForKey("SKEnableExpertFeatures"));
    EXPECT_EQ(expert_told, 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(link_.sent, QStringList{a});
    // The same path again: the file is read again, the backend told again.
    ASSERT_TRUE(
        SKSettingsFile::write(a, "com.example.skarvel.plist", {{"SKEnableExpertFeatures", false}}));
    // The file now says false, so a reload skipped for an unchanged path would show up as the old
    // value true.
    EXPECT_TRUE(home_dir_.setLocation(a));
    EXPECT_FALSE(store->boolForKey("SKEnableExpertFeatures"));
    EXPECT_EQ(expert_told, 2);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(link_.sent, QStringList({a, a}));
    // No backend: nothing sent, the rest all the same.
    link_.present = false;
    EXPECT_TRUE(home_dir_.setDefaultLocation());
    EXPECT_EQ(home_dir_.location(), home_);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(link_.sent.size(), 2);
}

TEST_F(HomeTest, ARefusedFolderKeepsTheOldLocationAndSaysWhy) {
    const QString a = root_ + "/a", b = root_ + "/b";
    QDir().mkpath(a);
    QDir().mkpath(b);
    // The two files differ in n, which tells from the store alone which folder's settings are
    // loaded.
    ASSERT_TRUE(SKSettingsFile::write(a, "com.example.skarvel.plist", {{"n", 1}}));
    ASSERT_TRUE(SKSettingsFile::write(b, "com.example.skarvel.plist", {{"n", 2}}));
    SKUserDefaults *store = recoveryStore();
    ASSERT_TRUE(home_dir_.setLocation(a));
    // A non-zero answer is a refusal. It is set only after a has been accepted with answer 0.
    link_.answer = -1;
    QSignalSpy changed(&home_dir_, &SKHomeDirectory::locationDidChange);
    QString why;
    EXPECT_FALSE(home_dir_.setLocation(b, &why));
    EXPECT_EQ(home_dir_.location(), a);
    EXPECT_EQ(store->integerForKey("n"), 1);
    EXPECT_TRUE(why.contains(b)) << why.toStdString();
    // The spy was created after the move to a, so both signals belong to the refused attempt: one
    // for the change to b, one for the return to a.
    EXPECT_EQ(changed.count(), 2);
}

void make(const QString &path, mode_t mode = 0755) {
    ASSERT_TRUE(QDir().mkpath(path));
    // mkpath is subject to the umask, so the mode is set afterwards; this affects the last folder
    // only, not the parents made on the way.
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), mode), 0);
}

TEST_F(HomeTest, CandidatesAreTheWritableUserFoldersEachOnce) {
    const QString t = root_ + "/tree";
    // The .config folder is what marks a user folder here; nosettings lacks it and must not be
    // offered. The tree covers homes under /home, a volume that is itself a home, and homes inside
    // other systems on mounted volumes.
    make(t + "/home/alice/.config");
    make(t + "/home/bob/.config");
    make(t + "/home/nosettings");
    make(t + "/media/u/Backup/.config");
    make(t + "/media/u/Old System/home/carol/.config");
    make(t + "/run/media/u/Stick/home/dave/.config");
    make(t + "/home/locked/.config");
    // A folder the user cannot write: read-only for root, a mode otherwise.
    std::unique_ptr<sktest::Mount> ro;
    if (sktest::have_root()) {
        // Mode bits do not stop root from writing, so the folder is bind-mounted onto itself and
        // that mount is then remounted read-only.
        ro = std::make_unique<sktest::Mount>(QFile::encodeName(t + "/home/locked").toStdString(),
                                             QFile::encodeName(t + "/home/locked").toStdString(),
                                             "bind");
        ASSERT_TRUE(ro->ok());
        ASSERT_EQ(sktest::run_quiet("mount -o remount,bind,ro '" +
                                    QFile::encodeName(t + "/home/locked").toStdString() + "'"),
                  0);
    } else {
        ASSERT_EQ(chmod(QFile::encodeName(t + "/home/locked").constData(), 0555), 0);
    }
    // The current home, also found as a user folder (through a link too).
    ASSERT_TRUE(QFile::link(t + "/home/alice", root_ + "/alice-link"));
    // The home is passed as a link while the scan finds the same folder as /home/alice. It must be
    // listed once, which makes five: alice and the four checked below.
    const QStringList choices = SKHomeDirectory::locationChoices(root_ + "/alice-link", t);
    EXPECT_EQ(choices.size(), 5) << choices.join(", ").toStdString();
    EXPECT_EQ(choices.filter("alice").size(), 1) << choices.join(", ").toStdString();
    for (const char *want : {"/home/bob", "/media/u/Backup", "/media/u/Old System/home/carol",
                             "/run/media/u/Stick/home/dave"})
        EXPECT_TRUE(choices.contains(t + want)) << want;
    EXPECT_TRUE(choices.filter("locked").isEmpty());
    EXPECT_TRUE(choices.filter("nosettings").isEmpty());
    // A missing home whose parent is writable is offered; none at all.
    EXPECT_TRUE(
        SKHomeDirectory::locationChoices(root_ + "/new-home", t).contains(root_ + "/new-home"));
    EXPECT_TRUE(SKHomeDirectory::locationChoices(QString(), root_ + "/nothing").isEmpty());
    // Write permission is given back so that the .config inside can be removed with the temporary
    // tree.
    if (!ro) chmod(QFile::encodeName(t + "/home/locked").constData(), 0755);
}

// The storage volume: a loop volume labelled "Skarvel Storage", on the disk
// taken as the one holding "/", or on another.
TEST_F(HomeTest, TheStorageVolumeOnTheBootDiskGivesSkarvelHome) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    const std::string image = root_.toStdString() + "/storage.img";
    const std::string other_image = root_.toStdString() + "/other.img";
    // Only the first image gets a file system and the label; the second merely serves as a
    // different disk.
    ASSERT_EQ(sktest::run_quiet("truncate -s 16M '" + image + "' '" + other_image + "'"), 0);
    ASSERT_EQ(sktest::run_quiet("mkfs.ext4 -q -L 'Skarvel Storage' '" + image + "'"), 0);
    sktest::LoopDevice storage(image), other(other_image);
    ASSERT_TRUE(storage.ok() && other.ok());
    const std::string mp = root_.toStdString() + "/mnt";
    ASSERT_EQ(mkdir(mp.c_str(), 0755), 0);
    // Declared after the loop devices, so it is destroyed before the device it is mounted from.
    sktest::Mount mount(storage.path(), mp);
    ASSERT_TRUE(mount.ok());

    link_.present = false;
    // With another disk as the boot disk the labelled volume does not qualify: the call fails,
    // sets no location and creates no folder.
    SKHomeDirectory::setBootDeviceForTesting(QString::fromStdString(other.path()));
    EXPECT_FALSE(home_dir_.setDefaultLocationLimitedSystem());
    EXPECT_FALSE(home_dir_.isSet());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(mp) + "/SkarvelHome"));

    SKHomeDirectory::setBootDeviceForTesting(QString::fromStdString(storage.path()));
    EXPECT_TRUE(home_dir_.setDefaultLocationLimitedSystem());
    EXPECT_EQ(home_dir_.location(), QString::fromStdString(mp) + "/SkarvelHome");
    EXPECT_TRUE(QFileInfo(home_dir_.location()).isDir());
    // A link planted at the name is no home.
    home_dir_.setLocation(QString());
    ASSERT_EQ(rmdir((mp + "/SkarvelHome").c_str()), 0);
    // The link points to an existing directory, so a check that followed links would accept it.
    ASSERT_EQ(symlink(root_.toUtf8().constData(), (mp + "/SkarvelHome").c_str()), 0);
    EXPECT_FALSE(home_dir_.setDefaultLocationLimitedSystem());
    EXPECT_TRUE(home_dir_.location().isEmpty());
}

}  // namespace
