// The settings store in both modes: number rules, announcements, removal,
// registered defaults, reloads, the settings file's writes and its hostile
// forms.
#include "gui/core/store/settings_file.h"
#include "tests/gui/core/store/settings_fixture.h"
#include "tests/support/hostile_plists.h"
#include "tests/support/loop_device.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTimeZone>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using sktest::SettingsTest;

// One value to store and what the two typed getters must answer for it. The name serves as the
// settings key and as the text printed when a check fails.
struct NumberCase {
    const char *name;
    QVariant value;
    bool asBool;
    int asInteger;
};

// The rules the table pins down: a number is true when it is not zero, so -3 reads as YES; the
// integer getter keeps the low 32 bits, so 0x100000005 reads as 5 while still being true; a real
// loses its fraction, 2.75 becoming 2. A text that is no number and a list read as NO and 0
// instead of being converted in some looser way.
const NumberCase kNumbers[] = {
    {"true", QVariant(true), true, 1},
    {"false", QVariant(false), false, 0},
    {"int", QVariant(7), true, 7},
    {"zero", QVariant(0), false, 0},
    {"negative", QVariant(-3), true, -3},
    {"beyond 32 bits", QVariant(qlonglong(0x100000005LL)), true, 5},
    {"real", QVariant(2.75), true, 2},
    {"text", QVariant(QString("abc")), false, 0},
    {"list", QVariant(QVariantList{1}), false, 0},
};

// Runs a test body once per storage mode: the parameter is true for recovery mode and false for
// system mode. Expectations in these tests must therefore hold for both ways of storing.
class Modes : public SettingsTest, public ::testing::WithParamInterface<bool> {
  protected:
    // Installs a fresh standard store over the test's own home folder. The recovery setup keeps
    // the address of home_ and reads it when asked, which works because home_ is a fixture member
    // and TearDown installs another store before the members go away.
    SKUserDefaults *store() {
        return SKUserDefaults::installStandardUserDefaults(GetParam() ? recoverySetup(&home_)
                                                                      : systemSetup());
    }
};

// Checks absent keys first, then the number table, then the integer setter, whose narrowing has to
// agree with the getter's.
TEST_P(Modes, MissingKeysAreNoAndZeroAndNumbersReadByTheirRules) {
    SKUserDefaults *s = store();
    EXPECT_EQ(s->isRecoveryMode(), GetParam());
    EXPECT_FALSE(s->boolForKey("never"));
    EXPECT_EQ(s->integerForKey("never"), 0);
    EXPECT_FALSE(s->objectForKey("never").isValid());
    for (const NumberCase &c : kNumbers) {
        // Each case writes under its own name, so a value left by an earlier case cannot answer
        // for a later one.
        s->setObject(c.value, c.name);
        EXPECT_EQ(s->boolForKey(c.name), c.asBool) << c.name;
        EXPECT_EQ(s->integerForKey(c.name), c.asInteger) << c.name;
    }
    // The setter narrows before it stores: the low 32 bits of 0x7FFFFFFF00000002 are 2, and
    // objectForKey also gives 2, so the wide number is not kept anywhere to be read back.
    s->setInteger(0x7FFFFFFF00000002LL, "big");
    EXPECT_EQ(s->integerForKey("big"), 2);
    EXPECT_EQ(s->objectForKey("big"), QVariant(2));
    // The 32 bits kept are read as signed: 0xFFFFFFFF has all of them set and so comes back as -1.
    s->setInteger(0xFFFFFFFFLL, "low");
    EXPECT_EQ(s->integerForKey("low"), -1);
    s->setBool(true, "b");
    EXPECT_TRUE(s->boolForKey("b"));
    EXPECT_EQ(s->integerForKey("b"), 1);
}

// Storing an invalid value is not a removal. It announces the key but leaves the old value, and
// removeObjectForKey is what takes the value away.
TEST_P(Modes, NoneAnnouncesAndKeepsRemoveRemovesAndAnnounces) {
    SKUserDefaults *s = store();
    // The first value is set before the log and the observer are attached, so both see just the
    // two operations under test.
    s->setObject(QString("/a/b"), "WorkspaceLocation4");
    QStringList log;
    record(s, &log);
    int observed = 0;
    QObject ctx;
    s->observe("WorkspaceLocation4", &ctx, [&] { observed++; });
    // An invalid QVariant plays the part of "no object": the pair of announcements goes out
    // although /a/b stays.
    s->setObject(QVariant(), "WorkspaceLocation4");
    EXPECT_EQ(s->objectForKey("WorkspaceLocation4"), QVariant(QString("/a/b")));
    s->removeObjectForKey("WorkspaceLocation4");
    EXPECT_FALSE(s->objectForKey("WorkspaceLocation4").isValid());
    EXPECT_EQ(log, QStringList({"will WorkspaceLocation4", "did WorkspaceLocation4",
                                "will WorkspaceLocation4", "did WorkspaceLocation4"}));
    // The observer ran once for the ignored set and once for the removal. The write to another key
    // below must leave the count at 2, since an observer is bound to its key.
    EXPECT_EQ(observed, 2);
    s->setBool(true, "other");
    EXPECT_EQ(observed, 2);
}

