// The General panel's settings over a store of the test's own and sound
// folders of a fixture tree.
#include "gui/settings/prefs/sk_general_prefs_model.h"

#include "gui/core/store/sk_user_defaults.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>

namespace {

// Checks the General panel's model against one temporary tree that holds the home folder, the
// settings file and the sound folders. SetUp installs a store, builds the model on it with a
// player that records paths and a warning that counts its calls, and points the model at three
// sound folders. The tests create files or stored values, call the model, and read the outcome
// from the store and the two recorders. HOME is set before the store is installed, and TearDown
// drops the model before it installs another store, because the model works through a raw store
// pointer.
struct RecordingPlayer : SKSoundPlayer {
    QStringList played;
    void play(const QString &path) override { played << path; }
};

struct ScriptedWarning : SKGeneralPrefsPrompts {
    int shown = 0;
    bool suppress = false;
    // The comma operator counts the call first and then answers with suppress; true stands for a
    // ticked box that silences later warnings.
    bool showDiscardingScansWarning() override { return ++shown, suppress; }
};

// A fresh home folder and a store of its own (the engine's settings tests
// in this program have a fixture of the same name as the store's tests).
class GeneralPrefsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        root_ = QString::fromStdString(dir_.path().string());
        home_ = root_ + "/home";
        // mkdir makes one level and fails on an existing folder, so a result of 0 also proves that
        // the home is new.
        ASSERT_EQ(mkdir(home_.toUtf8().constData(), 0755), 0);
        qputenv("HOME", home_.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home_ + "/.config").toUtf8());
        SKUserDefaults::Setup setup;
        setup.systemFile = home_ + "/.config/Skarvel/Skarvel.conf";
        store = SKUserDefaults::installStandardUserDefaults(setup);
        model = std::make_unique<SKGeneralPrefsModel>(&warning, &player, store);
        a = root_ + "/a";
        b = root_ + "/b";
        // None of the three folders exists yet. touch() creates a and b on demand, while "missing"
        // stays absent, so every lookup also has to get past a folder that isn't there.
        model->setSoundsPaths({a, b, root_ + "/missing"});
    }
    void touch(const QString &path) {
        // Creates the whole chain of parents, so a test can name a nested file such as
        // a/theme/stereo/complete.wav in one call. The files stay empty: a sound is recognised by
        // its name, not its content.
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    void TearDown() override {
        model.reset();
        SKUserDefaults::Setup setup;
        setup.systemFile = home_ + "/.config/Skarvel/Skarvel.conf";
        SKUserDefaults::installStandardUserDefaults(setup);
    }

    sktest::TempDir dir_{"skgeneral"};
    QString root_, home_;
    SKUserDefaults *store = nullptr;
    RecordingPlayer player;
    ScriptedWarning warning;
    std::unique_ptr<SKGeneralPrefsModel> model;
    QString a, b;
};

TEST_F(GeneralPrefsTest, SoundFoldersFollowTheDataDirectories) {
    qputenv("XDG_DATA_HOME", (root_ + "/data").toUtf8());
    // The entry "relative" has no leading slash and must be dropped: three entries go in and two
    // come out, after the data home's folder.
    qputenv("XDG_DATA_DIRS", "/opt/x/:relative:/usr/share");
    EXPECT_EQ(SKGeneralPrefsModel::soundsPaths(),
              QStringList({root_ + "/data/sounds", "/opt/x/sounds", "/usr/share/sounds"}));
    // With both variables unset the fallbacks apply. The first of them is built from the HOME that
    // SetUp has set.
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(SKGeneralPrefsModel::soundsPaths(),
              QStringList({home_ + "/.local/share/sounds", "/usr/local/share/sounds",
                           "/usr/share/sounds"}));
}

TEST_F(GeneralPrefsTest, MenusListEachSoundOnce) {
    EXPECT_TRUE(model->soundNames().isEmpty());  // only "None"
    touch(a + "/bell.oga");
    touch(a + "/theme/stereo/complete.wav");
    touch(a + "/notes.txt");
    touch(a + "/Zap.flac");
    touch(b + "/bell.ogg");  // the same name in the second folder
    touch(b + "/alarm.WAV");
    // The names are paths below the sound folder without the extension, in code point order, so
    // "Zap" comes before "alarm". The .txt file is left out, .WAV counts despite its capitals, and
    // the two bells make one entry.
    EXPECT_EQ(model->soundNames(),
              QStringList({"Zap", "alarm", "bell", "theme/stereo/complete"}));
    // Folder order decides between files of one name: a is listed before b, so its bell.oga wins
    // over bell.ogg.
    EXPECT_EQ(model->soundFile("bell"), a + "/bell.oga");
}

