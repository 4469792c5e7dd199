// The temporary storage location without a backend: the default folder,
// the verification rules (volume figures injected), the location handed
// over and remembered, and the scan list kept in step with a scripted
// backend.
#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/store/recovery_environment.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/settings/workspace/sk_workspace.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstring>
#include <sys/stat.h>

namespace {

// An in-memory backend: a test fills the fields and SKWorkspace reads them on its next call. It
// holds no logic beyond the refuse switch.
class ScriptedBackend : public SKWorkspaceBackend {
  public:
    int32_t setWorkspaceLocation(const QString &path) override {
        // The path is noted before the answer is chosen, so a refused location appears in sent as
        // well.
        sent << path;
        return refuse ? -1 : 0;
    }
    QByteArray scansInfo() override { return scans; }
    // QStringList::value returns an empty string for an index outside the list, so asking for a
    // log that does not exist is harmless here.
    QString logFileName(int64_t n) override { return logs.value(int(n)); }

    QStringList sent;
    bool refuse = false;
    QByteArray scans;
    QStringList logs;
};

// Makes a zeroed record with the slot equal to the serial. The stop time is a parameter because
// the workspace orders its list by it.
ScanInfo record(int32_t serial, int64_t stop, int32_t state = 2) {
    ScanInfo r;
    memset(&r, 0, sizeof r);
    r.slot = serial;
    r.serial = serial;
    r.state = state;
    r.type = 3;
    r.readiness = 1;
    r.stop_time = stop;
    return r;
}

// Packs the records back to back as raw memory, the form scansInfo hands over. Two records give 2
// * sizeof(ScanInfo) bytes with no header or separator.
QByteArray bytes(std::initializer_list<ScanInfo> records) {
    QByteArray b;
    for (const ScanInfo &r : records) b += QByteArray(reinterpret_cast<const char *>(&r), sizeof r);
    return b;
}

// Keeps the order of the list, so the comparisons check the sorting as well as the contents.
QList<int32_t> serials(const ScanList &l) {
    QList<int32_t> out;
    for (const ScanPtr &s : l) out << s->serial();
    return out;
}

// A fresh home, data folder and settings file per test.
class WorkspaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // The path is resolved first because the tests compare paths as text, and a temporary
        // folder reached through a link would otherwise differ from the resolved form.
        root = QDir(tmp.path()).canonicalPath();
        QDir().mkpath(root + "/home");
        // Environment variables last for the whole process, so both are set again for each test.
        // Otherwise an XDG_DATA_HOME from an earlier test or from the user's session would move
        // the default folder.
        qputenv("HOME", QFile::encodeName(root + "/home"));
        qunsetenv("XDG_DATA_HOME");
        SKUserDefaults::Setup s;
        s.systemFile = root + "/Skarvel.conf";
        SKUserDefaults::installStandardUserDefaults(s);
        // Pins the answer to "not a recovery system", whatever machine runs the tests. Single
        // tests switch it to 1.
        sk_set_recovery_environment_for_testing(0);
    }
    // The override is global, so a value of 1 left by a test must not reach the next one.
    void TearDown() override { sk_set_recovery_environment_for_testing(-1); }

    // Verification with fixed figures for every path.
    void figures(SKWorkspace &ws, SKVolumeFigures f) {
        // The lambda holds its own copy of f, since the provider is called long after this
        // function has returned. A later call replaces the figures.
        ws.setVolumeFiguresProvider([f](const QString &) { return std::optional<SKVolumeFigures>(f); });
    }

    QTemporaryDir tmp;
    QString root;
    // A fixture member, so it outlives the SKWorkspace objects that the test bodies create on
    // their stacks and that point to it.
    ScriptedBackend backend;
};