// A registered default lies beneath the stored value: 2 is read, then 1 once set, and after the
// removal 2 shows again because the default itself was not overwritten.
TEST_P(Modes, RegisteredDefaultsAnswerUntilAValueIsSet) {
    SKUserDefaults *s = store();
    s->registerDefaults({{"SKQuittingAction", 2}, {"SKEnableExpertFeatures", false}});
    EXPECT_EQ(s->integerForKey("SKQuittingAction"), 2);
    s->setInteger(1, "SKQuittingAction");
    EXPECT_EQ(s->integerForKey("SKQuittingAction"), 1);
    s->removeObjectForKey("SKQuittingAction");
    EXPECT_EQ(s->integerForKey("SKQuittingAction"), 2);
}

// The lambda turns the parameter into a readable suffix, so a failing run names its mode instead
// of an index.
INSTANTIATE_TEST_SUITE_P(Store, Modes, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Recovery" : "System"; });

// Writes different kinds of value in system mode, then reads them through a second store to see
// that the INI text preserves the kinds and not just the contents.
TEST_F(SettingsTest, SystemModeKeepsValueKindsInItsFileAndReadsWhatOthersWrite) {
    SKUserDefaults *s = SKUserDefaults::installStandardUserDefaults(systemSetup());
    const QVariantMap find{{"name", "x"}, {"n", 3}};
    // Lists of one and of no elements are the cases where a text format easily loses the list: the
    // first could return as a bare string, the second as a missing key.
    s->setObject(QVariantList{QString("/only/one")}, "SKCustomWorkspaceLocations");
    s->setObject(QVariantList{}, "empty");
    s->setObject(find, "SKFindCriteria");
    s->setBool(true, "SKFPOpaque");
    s->setInteger(12, "SKFPMaxFileSize");
    // The values must have reached the disk before the file is copied, otherwise the copy lacks
    // them.
    ASSERT_TRUE(s->synchronize());
    // A copy is read from the disk, not from the process's cache of the file.
    const QString copy = home_ + "/copy.conf";
    ASSERT_TRUE(QFile::copy(systemSetup().systemFile, copy));
    SKUserDefaults::Setup again;
    again.systemFile = copy;
    SKUserDefaults *t = SKUserDefaults::installStandardUserDefaults(again);
    EXPECT_EQ(t->objectForKey("SKCustomWorkspaceLocations").toList(),
              QVariantList{QString("/only/one")});
    // toList() would also convert a QStringList, so comparing contents alone is not enough; the
    // type id shows that a QVariantList came back.
    EXPECT_EQ(t->objectForKey("SKCustomWorkspaceLocations").metaType().id(),
              QMetaType::QVariantList);
    EXPECT_TRUE(t->objectForKey("empty").isValid());
    EXPECT_EQ(t->objectForKey("SKFindCriteria").toMap(), find);
    EXPECT_TRUE(t->boolForKey("SKFPOpaque"));
    EXPECT_EQ(t->integerForKey("SKFPMaxFileSize"), 12);
    // Written by other code straight into QSettings: read, not announced.
    QStringList log;
    record(t, &log);
    // The temporary QSettings is destroyed at the end of the statement. The store has to find the
    // new value without a reload, and stays silent because the change did not go through its own
    // setters.
    QSettings(copy, QSettings::IniFormat).setValue("SKFPAutoplay", true);
    EXPECT_TRUE(t->boolForKey("SKFPAutoplay"));
    EXPECT_TRUE(log.isEmpty());
}

// No synchronize() is called between a change and the look at the file, so a setter that merely
// marked the store as changed would fail here.
TEST_F(SettingsTest, RecoveryModeRewritesTheFileOnEveryChange) {
    SKUserDefaults *s = SKUserDefaults::installStandardUserDefaults(recoverySetup(&home_));
    const QString path = s->dictPath();
    EXPECT_EQ(path, home_ + "/Library/Preferences/com.example.skarvel.plist");
    s->setBool(true, "SKEnableExpertFeatures");
    // The file is decoded by the plistutil program, so the check does not depend on the store's
    // own reader agreeing with its own writer.
    const QString xml1 = QString::fromStdString(
        sktest::run_output("plistutil -i '" + path.toStdString() + "' -f xml"));
    EXPECT_TRUE(xml1.contains("<key>SKEnableExpertFeatures</key>")) << xml1.toStdString();
    EXPECT_TRUE(xml1.contains("<true/>"));
    s->setObject(QVariantList{QString("/Volumes/A"), 4, 2.5}, "SKCustomWorkspaceLocations");
    // The 123 ms at the end make the date sensitive to a writer that keeps whole seconds only.
    s->setObject(QDateTime::fromMSecsSinceEpoch(1700000000123LL, QTimeZone::utc()), "when");
    // Property list dates count from the start of 2001, so this one is negative: 946684799.25 -
    // 978307200 = -31622400.75 seconds. A fraction on a negative count goes wrong easily if
    // seconds and remainder are rounded in different directions.
    s->setObject(QDateTime::fromMSecsSinceEpoch(946684799250LL, QTimeZone::utc()), "before2001");
    const QString xml2 = QString::fromStdString(
        sktest::run_output("plistutil -i '" + path.toStdString() + "' -f xml"));
    EXPECT_TRUE(xml2.contains("<string>/Volumes/A</string>")) << xml2.toStdString();
    EXPECT_TRUE(xml2.contains("<integer>4</integer>"));
    EXPECT_TRUE(xml2.contains("<key>when</key>"));
    s->removeObjectForKey("SKEnableExpertFeatures");
    const QString xml3 = QString::fromStdString(
        sktest::run_output("plistutil -i '" + path.toStdString() + "' -f xml"));
    EXPECT_FALSE(xml3.contains("SKEnableExpertFeatures"));
    // What it wrote reads back whole.
    bool read = false;
    // Reads through the file class directly, past the store, so a value held in the store's memory
    // cannot hide a bad file.
    const QVariantMap back = SKSettingsFile::read(home_, "com.example.skarvel.plist", &read);
    EXPECT_TRUE(read);
    EXPECT_EQ(back.value("SKCustomWorkspaceLocations").toList(),
              (QVariantList{QString("/Volumes/A"), 4, 2.5}));
    EXPECT_EQ(back.value("when").toDateTime().toMSecsSinceEpoch(), 1700000000123LL);
    EXPECT_EQ(back.value("before2001").toDateTime().toMSecsSinceEpoch(), 946684799250LL);
    // Nothing is left beside it.
    EXPECT_EQ(
        QDir(home_ + "/Library/Preferences").entryList(QDir::Files | QDir::Hidden | QDir::System),
        QStringList{"com.example.skarvel.plist"});
}

// Dates past the 32-bit seconds of either side (a file written elsewhere)
// read as some date that writes back and reads as itself.
TEST(SettingsFileDates, DatesBeyondTheSecondsRangeStillWriteBack) {
    const QByteArray file = QByteArray::fromBase64(
        "YnBsaXN0MDDSAQIDBFVlYXJseVNmYXIzwee/SN/4AAAzQeX9////AAAIDRMXIAAAAAAAAAEBAAAAAAAAAAUAAAAAAAAAAAAAAAAAAAAp");
    bool ok = false;
    const QVariantMap dict = SKSettingsFile::parse(file, &ok);
    ASSERT_TRUE(ok);
    // QVariantMap keeps its keys sorted, so the two lists can be compared as they are.
    ASSERT_EQ(dict.keys(), (QStringList{"early", "far"}));
    QByteArray again;
    ASSERT_TRUE(SKSettingsFile::toBinary(dict, &again));
    const QVariantMap back = SKSettingsFile::parse(again, &ok);
    ASSERT_TRUE(ok);
    // Compares the second reading with the first and not with fixed dates: which date an extreme
    // value becomes is left open, but it has to survive a write and a read unchanged.
    for (const char *key : {"early", "far"})
        EXPECT_EQ(back.value(key).toDateTime(), dict.value(key).toDateTime()) << key;
}

// With an empty home there is no path to load from or save to. The store still works in memory,
// and the failure shows in the result of synchronize().
TEST_F(SettingsTest, RecoveryModeWithoutAHomeReadsDefaultsAndCannotSave) {
    const QString none;
    SKUserDefaults *s = SKUserDefaults::installStandardUserDefaults(recoverySetup(&none));
    EXPECT_TRUE(s->dictPath().isEmpty());
    s->registerDefaults({{"a", 1}});
    // In this mode a second registration replaces the first: "a" falls back to 0 and only "b" is
    // answered. Defaults that belong together must be registered in one call.
    s->registerDefaults({{"b", 2}});
    EXPECT_EQ(s->integerForKey("a"), 0);
    EXPECT_EQ(s->integerForKey("b"), 2);
    s->setInteger(5, "c");
    // The value is readable in this process even though it cannot be saved.
    EXPECT_EQ(s->integerForKey("c"), 5);
    EXPECT_FALSE(s->synchronize());
}

// When root saves into another user's home, the created folders and the file must go to that user,
// or the user could not change the settings later.
TEST_F(SettingsTest, ASavedFileBelongsToTheHomesOwner) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root to give a home to nobody";
    ASSERT_EQ(chown(home_.toUtf8().constData(), 65534, 65534), 0);
    ASSERT_EQ(chmod(home_.toUtf8().constData(), 0700), 0);
    SKUserDefaults *s = SKUserDefaults::installStandardUserDefaults(recoverySetup(&home_));
    // This one change has to create Library, Preferences and the file, so the loop below looks at
    // all three.
    s->setInteger(3, "n");
    for (const QString &p : {home_ + "/Library", home_ + "/Library/Preferences", s->dictPath()}) {
        struct stat st {};
        // lstat examines the entry itself, so a link standing in for one of them would not pass on
        // the strength of its target.
        ASSERT_EQ(lstat(p.toUtf8().constData(), &st), 0) << p.toStdString();
        EXPECT_EQ(st.st_uid, 65534u) << p.toStdString();
        EXPECT_EQ(st.st_gid, 65534u) << p.toStdString();
        if (S_ISREG(st.st_mode)) {
            // The mask 07777 includes the set-id and sticky bits, so the mode must be exactly 0600
            // and not just have those permission bits.
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }
    }
}

