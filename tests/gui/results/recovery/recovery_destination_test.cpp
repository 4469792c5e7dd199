// SKRecoveryDestination without its views: the "Recovered Files" folder made
// or merged into (planted links and files never followed or used), the
// merge setting, the media judged (current source, media filtered out, the
// scans' media, a RAID set's members), the refusal texts and the room the
// files need.
#include "gui/results/recovery/sk_recovery_destination.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/results/browser/browser_model.h"
#include "gui/drives/media/media_list.h"
#include "gui/results/recovery/write_precheck.h"
#include "gui/core/store/sk_user_defaults.h"
#include "tests/gui/results/browser/browser_test_support.h"
#include "tests/gui/results/recovery/recovery_test_support.h"
#include "tests/support/full_tmpfs.h"
#include "tests/support/recording_app_delegate.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace stdfs = std::filesystem;
using namespace sktest;

namespace {

// Drives one destination object through making the folder, judging the chosen location and adding
// up the space needed, with fakes in place of the shell. SetUp points the shared defaults at a
// file in a fresh temporary folder, installs the fixture's own app delegate and collects log lines
// in log_, so the tests can check both return values and messages. The delegate and the log sink
// are process-wide and refer to fixture members, so TearDown must detach them before the fixture
// is destroyed. Tests hand in sources, scans and media as callbacks, which lets them swap the
// answers between calls on the same object.
class RecoveryDestination : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(t_.ok());
        SKUserDefaults::Setup s;
        s.systemFile = QString::fromStdString((t_.path() / "Skarvel.conf").string());
        SKUserDefaults::installStandardUserDefaults(s);
        SKAppDelegate::setShared(&delegate_);
        dest_.setBackend(&backend_);
        // The sink captures this and appends to log_, so it may stay installed only as long as the
        // fixture lives.
        VXSetLogSink([this](const char *line) { log_ << QString::fromUtf8(line); });
    }
    void TearDown() override {
        VXSetLogSink({});
        SKAppDelegate::setShared(nullptr);
    }
    QString dir(const char *name = "") const {
        // With the default empty name the joined path ends in a slash; cleanPath strips it, so
        // that dir() + "/Recovered Files" compares equal to the path the code returns.
        return QDir::cleanPath(QString::fromStdString((t_.path() / name).string()));
    }
    bool logged(const QString &text) const {
        for (const QString &l : log_)
            if (l.contains(text)) return true;
        return false;
    }
    TempDir t_{"recdest"};
    RecordingAppDelegate delegate_;
    FakeRecoveryBackend backend_;
    SKRecoveryDestination dest_;
    QStringList log_;
};

// Each call works on what the previous one left on disk, so the order matters: the plain name is
// free at first, then taken, then "1" is taken as well.
TEST_F(RecoveryDestination, MakesANewFolderOrMergesIntoTheExistingOne) {
    const QString d = dir();
    auto made = dest_.makeRecoveryDestination(d, false);
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, d + "/Recovered Files");
    made = dest_.makeRecoveryDestination(d, false);
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, d + "/Recovered Files 1");
    made = dest_.makeRecoveryDestination(d, false);
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, d + "/Recovered Files 2") << "after two";
    // Merging returns the unnumbered folder even though "1" and "2" exist by now; the check below
    // that "3" is absent shows that this call made nothing new.
    made = dest_.makeRecoveryDestination(d, true);
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, d + "/Recovered Files") << "merge reuses";
    EXPECT_TRUE(QFileInfo(d + "/Recovered Files").isDir());
    EXPECT_FALSE(QFileInfo::exists(d + "/Recovered Files 3"));

    // A chosen folder not made yet is made with its parents.
    made = dest_.makeRecoveryDestination(d + "/new/deeper", true);
    ASSERT_TRUE(made);
    EXPECT_TRUE(QFileInfo(d + "/new/deeper/Recovered Files").isDir());
}