TEST_F(WorkspaceTest, DefaultLocationFollowsXdgDataHome) {
    struct Case {
        const char *xdg;  // nullptr: unset
        QString expected;
    } cases[] = {
        {nullptr, root + "/home/.local/share/Skarvel"},
        {"relative/data", root + "/home/.local/share/Skarvel"},
        {"", root + "/home/.local/share/Skarvel"},
    };
    // A relative or empty XDG_DATA_HOME is treated like an unset one, so the three cases expect
    // the same folder below HOME.
    for (const Case &c : cases) {
        if (c.xdg) qputenv("XDG_DATA_HOME", c.xdg);
        else qunsetenv("XDG_DATA_HOME");
        EXPECT_EQ(SKWorkspace::defaultLocation(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
    EXPECT_EQ(SKWorkspace::defaultLocation(), root + "/data/Skarvel");
    struct stat st;
    // Nothing in the test creates this folder, so its presence shows that defaultLocation makes
    // it. lstat does not follow links, so a link to a folder would fail the S_ISDIR check.
    ASSERT_EQ(lstat(QFile::encodeName(root + "/data/Skarvel").constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(WorkspaceTest, LinkPlantedAtTheDefaultIsRefused) {
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
    QDir().mkpath(root + "/data");
    QDir().mkpath(root + "/elsewhere");
    ASSERT_TRUE(QFile::link(root + "/elsewhere", root + "/data/Skarvel"));
    const QString def = SKWorkspace::defaultLocation();
    // The path is still returned as the default. The refusal comes from verifyLocation, which
    // reports the link as a missing location.
    EXPECT_EQ(def, root + "/data/Skarvel");
    SKWorkspace ws(&backend);
    QString why;
    EXPECT_EQ(ws.verifyLocation(def, 999, nullptr, &why), SKWorkspace::kInvalid);
    EXPECT_EQ(why, "This location no longer exists.");
    ws.initialSetup();
    // With no stored location and a default that fails verification, start-up has nothing to hand
    // over.
    EXPECT_TRUE(backend.sent.isEmpty());
    // The folder behind the link must stay empty, so nothing was created through it.
    EXPECT_TRUE(QDir(root + "/elsewhere").isEmpty());
}

TEST_F(WorkspaceTest, VerificationRulesInOrder) {
    SKWorkspace ws(&backend);
    const QString folder = root + "/store";
    QDir().mkpath(folder + "/SkarvelWorkspace/inner");
    // The figures are, in order, the disk id, the file system, the read-only flag and the free
    // bytes. This set passes the rules and serves the cases in which the path alone decides.
    SKVolumeFigures ext4{"vdz9", "ext4", false, int64_t(1) << 30};
    struct Case {
        const char *what;
        QString path;
        SKVolumeFigures f;
        unsigned type;
        int32_t result;
        QString reason;
    } cases[] = {
        {"missing", root + "/nope", ext4, 999, 0, "This location no longer exists."},
        {"a file", root + "/Skarvel.conf", ext4, 999, 0, "This location no longer exists."},
        {"valid", folder, ext4, 999, 1, ""},
        {"vfat", folder, {"vdz9", "vfat", false, 1 << 30}, 999, 0, "This location has an incompatible file system."},
        {"ntfs3", folder, {"vdz9", "ntfs3", false, 1 << 30}, 999, 0, "This location has an incompatible file system."},
        {"read-only", folder, {"vdz9", "xfs", true, 1 << 30}, 999, 0, "This location is read-only."},
        {"inside a workspace", folder + "/SkarvelWorkspace/inner", ext4, 999, 0,
         "This location is within an existing temporary storage location directory."},
        {"1 MiB less one", folder, {"vdz9", "ext4", false, 1048575}, 999, 0,
         "This location must have 1 MB free space available, but only has 1 MB."},
        {"1 MiB", folder, {"vdz9", "ext4", false, 1048576}, 999, 1, ""},
        {"negative free", folder, {"vdz9", "ext4", false, -5}, 999, 0,
         "This location must have 1 MB free space available, but only has 0 bytes."},
        {"1 MiB, Deep Scan without a source", folder, {"vdz9", "ext4", false, 1048576}, 3, 1, ""},
    };
    // The free-space limit is 1 << 20 = 1048576 bytes and is inclusive: 1048576 passes and 1048575
    // fails, although the rounded message then reads "only has 1 MB". A negative figure is
    // reported as 0 bytes.
    for (const Case &c : cases) {
        figures(ws, c.f);
        QString why;
        EXPECT_EQ(ws.verifyLocation(c.path, c.type, nullptr, &why), c.result) << c.what;
        EXPECT_EQ(why, c.reason) << c.what;
    }
}

TEST_F(WorkspaceTest, FreeSpaceAgainstTheSourcesMinimum) {
    SKWorkspace ws(&backend);
    auto src = std::make_shared<Media>();
    src->setDev("/dev/not-a-disk-b6");
    src->setWhole(true);
    // No span: estimate 20 MiB, minimum 4 MiB.
    const int64_t est = src->estimated_space_for_scan_type(3), min = src->min_space_for_scan_type(3);
    // The midpoint used below has to lie strictly between the two figures. With 4 MiB and 20 MiB
    // it is 12 MiB.
    ASSERT_LT(min, est);
    struct Case {
        int64_t free;
        unsigned type;
        int32_t result;
    } cases[] = {{min - 1, 3, 0}, {min, 3, 1}, {(min + est) / 2, 3, 1}, {min - 1, 999, 1}};
    // For Deep Scan, type 3, the minimum decides and the estimate does not: 4 MiB less one byte
    // fails, 4 MiB and 12 MiB pass. Type 999 ignores the source's minimum, so the same short
    // figure passes there.
    for (const Case &c : cases) {
        figures(ws, {"vdz9", "ext4", false, c.free});
        QString why;
        EXPECT_EQ(ws.verifyLocation(root, c.type, src, &why), c.result) << c.free;
        if (c.result == 0)
            EXPECT_TRUE(why.startsWith("This location does not have enough free space for Deep Scan (")) << why.toStdString();
    }
    figures(ws, {"vdz9", "ext4", false, (min + est) / 2});
    // free_space_adequate takes just a path, so the source and the scan type come from these two
    // providers.
    ws.setCurrentSourceProvider([src] { return src; }, [] { return 3u; });
    // The result has three levels in this test: 1 between the minimum and the estimate, -2 below
    // the minimum and 0 once the estimate is reached.
    EXPECT_EQ(ws.free_space_adequate(root), 1);
    EXPECT_EQ(ws.freeNeededMin(), min);
    figures(ws, {"vdz9", "ext4", false, min - 1});
    EXPECT_EQ(ws.free_space_adequate(root), -2);
    figures(ws, {"vdz9", "ext4", false, est});
    EXPECT_EQ(ws.free_space_adequate(root), 0);
}

TEST_F(WorkspaceTest, SameVolumeAsTheSourceIsRefused) {
    SKWorkspace ws(&backend);
    auto vol = std::make_shared<Media>();
    // The device name matches the disk id "vdz9" in the figures, and that match makes the location
    // count as being on the source.
    vol->setDev("/dev/vdz9");
    figures(ws, {"vdz9", "ext4", false, 1 << 30});
    QString why;
    EXPECT_EQ(ws.verifyLocation(root, 999, vol, &why), 0);
    EXPECT_EQ(why, "This location is on the same drive as the volume selected for scanning.");
    // Disk ids that cannot be found compare unequal.
    figures(ws, {"", "ext4", false, 1 << 30});
    EXPECT_EQ(ws.verifyLocation(root, 999, vol, &why), 1);
}

TEST_F(WorkspaceTest, WorkspaceFolderThroughLinks) {
    QDir().mkpath(root + "/a/SkarvelWorkspace/x");
    ASSERT_TRUE(QFile::link(root + "/a/SkarvelWorkspace", root + "/ln"));
    // The text of this path does not contain the folder's name, so the link has to be resolved to
    // find it.
    EXPECT_TRUE(SKWorkspace::path_contains_workspace_dir(root + "/ln/x"));
    // The tail does not exist yet. The part that does exist is enough to decide.
    EXPECT_TRUE(SKWorkspace::path_contains_workspace_dir(root + "/ln/x/not/yet"));
    // A folder that holds a workspace is not itself inside one, and the name must match a complete
    // path component: "SkarvelWorkspaces" differs by one letter.
    EXPECT_FALSE(SKWorkspace::path_contains_workspace_dir(root + "/a"));
    EXPECT_FALSE(SKWorkspace::path_contains_workspace_dir(root + "/a/SkarvelWorkspaces"));
}

TEST_F(WorkspaceTest, RecoveryEnvironmentSkipsOnlyForVarTmp) {
    SKWorkspace ws(&backend);
    EXPECT_FALSE(ws.shouldSkipFormattingForPath("/var/tmp"));
    sk_set_recovery_environment_for_testing(1);
    EXPECT_TRUE(ws.shouldSkipFormattingForPath("/var/tmp"));
    // The comparison is on the exact text, so a trailing slash is enough to miss.
    EXPECT_FALSE(ws.shouldSkipFormattingForPath("/var/tmp/"));
    // The file-system test is skipped, the free-space test is not.
    figures(ws, {"vdz9", "vfat", true, 1 << 30});
    EXPECT_EQ(ws.verifyLocation("/var/tmp", 999, nullptr), 1);
    // 1000 bytes is below the 1048576 limit, which applies in the recovery environment too.
    figures(ws, {"vdz9", "vfat", true, 1000});
    EXPECT_EQ(ws.verifyLocation("/var/tmp", 999, nullptr), 0);
}

TEST_F(WorkspaceTest, LocationIsHandedOverOnceAndRemembered) {
    SKWorkspace ws(&backend);
    QSignalSpy changed(&ws, &SKWorkspace::locationDidChange);
    const QString a = root + "/a", b = root + "/b";
    ws.setLocation(a);
    EXPECT_EQ(ws.location(), a);
    EXPECT_EQ(ws.directory(), a + "/SkarvelWorkspace");
    EXPECT_EQ(SKUserDefaults::standardUserDefaults()->objectForKey("WorkspaceLocation4").toString(), a);
    // Setting the current location again is a no-op: nothing is sent and no signal is emitted,
    // hence the single entry and the count of 1 below.
    ws.setLocation(a);
    EXPECT_EQ(backend.sent, QStringList{a});
    EXPECT_EQ(changed.count(), 1);
    backend.refuse = true;

    // The backend is asked first and its answer decides. After a refusal the location, the stored
    // setting and the signal count remain as they were for a.
    ws.setLocation(b);
    EXPECT_EQ(ws.location(), a);
    EXPECT_EQ(SKUserDefaults::standardUserDefaults()->objectForKey("WorkspaceLocation4").toString(), a);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(WorkspaceTest, StartupUsesAValidStoredLocationElseTheDefault) {
    const QString stored = root + "/stored";
    QDir().mkpath(stored);
    SKUserDefaults::standardUserDefaults()->setObject(stored, "WorkspaceLocation4");
    {
        // The scope ends the first workspace before its folder is removed, so the second one
        // starts as a new process would, with just the stored setting.
        SKWorkspace ws(&backend);
        figures(ws, {"vdz9", "ext4", false, 1 << 30});
        ws.initialSetup();
        EXPECT_EQ(ws.location(), stored);
    }
    // The setting still names this folder, but verification now fails, so start-up has to fall
    // back to the default and store that in its place.
    QDir(stored).removeRecursively();
    backend.sent.clear();
    SKWorkspace ws(&backend);
    figures(ws, {"vdz9", "ext4", false, 1 << 30});
    ws.initialSetup();
    const QString def = root + "/home/.local/share/Skarvel";
    EXPECT_EQ(backend.sent, QStringList{def});
    EXPECT_EQ(SKUserDefaults::standardUserDefaults()->objectForKey("WorkspaceLocation4").toString(), def);
    // The recovery environment leaves the stored location alone.
    sk_set_recovery_environment_for_testing(1);
    backend.sent.clear();
    SKWorkspace rec(&backend);
    rec.initialSetup();
    EXPECT_TRUE(backend.sent.isEmpty());
}

TEST_F(WorkspaceTest, ScanListAddsUpdatesRemovesAndStaysQuiet) {
    SKWorkspace ws(&backend);
    QList<QList<QList<int32_t>>> posts;
    // Each signal adds one entry made of three serial lists: added, updated and removed. The
    // number of entries therefore tells how often the workspace spoke.
    QObject::connect(&ws, &SKWorkspace::scansDidChange,
                     [&](const ScanList &a, const ScanList &u, const ScanList &r) {
                         posts << QList<QList<int32_t>>{serials(a), serials(u), serials(r)};
                     });
    ws.updateScans();  // nothing yet
    EXPECT_TRUE(posts.isEmpty());

    backend.scans = bytes({record(1, 100), record(2, 300)});
    ws.updateScans();
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0][0], (QList<int32_t>{1, 2}));
    EXPECT_EQ(serials(ws.scans()), (QList<int32_t>{2, 1}));  // latest first
    const ScanPtr first = ws.scans()[1];

    // Identical data must not raise a signal, or views would rebuild on each poll.
    ws.updateScans();  // the same again
    EXPECT_EQ(posts.size(), 1);

    // One update carries all three kinds of change: scan 1 has new values, scan 2 is absent and
    // scan 3 is new. They must arrive in a single signal.
    ScanInfo changed = record(1, 500, 4);
    changed.spare[0] = 1;
    backend.scans = bytes({changed, record(3, 200)});
    ws.updateScans();
    ASSERT_EQ(posts.size(), 2);
    EXPECT_EQ(posts[1][0], QList<int32_t>{3});
    EXPECT_EQ(posts[1][1], QList<int32_t>{1});
    EXPECT_EQ(posts[1][2], QList<int32_t>{2});
    EXPECT_EQ(serials(ws.scans()), (QList<int32_t>{1, 3}));
    // Compares pointers: a holder of the old ScanPtr sees the new values without fetching the list
    // again.
    EXPECT_EQ(ws.scans()[0], first);  // updated in place
    EXPECT_EQ(ws.numberOfSuspendedScans(), 1);
    // Scan 1, now in state 4, is latest but suspended, so the search passes over it to scan 3 in
    // state 2.
    EXPECT_EQ(ws.firstCompletedScan()->serial(), 3);

    backend.scans.clear();  // busy: empty data
    ws.updateScans();
    ASSERT_EQ(posts.size(), 3);
    // Empty data is taken as an empty list, so the scans still held are reported as removed.
    EXPECT_EQ(posts[2][2], (QList<int32_t>{1, 3}));
    EXPECT_EQ(ws.numberOfScans(), 0);
}

TEST_F(WorkspaceTest, ScanFoldersAndLogs) {
    QDir().mkpath(root + "/loc/SkarvelWorkspace/Scan.1");
    QDir().mkpath(root + "/loc/SkarvelWorkspace/Scan.2");
    QDir().mkpath(root + "/loc/SkarvelWorkspace/Recovered Files");
    // The two Scan folders count and "Recovered Files" does not. The path may be the location or
    // the workspace folder inside it, and a missing folder gives 0.
    EXPECT_EQ(SKWorkspace::numberOfScansAtPath(root + "/loc"), 2);
    EXPECT_EQ(SKWorkspace::numberOfScansAtPath(root + "/loc/SkarvelWorkspace"), 2);
    EXPECT_EQ(SKWorkspace::numberOfScansAtPath(root + "/none"), 0);

    QFile f(root + "/log.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("caf\xc3\xa9\n");
    f.close();
    QFile g(root + "/old.txt");
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write("caf\xe9\n");  // not UTF-8
    g.close();
    backend.logs = {root + "/log.txt", root + "/old.txt", root + "/gone.txt"};
    SKWorkspace ws(&backend);
    // Text that is valid UTF-8 is decoded as such. The lone byte e9 before a newline is not, so
    // the second log is read as Latin-1 and also gives an accented e.
    EXPECT_EQ(ws.contentsOfLog(0), QString::fromUtf8("caf\xc3\xa9\n"));
    EXPECT_EQ(ws.contentsOfLog(1), QString::fromLatin1("caf\xe9\n"));
    // Log 2 names a file that does not exist and log 3 has no name at all. Both read as empty
    // text.
    EXPECT_EQ(ws.contentsOfLog(2), "");
    EXPECT_EQ(ws.contentsOfLog(3), "");
    // The target of the copy is a link to old.txt, so writing through it would alter that file.
    QFile::link(root + "/old.txt", root + "/copy.txt");
    EXPECT_TRUE(ws.copyLog(0, root + "/copy.txt"));
    EXPECT_FALSE(QFileInfo(root + "/copy.txt").isSymLink());
    // "caf", one byte and a newline make 5. The copied log has 6 bytes, as its accented letter
    // takes two in UTF-8, so the size would show a write through the link.
    EXPECT_EQ(QFileInfo(root + "/old.txt").size(), 5);  // the link's target untouched
    // The target is an existing folder, which the copy must not replace.
    EXPECT_FALSE(ws.copyLog(0, root + "/loc"));
}

TEST_F(WorkspaceTest, LocationRecordsForTheChoosers) {
    SKWorkspace ws(&backend);
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
    auto src = std::make_shared<Media>();
    src->setDev("/dev/not-a-disk-b6");
    src->setWhole(true);
    ws.setCurrentSourceProvider([src] { return src; }, [] { return 3u; });
    QDir().mkpath(root + "/ok/SkarvelWorkspace/Scan.1");
    // The figures depend on the path here: a location ending in "/fat" is vfat and the others are
    // ext4, so one call can return both accepted and refused entries.
    ws.setVolumeFiguresProvider([](const QString &p) {
        return std::optional<SKVolumeFigures>(
            SKVolumeFigures{"vdz9", p.endsWith("/fat") ? "vfat" : "ext4", false, int64_t(1) << 30});
    });
    QDir().mkpath(root + "/fat");
    // One record comes back for each path, in the order given. Refused locations stay in the list,
    // disabled and with the reason in status.
    const QList<WorkspaceLocation> l =
        ws.locationsForPaths({root + "/ok", root + "/fat", root + "/gone", "/"}, true, true);
    ASSERT_EQ(l.size(), 4);
    EXPECT_TRUE(l[0].isEnabled());
    EXPECT_EQ(l[0].verify, 1);
    EXPECT_TRUE(l[0].status.isEmpty());
    EXPECT_EQ(l[0].numberOfScans, 1u);
    EXPECT_EQ(l[0].freeSpace, int64_t(1) << 30);
    EXPECT_EQ(l[0].iconName, "folder");
    EXPECT_TRUE(l[0].custom);
    EXPECT_FALSE(l[1].isEnabled());
    EXPECT_EQ(l[1].status, "This location has an incompatible file system.");
    EXPECT_EQ(l[2].status, "This location no longer exists.");
    EXPECT_EQ(l[3].mountPath, root + "/data/Skarvel");  // "/" stands for the default
    EXPECT_EQ(l[3].iconName, "drive-harddisk-system");
}

}  // namespace