// Two homes hold files that differ in one kept key, one added and one dropped, and the store is
// moved from the first to the second by a reload.
TEST_F(SettingsTest, AReloadAnnouncesNewAndChangedKeysOnly) {
    const QString a = root_ + "/a", b = root_ + "/b";
    QDir().mkpath(a);
    QDir().mkpath(b);
    ASSERT_TRUE(SKSettingsFile::write(a, "com.example.skarvel.plist",
                                      {{"same", 1}, {"changed", 1}, {"gone", 1}}));
    ASSERT_TRUE(SKSettingsFile::write(b, "com.example.skarvel.plist",
                                      {{"same", 1}, {"changed", 2}, {"new", true}}));
    QString home = a;
    SKUserDefaults *s = SKUserDefaults::installStandardUserDefaults(recoverySetup(&home));
    EXPECT_EQ(s->integerForKey("changed"), 1);
    QStringList log;
    record(s, &log);
    // The setup holds a pointer to this variable, so assigning it is enough to make the next load
    // look in the other folder.
    home = b;
    s->updateFromFile();
    // The order of keys within a reload is not part of the check. After sorting, the "did" lines
    // stand before the "will" lines, so this test says nothing about which comes first.
    log.sort();
    EXPECT_EQ(log, QStringList({"did changed", "did new", "will changed", "will new"}));
    EXPECT_EQ(s->integerForKey("changed"), 2);
    // A key missing from the new file is dropped although no announcement was made for it, so a
    // listener does not learn of it from these signals.
    EXPECT_FALSE(s->objectForKey("gone").isValid());
}

