// The menu's commands against the scripted fake backend: what each sends,
// in what order, and what the application does with the answers.
#include "gui/shell/menu_commands/sk_menu_commands.h"
#include "gui/shell/menu_commands/widgets/sk_menu_commands_controller.h"
#include "gui/drives/media/media.h"
#include "tests/gui/core/backend/backend_fixture.h"

#include "engine/include/dev_info.h"

#include <QStringList>

#include <cstring>

namespace {

// Each test gets a freshly started fake backend, and the commands under test borrow it through the
// hooks. What reaches the backend is read back with sent(), while the hooks' own calls collect in
// calls_, so a test can compare both sides.
class MenuCommands : public sktest::FakeBackendTest {
  protected:
    void SetUp() override { backend_ = started(); }
    // The backend is told to quit and dropped before the base class tears down. The null check
    // covers a start that gave no backend.
    void TearDown() override {
        if (backend_) backend_->quit(0);
        backend_.reset();
        sktest::FakeBackendTest::TearDown();
    }
    // The commands' lines of the record, with the hooks' calls among them.
    QStringList sent() const {
        // The command line and the launch's environment come first.
        const QStringList all = recorded();
        // Everything up to and including the first PKEXEC_UID= line is skipped. Without such a
        // line the result is an empty list, not the whole record.
        qsizetype from = 0;
        while (from < all.size() && !all[from].startsWith("PKEXEC_UID=")) ++from;
        return all.mid(from + 1);
    }
    // The browser and rescan hooks log how many commands the backend had recorded when they ran,
    // so "rescan 3" proves that the third command went out first. The lambdas capture the fixture,
    // so a command object must not outlive the test.
    SKMenuCommands::Hooks hooks() {
        SKMenuCommands::Hooks h;
        h.backend = [this] { return backend_.get(); };
        h.browserRefresh = [this] { calls_ << "browser refresh " + QString::number(sent().size()); };
        h.rescanForDevices = [this] { calls_ << "rescan " + QString::number(sent().size()); };
        h.alert = [this](const QString &m, const QString &i) { calls_ << m + " " + i; };
        return h;
    }
    // The record is zeroed first and the strings are cut to their fields, so what a test leaves
    // out stays empty. Only the file bus needs a path.
    static MediaPtr medium(const char *name, const char *bus, const char *file = "") {
        DevInfo d{};
        std::snprintf(d.name, sizeof d.name, "%s", name);
        std::snprintf(d.bus, sizeof d.bus, "%s", bus);
        std::snprintf(d.file, sizeof d.file, "%s", file);
        d.media_id = 5;
        return Media::fromDevInfo(d);
    }

    // The tests own the backend; the hooks hand out a bare pointer, looked up at each call.
    std::unique_ptr<Backend> backend_;
    QStringList calls_;
};

}  // namespace

TEST_F(MenuCommands, UnmarkAllClearsTheMarksThenRefreshesTheBrowser) {
    SKMenuCommands c(hooks());
    c.unmark_all_files();
    EXPECT_EQ(sent(), QStringList{"node_select_all 0"});
    // The refresh came once the backend had answered.
    EXPECT_EQ(calls_, QStringList{"browser refresh 1"});
}

TEST_F(MenuCommands, RaidSetsTakeTheFirstEightMediaAndNumberedNames) {
    SKMenuCommands c(hooks());
    // Fewer than two media make no set: the name comes back empty, nothing is sent and no number
    // is used up, so the next set is still "RAID Set 1".
    EXPECT_TRUE(c.addRAIDSet({}).isEmpty());
    EXPECT_TRUE(c.addRAIDSet({4}).isEmpty());
    // Nine media go in, and the record below shows that the ninth is dropped without an error.
    EXPECT_EQ(c.addRAIDSet({1, 2, 3, 4, 5, 6, 7, 8, 9}), "RAID Set 1");
    EXPECT_EQ(c.addRAIDSet({11, 12}), "RAID Set 2");
    EXPECT_EQ(sent(), (QStringList{"add_raid_set 1,2,3,4,5,6,7,8 0 11 RAID Set 1",
                                   "add_raid_set 11,12 0 11 RAID Set 2"}));
}

TEST_F(MenuCommands, RaidInfoTakesOnlyAWholeRecord) {
    SKMenuCommands c(hooks());
    const RaidSetInfo whole = c.raidInfo("RAID Set 1");
    EXPECT_STREQ(whole.name, "RAID Set 1");
    EXPECT_EQ(whole.type, 11);
    EXPECT_EQ(whole.block_size, 65536);
    EXPECT_EQ(whole.n, 2);
    EXPECT_EQ(whole.media_id[1], 4);
    // A 12-byte reply gives an all-zero record.
    const RaidSetInfo shortReply = c.raidInfo("RAID Set 2");
    const RaidSetInfo zero{};
    // Comparing the whole record shows that no part of the short reply was copied into it.
    EXPECT_EQ(std::memcmp(&shortReply, &zero, sizeof zero), 0);
    EXPECT_EQ(sent(), (QStringList{"get_raid_info RAID Set 1", "get_raid_info RAID Set 2"}));
    // Keeping a set sends its record; dropping it removes it.
    c.finishRaidConfig("RAID Set 1", whole);
    c.raidConfigCancelled("RAID Set 2");
    // An empty name sends nothing. The single "rescan 3" follows the two reads and the
    // set_raid_info, so cancelling a set causes no rescan.
    c.raidConfigCancelled(QString());
    EXPECT_EQ(sent().mid(2), (QStringList{"set_raid_info RAID Set 1 172", "delete_raid_set_by_name RAID Set 2"}));
    EXPECT_EQ(calls_, QStringList{"rescan 3"});
}