TEST_F(RecoveryDestination, PlantedLinksAndFilesAreNeverUsed) {
    // The live links point at this folder and the dangling ones at a missing entry inside it, so
    // anything created by following a link would show up here.
    const stdfs::path base = t_.path(), elsewhere = base / "elsewhere";
    stdfs::create_directories(elsewhere);
    struct Case {
        const char *what;
        std::function<void(const stdfs::path &)> plant;
        bool merge;
        const char *expect;  // the folder made, or nullptr for none
    };
    const Case cases[] = {
        {"a link in the folder's place, no merge",
         [&](const stdfs::path &d) {
             // Without merging, a link just counts as a taken name, and the search moves on to
             // "Recovered Files 1".
             stdfs::create_directory_symlink(elsewhere, d / "Recovered Files");
         },
         false, "Recovered Files 1"},
        {"a link in the folder's place, merge",
         [&](const stdfs::path &d) {
             // The same link with merging on gives no folder at all: merging has one possible
             // target and does not fall back to a numbered name.
             stdfs::create_directory_symlink(elsewhere, d / "Recovered Files");
         },
         true, nullptr},
        {"a file in the folder's place, merge",
         [](const stdfs::path &d) { std::ofstream(d / "Recovered Files") << "x"; }, true, nullptr},
        {"a dangling link, merge",
         [&](const stdfs::path &d) {
             // An existence check that follows links reports a dangling one as absent, so the link
             // itself has to be noticed for this case to be refused.
             stdfs::create_directory_symlink(elsewhere / "none", d / "Recovered Files");
         },
         true, nullptr},
        {"a dangling link in a part still to be made",
         [&](const stdfs::path &d) {
             // Here the link sits above the chosen folder: the path asked for is sub/x, and sub is
             // the link. It is refused even without merging, since a numbered name would not avoid
             // it.
             stdfs::create_directory_symlink(elsewhere / "none", d / "sub");
         },
         false, nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case, case0 onwards, keeps one case's plant from changing the
        // names another case finds taken.
        const stdfs::path d = base / ("case" + std::to_string(n++));
        stdfs::create_directories(d);
        c.plant(d);
        // Cleared for each case, or a message logged by an earlier refusal would satisfy the check
        // below.
        log_.clear();
        // The case is recognised by the wording of its description, so rewording that text also
        // changes which path is chosen.
        const bool deeper = std::string(c.what).find("still to be made") != std::string::npos;
        const QString chosen = QString::fromStdString((deeper ? d / "sub" / "x" : d).string());
        auto made = dest_.makeRecoveryDestination(chosen, c.merge);
        if (c.expect) {
            ASSERT_TRUE(made);
            EXPECT_EQ(*made, QString::fromStdString((d / c.expect).string()));
        } else {
            EXPECT_FALSE(made) << "none, so the shell starts nothing";
            EXPECT_TRUE(logged("Can't make recovery path"));
        }
        EXPECT_TRUE(stdfs::is_empty(elsewhere)) << "nothing made through a link";
    }
}

// A regular file blocks the way twice: as the chosen folder itself and as a parent of it. Merging
// is off in one call and on in the other, and neither gives a path.
TEST_F(RecoveryDestination, AFolderThatCannotBeMadeGivesNone) {
    std::ofstream(t_.path() / "file") << "x";
    EXPECT_FALSE(dest_.makeRecoveryDestination(dir("file"), false));
    EXPECT_FALSE(dest_.makeRecoveryDestination(dir("file") + "/below", true));
    EXPECT_TRUE(logged("Can't make recovery path"));
}

TEST_F(RecoveryDestination, TheMergeSettingChangesOnlyOnConfirm) {
    SKUserDefaults *d = SKUserDefaults::standardUserDefaults();
    d->setBool(true, SKRecoveryDestination::kMergeKey);
    // An entry is put in the filter list so that the check after the cancel can tell a cleared
    // list from one that was never filled.
    dest_.setMediaToFilterOut({std::make_shared<Media>()});
    // The first argument says whether the chooser was confirmed, the second carries the merge
    // choice. On cancel the false choice is dropped and the stored true stays, but the filter list
    // is emptied all the same.
    dest_.chooserEnded(false, false);
    EXPECT_TRUE(d->boolForKey(SKRecoveryDestination::kMergeKey)) << "cancel keeps it";
    EXPECT_TRUE(dest_.mediaToFilterOut().empty());
    dest_.chooserEnded(true, false);
    EXPECT_FALSE(d->boolForKey(SKRecoveryDestination::kMergeKey));
    dest_.chooserEnded(true, true);
    EXPECT_TRUE(dest_.mergeSetting());

    EXPECT_FALSE(dest_.holdsRecoveredFilesFolder(dir()));
    // The link leads to a real directory, so a test that followed it would wrongly answer yes.
    stdfs::create_directory_symlink(t_.path(), t_.path() / "Recovered Files");
    EXPECT_FALSE(dest_.holdsRecoveredFilesFolder(dir())) << "a link is not the folder";
    // This removes the link and not the directory it points to, and frees the name for the real
    // folder made next.
    stdfs::remove(t_.path() / "Recovered Files");
    stdfs::create_directory(t_.path() / "Recovered Files");
    EXPECT_TRUE(dest_.holdsRecoveredFilesFolder(dir()));
}

TEST_F(RecoveryDestination, EveryMediumBeingRecoveredIsJudged) {
    auto device = [](const char *dev, int32_t id, int32_t bus = Media::kBusSATA) {
        auto m = std::make_shared<Media>();
        m->setDev(dev);
        m->setMediaID(id);
        m->setBus(bus);
        return m;
    };
    auto current = device("/dev/sdq1", 1);
    auto filtered = device("/dev/sdr", 2);
    auto scanned = device("/dev/sds2", 3);
    // The set's device string is "Set A" and not a path, so it must not turn up in the result; its
    // members' paths stand in for it.
    auto raid = device("Set A", 4, Media::kBusStripedRAID);
    raid->setName("Set A");
    auto member1 = device("/dev/sdt1", 5), member2 = device("/dev/sdu", 6);
    auto image = std::make_shared<Media>();
    image->setFile("/images/disk.img");
    image->setMediaID(7);
    const MediaArray all = {current, filtered, scanned, raid, member1, member2, image};
    // Media are found by id, and an id not in the list gives nullptr, which is what scan 3 with
    // medium 99 runs into.
    dest_.setMediaLookup([all](int32_t id) -> MediaPtr {
        for (const MediaPtr &m : all)
            if (m->media_id() == id) return m;
        return nullptr;
    });
    // Keyed by the set's name and listing its members as media ids: 5 and 6 lead through the
    // lookup to /dev/sdt1 and /dev/sdu.
    backend_.sets["Set A"] = RaidSetDescription{"Set A", 11, 65536, {5, 6}};

    dest_.setCurrentSourceProvider([current] { return current; });
    // The current source is listed here a second time on purpose; its path must still appear once
    // in the result.
    dest_.setMediaToFilterOut({filtered, current});
    // The scans' media by their ids: 3, the set and one the list does not know.
    auto withMedia = [](int slot, int32_t id) {
        ScanInfo si{};
        si.slot = slot;
        si.keyref = scanKeyref(slot);
        si.state = 2;
        si.media_id = id;
        return std::make_shared<Scan>(&si);
    };
    // The lambda refers to the local withMedia, so this provider must not be called after the test
    // body returns.
    dest_.setRecoveryScansProvider([&] {
        return ScanList{withMedia(1, 3), withMedia(2, 4), withMedia(3, 99), withMedia(4, 7)};
    });
    // The order is checked too: current source, filtered media, then the scans in turn. Scan 1
    // gives /dev/sds2, scan 2 opens into the two members, scan 3 adds nothing and scan 4 gives the
    // image's file path.
    EXPECT_EQ(dest_.sourcePaths(), (QStringList{"/dev/sdq1", "/dev/sdr", "/dev/sds2", "/dev/sdt1",
                                                "/dev/sdu", "/images/disk.img"}));
    backend_.sets.clear();
    EXPECT_EQ(dest_.sourcePaths(),
              (QStringList{"/dev/sdq1", "/dev/sdr", "/dev/sds2", "/images/disk.img"}))
        << "a set whose members are not known adds none";
}

TEST_F(RecoveryDestination, RefusalsSayWhy) {
    stdfs::create_directories(t_.path() / "SkarvelWorkspace");
    stdfs::create_directories(t_.path() / "ok");
    const std::string image = (t_.path() / "disk.img").string();
    std::ofstream(image) << "x";
    auto img = std::make_shared<Media>();
    img->setFile(QString::fromStdString(image));
    // The source is an image file in the same temporary folder as the candidates. "ok" is accepted
    // below all the same, so lying beside a source image is no ground for refusal, while naming
    // the image itself is.
    dest_.setCurrentSourceProvider([img] { return img; });

    auto c = dest_.isValidFilename(dir("SkarvelWorkspace"));
    EXPECT_EQ(c.verdict, SKRecoveryDestination::Verdict::refuse);
    EXPECT_EQ(c.title,
              "Invalid recovery folder. The location is in a Skarvel temporary storage directory.");
    EXPECT_EQ(c.message, "Please choose another folder for the recovered files.");
    EXPECT_FALSE(dest_.shouldShowFilename(dir("SkarvelWorkspace")));
    c = dest_.isValidFilename(QString::fromStdString(image));
    EXPECT_EQ(c.title, "Invalid recovery folder. The location is the same file as the source.");
    EXPECT_EQ(dest_.isValidFilename(dir("ok")).verdict, SKRecoveryDestination::Verdict::accept);
    EXPECT_TRUE(dest_.shouldShowFilename(dir("ok")));
    EXPECT_TRUE(dest_.canCreateFolders(dir("ok")));

    struct Text {
        int code;
        bool expert;
        const char *text;
    };
    // Code 6 is listed twice because its text depends on expert mode: the hint that expert mode
    // would allow it is dropped once that mode is on. Code 9 shows the fallback for a number
    // without its own text.
    const Text texts[] = {
        {0, false, ""},
        {1, false, "The location is invalid or inaccessible."},
        {3, false,
         "The location is not a writeable folder, or you do not have adequate permission."},
        {5, false, "The location is on the same volume as the source."},
        {6, false,
         "The location is on the same drive as the source. (This is only allowed in expert mode.)"},
        {6, true, "The location is on the same drive as the source."},
        {9, false, "(Unknown reason)"},
    };
    for (const Text &t : texts) {
        SCOPED_TRACE(t.code);
        // Expert mode is set on the shared delegate and not passed in, so it has to be set before
        // the text is asked for.
        delegate_.expert = t.expert;
        EXPECT_EQ(dest_.writeCheckString(t.code), QString(t.text));
    }
}

TEST_F(RecoveryDestination, TheRoomTheFilesNeed) {
    QCoreApplication::processEvents();
    int ready = 0;
    // Runs the event loop until the callback has fired, for at most 100 rounds, so a callback that
    // never comes fails the count check instead of hanging the test. The counter must be reset to
    // 0 before each new request.
    auto wait = [&ready] {
        for (int i = 0; i < 100 && ready == 0; i++) QCoreApplication::processEvents();
    };
    dest_.prepareRequiredSpace(1, TreeInfo{3, 1, 1000}, {}, [&ready] { ready++; });
    wait();
    EXPECT_EQ(ready, 1);
    // Each file adds 4096 bytes on top of its contents: 1000 + 3 * 4096 = 13288. The middle value
    // of the totals, 1, does not enter the sum.
    EXPECT_EQ(dest_.requiredSpace(), 1000 + 3 * 4096);

    ready = 0;
    // With neither totals nor items the callback still fires, and the 13288 from the request
    // before is replaced by no value.
    dest_.prepareRequiredSpace(1, std::nullopt, {}, [&ready] { ready++; });
    wait();
    EXPECT_EQ(ready, 1);
    EXPECT_FALSE(dest_.requiredSpace()) << "no stored totals: no test";

    backend_.folderTotals = TreeInfo{5, 2, 700};
    ready = 0;
    const std::vector<CatItem::Ptr> listed = {file_item(11, "a.jpg", 100),
                                              file_item(12, "b.jpg", 200),
                                              file_item(13, "Folder", 0, 1, true)};
    dest_.prepareRequiredSpace(2, std::nullopt, listed, [&ready] { ready++; });
    wait();
    EXPECT_EQ(ready, 1);
    // One ask in the whole test: the two requests above needed none, and this one sends just the
    // folder, since the files' sizes are already in their items. It is an assert because the next
    // line indexes the list.
    ASSERT_EQ(backend_.treeInfoAsks.size(), 1);
    EXPECT_EQ(backend_.treeInfoAsks[0], (QList<int64_t>{13}));
    // The listed files give 100 + 200 and the folder's totals 700; the count is 2 listed files
    // plus 5 in the folder, so 1000 + 7 * 4096 = 29672.
    EXPECT_EQ(dest_.requiredSpace(), 300 + 700 + 7 * 4096);
    // Both the per-file product and the sum would overflow here; the result stops at the largest
    // value, as a wrapped negative one would let too small a volume pass.
    EXPECT_EQ(SKRecoveryDestination::requiredSpaceFor(TreeInfo{INT64_MAX, 0, INT64_MAX}),
              INT64_MAX);

    // More than the volume has: refused, both sizes named.
    stdfs::create_directories(t_.path() / "ok");
    // 2 to the power of 62 is about 4.61e18 bytes, which is where the size in the message comes
    // from.
    dest_.setRequiredSpace(int64_t(1) << 62);
    auto c = dest_.isValidFilename(dir("ok"));
    EXPECT_EQ(c.verdict, SKRecoveryDestination::Verdict::refuse);
    EXPECT_TRUE(c.title.contains("not enough free space")) << c.title.toStdString();
    EXPECT_TRUE(c.message.contains("4.61 EB") || c.message.contains("EB"))
        << c.message.toStdString();
    dest_.setRequiredSpace(0);
    EXPECT_EQ(dest_.isValidFilename(dir("ok")).verdict, SKRecoveryDestination::Verdict::accept);
}

TEST_F(RecoveryDestination, TooLittleRoomOnASmallTmpfs) {
    const std::string mnt = (t_.path() / "small").string();
    // The callback reports through its return value: bit 1 when 300 KiB is refused, bit 2 when 100
    // KiB is accepted. Only 3 means both held; 1 would mean that the smaller need was refused as
    // well.
    const int r = in_small_tmpfs(mnt, 256, [this](const std::string &d) {
        SKRecoveryDestination dest;
        dest.setBackend(&backend_);
        dest.setRequiredSpace(300 * 1024);
        const auto refused = dest.isValidFilename(QString::fromStdString(d));
        dest.setRequiredSpace(100 * 1024);
        const auto taken = dest.isValidFilename(QString::fromStdString(d));
        return (refused.verdict == SKRecoveryDestination::Verdict::refuse ? 1 : 0) |
               (taken.verdict == SKRecoveryDestination::Verdict::accept ? 2 : 0);
    });
    // Checked before the result, so a machine where the mount is not possible skips the test and
    // does not fail it.
    if (r == kNoTmpfs) GTEST_SKIP() << "no tmpfs of our own";
    EXPECT_EQ(r, 3);
}

TEST_F(RecoveryDestination, MarkedTotalsOfTheScansBeingRecovered) {
    FakeBrowserBackend fb;
    FakeViewState view;
    BrowserModel model(&fb, &view);
    auto s1 = scan(1, scanKeyref(1)), s2 = scan(2, scanKeyref(2));
    model.setScans({s1, s2});
    // Two scans are loaded but just the first is the marked item, so the totals expected below are
    // those of one scan.
    view.active = CatItem::withNodeInfo(record(scanKeyref(1), -2, "Scan 1"), nullptr);
    model.setScanItems({view.active});
    EXPECT_FALSE(SKRecoveryDestination::markedTotals(model)) << "before the totals came";
    model.update_scan_items({view.active});
    // The ask for totals reaches the fake backend once events have run; without this the assert on
    // treeInfos would come too early.
    QCoreApplication::processEvents();
    ASSERT_EQ(fb.treeInfos.size(), 1u);
    // The test plays the backend's part and delivers the answer itself. Until this call
    // markedTotals has nothing to return.
    model.tree_info_complete(treeInfoBytes(2, 0, 500), 0);
    auto totals = SKRecoveryDestination::markedTotals(model);
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->files, 2);
    EXPECT_EQ(totals->bytes, 500);
}

}  // namespace