// A settings file made to crash or stall a reader: each loads as nothing,
// at once, and a later change replaces it.
TEST_F(SettingsTest, HostileSettingsFilesLoadEmptyAtOnce) {
    const QString prefs = home_ + "/Library/Preferences";
    const QString file = prefs + "/com.example.skarvel.plist";
    QDir().mkpath(prefs);
    using sktest::bplist;
    using sktest::ref;
    // A dictionary whose one value is an array chain 200,000 deep.
    std::vector<std::string> deep{"\xd1" + ref(1, 4) + ref(2, 4), "\x51k"};
    // Object 0 is the dictionary and 1 its key, so array i has number i + 2 and points at i + 3.
    // The last one, 200001, points at the empty array 200002. Numbers above 65535 are why the
    // references take four bytes. A reader that recurses once per level can run out of stack here.
    for (size_t i = 0; i < 200000; i++) deep.push_back("\xa1" + ref(i + 3, 4));
    deep.push_back("\xa0");
    // ... and one whose value doubles at every level through shared references.
    std::vector<std::string> shared{"\xd1" + ref(1, 1) + ref(2, 1), "\x51k"};
    // Both elements of an array are the same next object, so 60 levels take just 63 objects in the
    // file but 2^60 visits when a reader expands each reference anew.
    for (size_t i = 0; i < 60; i++) shared.push_back("\xa2" + ref(i + 3, 1) + ref(i + 3, 1));
    shared.push_back("\xa0");
    struct Case {
        const char *name;
        std::string bytes;
    };
    std::vector<Case> cases{{"deep arrays", bplist(deep, 4)},
                            {"shared references", bplist(shared, 1)},
                            {"root array", sktest::deep_arrays(3)},
                            {"garbage", "bplist00 not really"}};
    // The shared samples marked readable do load, so they would break the expectation of an empty
    // store.
    for (const sktest::HostilePlist &h : sktest::hostile_plists())
        if (!h.readable) cases.push_back({h.name, h.bytes});
    for (const Case &c : cases) {
        {
            // The inner block closes the file, and so flushes it, before the store reads it.
            // Truncating also clears away the good file that the previous turn saved.
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.bytes.data(), qsizetype(c.bytes.size()));
        }
        QElapsedTimer t;
        t.start();
        SKUserDefaults *s = SKUserDefaults::installStandardUserDefaults(recoverySetup(&home_));
        // The clock covers the installation, where the file is loaded; a second is generous for a
        // refusal and far too short for an expanded tree.
        EXPECT_LT(t.elapsed(), 1000) << c.name;
        EXPECT_FALSE(s->objectForKey("k").isValid()) << c.name;
        // A file that could not be read must not block saving: after one change, a fresh read has
        // to find the new value on disk.
        s->setInteger(1, "after");
        bool read = false;
        EXPECT_EQ(SKSettingsFile::read(home_, "com.example.skarvel.plist", &read).value("after"),
                  QVariant(1))
            << c.name;
    }
    // A text with a NUL in it (the library's copying getter aborts on one)
    // reads up to the NUL.
    {
        // The length 4 is given because the text contains a NUL, at which a plain literal would be
        // cut. The literal is split after \x53 because the following "a" is a hexadecimal digit
        // and would be taken into the escape.
        const std::string nul = bplist({"\xd1" + ref(1, 1) + ref(2, 1), "\x51k",
                                        std::string("\x53"
                                                    "a\0b",
                                                    4)},
                                       1);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(nul.data(), qsizetype(nul.size()));
    }
    EXPECT_EQ(SKUserDefaults::installStandardUserDefaults(recoverySetup(&home_))->objectForKey("k"),
              QVariant(QString("a")));
    // A FIFO at its name does not block, a link at its name is not followed.
    QFile::remove(file);
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a reader
    // that opened it plainly would hang the test.
    ASSERT_EQ(mkfifo(file.toUtf8().constData(), 0600), 0);
    SKUserDefaults *s = SKUserDefaults::installStandardUserDefaults(recoverySetup(&home_));
    EXPECT_TRUE(s->objectForKey("after").isNull());
    QFile::remove(file);
    const QString elsewhere = root_ + "/elsewhere";
    QDir().mkpath(elsewhere + "/Library/Preferences");
    // The link's target is a valid file with k = 9, so following the link would show as a value
    // and not pass for an unreadable file.
    ASSERT_TRUE(SKSettingsFile::write(elsewhere, "com.example.skarvel.plist", {{"k", 9}}));
    ASSERT_TRUE(QFile::link(elsewhere + "/Library/Preferences/com.example.skarvel.plist", file));
    s = SKUserDefaults::installStandardUserDefaults(recoverySetup(&home_));
    EXPECT_FALSE(s->objectForKey("k").isValid());
    // Nor a link in place of a folder below the home.
    QFile::remove(file);
    QDir(home_ + "/Library").removeRecursively();
    ASSERT_TRUE(QFile::link(elsewhere + "/Library", home_ + "/Library"));
    s = SKUserDefaults::installStandardUserDefaults(recoverySetup(&home_));
    EXPECT_FALSE(s->objectForKey("k").isValid());
    // Saving must not go through the linked folder either: the file elsewhere still has to hold 9
    // and not the 1 set here.
    s->setInteger(1, "k");
    EXPECT_EQ(SKSettingsFile::read(elsewhere, "com.example.skarvel.plist").value("k"), QVariant(9));
}

}  // namespace