TEST_F(GeneralPrefsTest, TheStoredSoundIsSelectedWhileItExists) {
    touch(a + "/bell.oga");
    touch(a + "/chime.wav");
    const QStringList names = model->soundNames();
    // The rows share one store and build on each other. The first writes nothing and so tests the
    // unset key; "gone" has to stay last, because the check after the loop expects to find it
    // stored. Index 0 is "None", so a sound's index is its place in names plus one: "chime" is at
    // 1 and gives 2.
    const struct {
        QVariant stored;
        int index;
    } cases[] = {{QVariant(), 0}, {"", 0}, {"bell", 1}, {"chime", 2}, {"gone", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        if (c.stored.isValid())
            store->setObject(c.stored, SKGeneralPrefsModel::kScanSoundKey);
        EXPECT_EQ(SKGeneralPrefsModel::menuIndex(
                      names, model->storedSound(SKGeneralPrefsModel::kScanSoundKey)),
                  c.index);
    }
    // A vanished name stays stored until the user chooses.
    EXPECT_EQ(store->objectForKey(SKGeneralPrefsModel::kScanSoundKey).toString(), "gone");
}

TEST_F(GeneralPrefsTest, ChoosingASoundStoresAndPlaysIt) {
    touch(a + "/chime.wav");
    model->chooseSound(SKGeneralPrefsModel::kRecoverSoundKey, "chime");
    // The key is spelled out here instead of using the constant, so a renamed key, which would
    // lose users' stored choices, fails the test.
    EXPECT_EQ(store->objectForKey("recover_complete_sound").toString(), "chime");
    EXPECT_EQ(player.played, QStringList({a + "/chime.wav"}));
    model->chooseSound(SKGeneralPrefsModel::kRecoverSoundKey, "");
    EXPECT_EQ(store->objectForKey("recover_complete_sound").toString(), "");
    EXPECT_EQ(player.played.size(), 1);
}

TEST_F(GeneralPrefsTest, TurningExpertModeOffWarnsUnlessSuppressed) {
    // suppressed is the stored flag before the call and tick is the warning's answer. In "off,
    // ticked" the flag starts unset, one warning is shown, and its answer true is stored, so
    // suppressed_after is true.
    const struct {
        const char *what;
        bool stored, set, suppressed, tick;
        int warned;
        bool suppressed_after;
    } cases[] = {
        {"on", false, true, false, false, 0, false},
        {"already on", true, true, false, false, 0, false},
        {"off", true, false, false, false, 1, false},
        {"off, ticked", true, false, false, true, 1, true},
        {"off, suppressed", true, false, true, false, 0, true},
        {"already off", false, false, false, false, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        store->setBool(c.stored, "SKEnableExpertFeatures");
        // An earlier row can leave the flag stored, as "off, suppressed" does, and "already off"
        // has to start without it.
        store->removeObjectForKey("NonExpertDiscardScansWarning");
        if (c.suppressed) store->setBool(true, "NonExpertDiscardScansWarning");
        warning.shown = 0;
        warning.suppress = c.tick;
        model->setExpertEnabled(c.set);
        EXPECT_EQ(warning.shown, c.warned);
        // The switch takes the asked value in each row, whatever the warning answered: the warning
        // informs, it can't cancel.
        EXPECT_EQ(store->boolForKey("SKEnableExpertFeatures"), c.set);
        EXPECT_EQ(store->boolForKey("NonExpertDiscardScansWarning"), c.suppressed_after);
    }
}

TEST_F(GeneralPrefsTest, TheResetBringsBackEveryAlert) {
    // Registered so that, once the reset has undone the stored true, a lookup still gives a valid
    // false instead of nothing.
    store->registerDefaults({{"SKSuppressSKC", false}});
    for (const QString &key : SKGeneralPrefsModel::alertKeys()) store->setBool(true, key);
    // Not an alert key: it has to come through the reset unchanged.
    store->setBool(true, "SKEnableExpertFeatures");
    model->resetAlerts();
    // Pins the number of alert keys, so a key added to or dropped from the list has to be
    // reflected here.
    ASSERT_EQ(SKGeneralPrefsModel::alertKeys().size(), 8);
    for (const QString &key : SKGeneralPrefsModel::alertKeys()) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_FALSE(store->boolForKey(key));
    }
    EXPECT_FALSE(store->objectForKey("SKSuppressSKC").toBool());
    EXPECT_TRUE(store->objectForKey("SKSuppressSKC").isValid());  // the registered default
    EXPECT_TRUE(store->boolForKey("SKEnableExpertFeatures"));
}

}  // namespace