TEST_F(MenuCommands, FileTargetsAreAddedAndEjectedThroughTheBackend) {
    SKMenuCommands::Hooks h = hooks();
    // The empty second answer plays a cancelled panel. The list is captured by reference and each
    // panel takes one answer from it.
    QStringList answers{"/data/disk.img", ""};
    h.chooseTargetFile = [&] { return answers.takeFirst(); };
    SKMenuCommands c(h);
    EXPECT_TRUE(c.add_file_action());
    EXPECT_FALSE(c.add_file_action());  // cancelled: nothing sent
    bool special = false;
    // A file target is removed by its path, a RAID set by its name.
    EXPECT_TRUE(c.ejectSpecial(*medium("disk.img", "File", "/data/disk.img"), &special));
    EXPECT_TRUE(special);
    EXPECT_TRUE(c.ejectSpecial(*medium("RAID Set 1", "Striped RAID"), &special));
    EXPECT_TRUE(special);
    // An ordinary disk also returns false, but with special cleared, which tells the caller that
    // this path does not apply to it.
    EXPECT_FALSE(c.ejectSpecial(*medium("sdb", "USB"), &special));
    EXPECT_FALSE(special);
    EXPECT_EQ(sent(), (QStringList{"add_file_scan_target /data/disk.img", "remove_file_scan_target /data/disk.img",
                                   "delete_raid_set_by_name RAID Set 1"}));
    // One rescan follows each of the three commands; the cancelled panel and the USB disk add
    // none.
    EXPECT_EQ(calls_, (QStringList{"rescan 1", "rescan 2", "rescan 3"}));
}

TEST_F(MenuCommands, AFailedRemovalAlertsAndRefreshesNothing) {
    SKMenuCommands c(hooks());
    bool special = false;
    // The backend refuses both busy targets. The alert names the medium, not its path, and the
    // absence of a "rescan" entry shows that the device list is left alone.
    EXPECT_FALSE(c.ejectSpecial(*medium("busy.img", "File", "/data/busy.img"), &special));
    EXPECT_FALSE(c.ejectSpecial(*medium("busy set", "Mirrored RAID"), &special));
    EXPECT_EQ(calls_, (QStringList{"Couldn't eject file. Failed to remove \"busy.img\".",
                                   "Couldn't eject RAID set. Failed to remove \"busy set\"."}));
}

TEST_F(MenuCommands, ChooseAgainShowsThePanelAgain) {
    SKMenuCommands::Hooks h = hooks();
    // The backend's answer to again.gfm brings the panel back, so it is shown three times.
    // mine.gfm ends the loop, and never.gfm must stay untaken.
    QStringList answers{"/defs/again.gfm", "/defs/again.gfm", "/defs/mine.gfm", "/defs/never.gfm"};
    int panels = 0;
    h.chooseDefinitionFile = [&] {
        ++panels;
        return answers.takeFirst();
    };
    SKMenuCommands c(h);
    c.load_gfm_file_action();
    EXPECT_EQ(panels, 3);
    EXPECT_EQ(sent(), (QStringList{"load_gfm_file /defs/again.gfm 0", "load_gfm_file /defs/again.gfm 0",
                                   "load_gfm_file /defs/mine.gfm 0"}));
    // A cancelled panel ends it at once.
    answers = {""};
    c.load_gfm_file_action();
    // One more panel was shown, yet the record still holds three commands.
    EXPECT_EQ(panels, 4);
    EXPECT_EQ(sent().size(), 3);
}

// The block window opens at the typed block of the source; a refused
// number opens nothing and says why.
TEST_F(MenuCommands, BlockNumbersOpenAtTheirOffsetOrAreRefused) {
    DevInfo d{};
    std::snprintf(d.name, sizeof d.name, "%s", "sdb");
    d.start = 4096;
    const MediaPtr src = Media::fromDevInfo(d);
    // One valid hexadecimal number, one negative and one too large for 64 bits, taken in turn by
    // the three calls below.
    QStringList answers{"0x10", "-1", "99999999999999999999"};
    QList<int64_t> opened;
    QStringList alerts;
    SKMenuCommandsController::Host host;
    host.backend = [this] { return backend_.get(); };
    host.source = [&] { return src; };
    host.blockNumber = [&]() -> std::optional<QString> { return answers.takeFirst(); };
    host.openBlockWindow = [&](const MediaPtr &m, int64_t at) {
        EXPECT_EQ(m, src);
        opened << at;
    };
    host.alert = [&](const QString &m, const QString &) { alerts << m; };
    SKMenuCommandsController c(host);
    for (int i = 0; i < 3; ++i) c.newBlockNumWindowMenuAction();
    // 0x10 is block 16, so the window opens at 16 * 512 + 4096 = 12288 bytes, counted from the
    // start of the device and not of the source. The two refused inputs each raise an alert and
    // open nothing.
    EXPECT_EQ(opened, QList<int64_t>{16 * 512 + 4096});
    EXPECT_EQ(alerts.size(), 2);
}
