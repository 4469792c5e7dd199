// The source and clone-target rules against a made-up machine: "/" on
// sda2, the home folder on sda3, the startup disk sda.
#include "gui/shell/source_choice/clone_rules.h"
#include "gui/shell/source_choice/source_rules.h"

#include "engine/foundation/devices/mounts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

// Builds a medium with no size, bus, mount path or children set; tests that depend on those set
// them afterwards.
MediaPtr medium(const QString &dev, bool whole, const QString &name = "Disk") {
    auto m = std::make_shared<Media>();
    m->setDev(dev);
    m->setWhole(whole);
    m->setName(name);
    return m;
}

// Facts are injected, so the rules can be tested without the real disks. The prefix test makes sda
// and all its volumes count as the startup disk, while the root and home IDs name single volumes
// and carry no "/dev/".
SKSystemFacts machine() {
    SKSystemFacts f;
    f.isStartupDisk = [](const Media &m) { return m.dev().startsWith("/dev/sda"); };
    f.rootDiskID = "sda2";
    f.homeDiskID = "sda3";
    return f;
}

// Being on the startup disk does not rule a volume out: sda1 matches the prefix in machine() and
// is still allowed. The drive as a whole is refused, and so are the volumes named by rootDiskID
// and homeDiskID.
TEST(SourceRules, TheCloneTargetRefusesTheStartupDiskAndTheSystemsVolumes) {
    struct Case {
        MediaPtr m;
        bool selectable;
    } cases[] = {
        {medium("/dev/sda", true), false},    // the startup disk as a drive
        {medium("/dev/sda2", false), false},  // the volume of "/"
        {medium("/dev/sda3", false), false},  // the home folder's volume
        {medium("/dev/sda1", false), true},   // another volume of that drive
        {medium("/dev/sdb", true), true},
        {NewDiskImageMedia::make(), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sk_clone_target_selectable(*c.m, machine()), c.selectable) << c.m->dev().toStdString();
}

// Pointers are compared, so the very object that was selected must come back, not a copy. An empty
// selection and a double one both give null.
TEST(SourceRules, OnlyASingleSelectionIsASource) {
    const MediaPtr a = medium("/dev/sdb", true), b = medium("/dev/sdc", true);
    EXPECT_EQ(sk_source_for_selection({}), nullptr);
    EXPECT_EQ(sk_source_for_selection({a}), a);
    EXPECT_EQ(sk_source_for_selection({a, b}), nullptr);
}

// The startup disk is normally listed as a source, so both drives show. With recoveryEnvironment
// set, the disk the system runs from drops out and sdb remains.
TEST(SourceRules, TheRecoveryDriveHidesItsOwnDiskOnly) {
    const MediaArray all = {medium("/dev/sda", true), medium("/dev/sdb", true)};
    SKSystemFacts f = machine();
    EXPECT_EQ(sk_source_list_media(all, f).size(), 2u);
    f.recoveryEnvironment = true;
    const MediaArray shown = sk_source_list_media(all, f);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->dev(), "/dev/sdb");
}

// The entry is added even when there are no drives, so the list is never empty and back() can be
// used on it without a check.
TEST(SourceRules, TheCloneTargetListEndsWithANewImage) {
    const MediaArray list = sk_clone_target_list({medium("/dev/sdb", true)});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<NewDiskImageMedia>(list.back()));
    EXPECT_TRUE(std::dynamic_pointer_cast<NewDiskImageMedia>(sk_clone_target_list({}).front()));
}

// A file is named without its folder. Drive or Volume follows the whole flag, and the device name
// is added in parentheses except for the two RAID buses: md0 with a striped bus reads "Big Set"
// alone, while sda1 reads "Data" (sda1).
TEST(SourceRules, TheHelpLineNamesTheSource) {
    auto file = std::make_shared<Media>();
    file->setFile("/data/cases/medium.img");
    auto raid = medium("/dev/md0", true, "Big Set");
    raid->setBus(Media::kBusStripedRAID);
    auto raidVolume = medium("/dev/md0p1", false, "Set Volume");
    raidVolume->setBus(Media::kBusMirroredRAID);
    struct Case {
        MediaPtr m;
        const char *text;
    } cases[] = {
        {file, "File \"medium.img\" has been selected. Choose Next to continue."},
        {raid, "Drive \"Big Set\" has been selected. Choose Next to continue."},
        {raidVolume, "Volume \"Set Volume\" has been selected. Choose Next to continue."},
        {medium("/dev/sda1", false, "Data"),
         "Volume \"Data\" (sda1) has been selected. Choose Next to continue."},
        {medium("/dev/nvme0n1", true, "Fast"),
         "Drive \"Fast\" (nvme0n1) has been selected. Choose Next to continue."},
    };
    for (const Case &c : cases) EXPECT_EQ(sk_choose_media_help(c.m.get()).text.toStdString(), c.text);
    EXPECT_TRUE(sk_choose_media_help(file.get()).url.isEmpty());

    const SKChooseMediaHelp none = sk_choose_media_help(nullptr);
    EXPECT_EQ(none.text, "Select the drive or volume to be scanned. Hard drive not showing up? Click here.");
    EXPECT_EQ(none.url, "sk3:skc");
    // The first sentence has 41 characters and a space follows, so the link starts at 42 and
    // covers 38, ending at the text's 80th character. The offsets have to move along with any
    // change of wording.
    EXPECT_EQ(none.text.mid(none.linkStart, none.linkLength), "Hard drive not showing up? Click here.");
    EXPECT_EQ(none.linkStart + none.linkLength, none.text.size());
}

// An item with an empty action is a disabled one and is marked "(off)".
QString describe(const QList<SKSourceMenuItem> &items) {
    QStringList out;
    for (const SKSourceMenuItem &i : items)
        out << (i.kind == SKSourceMenuItem::Separator ? QString("-")
                                                      : i.title + (i.action.isEmpty() ? "(off)" : ""));
    return out.join(", ");
}

// The flags are positional. The second enables Unmount and disables Mount; the first keeps Mount
// off even when unmounted and words the parameters entry for a drive instead of a volume; the
// third drops Show in File Manager; the fourth adds the parameters and block entries.
TEST(SourceRules, TheContextMenuFollowsTheMountState) {
    struct Case {
        SKSourceMenuState s;
        const char *menu;
    } cases[] = {
        {{false, true, false, false}, "Unmount, Mount(off), Eject, -, Show in File Manager"},
        {{false, false, false, false}, "Unmount(off), Mount, Eject"},
        {{true, false, false, false}, "Unmount(off), Mount(off), Eject"},
        {{false, true, true, false}, "Unmount, Mount(off), Eject"},
        {{true, false, false, true},
         "Unmount(off), Mount(off), Eject, -, Set Drive Parameters\u2026, Go to Block\u2026"},
        {{false, false, false, true},
         "Unmount(off), Mount, Eject, -, Set Volume Parameters\u2026, Go to Block\u2026"},
    };
    for (const Case &c : cases) EXPECT_EQ(describe(sk_source_menu(c.s)).toStdString(), c.menu);
    // The copies run the main menu's handlers.
    const QList<SKSourceMenuItem> items = sk_source_menu({false, true, false, true});
    // Separators take up an index too: with Unmount, Mount and Eject at 0 to 2 and a separator at
    // 3, Show in File Manager is item 4.
    EXPECT_EQ(items[0].action, "unmount_action");
    EXPECT_EQ(items[4].action, "revealInFinder");
    EXPECT_EQ(items[6].action, "media_limits_action");
}

// Runs against the real machine, unlike the tests with made-up facts. Where "/" is on something
// like an overlay there is no device to compare, and the test is skipped.
TEST(SourceRules, TheStartupDiskIsTheOneThatHoldsRoot) {
    char root[1024];
    fs_device_of_path("/", root, sizeof root);
    if (strncmp(root, "/dev/", 5) != 0) GTEST_SKIP() << "\"/\" is not on a block device here";
    EXPECT_TRUE(sk_device_is_on_startup_disk(QString::fromUtf8(root)));
    EXPECT_FALSE(sk_device_is_on_startup_disk("/dev/sktest-no-such-disk"));
    // An empty device name, as an image file has, must not count as the startup disk.
    EXPECT_FALSE(sk_device_is_on_startup_disk(""));
}

// The first argument is the disk ID that holds the workspace. A volume is refused when it is that
// very disk, a drive when the workspace is on one of its volumes; the two cases have different
// wording.
TEST(CloneRules, StartCloneRefusesATargetThatHoldsTheWorkspace) {
    auto drive = medium("/dev/sdb", true, "Spare");
    auto volume = medium("/dev/sdb1", false, "Spare Volume");
    auto image = NewDiskImageMedia::make();
    image->setFile("/data/out.img");

    SKCloneStartCheck c = sk_clone_start_check("sdb1", *volume);
    EXPECT_EQ(c.refusal.info.toStdString(),
              "The temporary storage location is on the selected clone volume. Please select a new "
              "target or change the temporary storage location.");
    // The drive has no children set, so sdb2 is recognised as part of sdb without them.
    c = sk_clone_start_check("sdb2", *drive);
    EXPECT_EQ(c.refusal.message, "Invalid clone target");
    EXPECT_TRUE(c.refusal.info.contains("on a volume on the selected drive"));

    // With the workspace elsewhere nothing is refused, but an existing drive brings up the
    // overwrite question, which names it.
    c = sk_clone_start_check("sda2", *drive);
    EXPECT_FALSE(c.refusal.shown());
    EXPECT_EQ(c.overwrite.message, "Cloning could cause data loss on the target destination.");
    EXPECT_TRUE(c.overwrite.info.startsWith("You are about to overwrite \"Spare\"."));
    // A new image file is never confirmed.
    c = sk_clone_start_check("sda2", *image);
    EXPECT_FALSE(c.refusal.shown());
    EXPECT_FALSE(c.overwrite.shown());
}

// The first argument says whether a folder is being chosen. When it is false nothing is reported,
// although this call has both equal disks and an error code.
TEST(CloneRules, TheImageFolderIsCheckedOnlyWhileChoosing) {
    EXPECT_FALSE(sk_image_location_check(false, "sdb1", "sdb1", 3, "x").shown());
    // Equal disk IDs are enough for a refusal, even with error code 0.
    const SKFlowAlert same = sk_image_location_check(true, "sdb1", "sdb1", 0, "");
    EXPECT_EQ(same.message, "Invalid location.");
    EXPECT_EQ(same.info, "The disk image cannot be stored on the cloned drive/volume. Please choose "
                         "another location.");
    // On different disks the error code decides, and its text is appended to the message; code 0
    // with different disks, as in the last check, passes.
    const SKFlowAlert bad = sk_image_location_check(true, "sda2", "sdb1", 3, "Not writable.");
    EXPECT_EQ(bad.message, "Invalid location. Not writable.");
    EXPECT_EQ(bad.info, "Please choose another location.");
    EXPECT_FALSE(sk_image_location_check(true, "sda2", "sdb1", 0, "").shown());
}

// The source drive gives a single whole-drive entry, however many of its volumes are mounted, and
// the target follows as its own entry. The order matters to the checks below, which go by index.
TEST(CloneRules, TheUnmountPlanTakesOnlyMountedVolumes) {
    QTemporaryDir mnt;
    auto srcDrive = medium("/dev/sdb", true, "Source");
    auto mounted = medium("/dev/sdb1", false, "Mounted");
    mounted->setMountPath(mnt.path());
    auto bare = medium("/dev/sdb2", false, "Bare");
    srcDrive->setChildren({mounted, bare});
    auto target = medium("/dev/sdc1", false, "Target");
    target->setMountPath(mnt.path());

    QList<SKCloneUnmount> plan = sk_clone_unmount_plan(srcDrive, target);
    ASSERT_EQ(plan.size(), 2);
    EXPECT_TRUE(plan[0].wholeDrive);
    EXPECT_FALSE(plan[0].target);
    EXPECT_EQ(plan[0].failure.message, "Couldn't unmount drive's volumes.");
    EXPECT_TRUE(plan[1].target);
    EXPECT_EQ(plan[1].failure.message, "Couldn't unmount clone target volume.");
    EXPECT_EQ(plan[1].failure.info.toStdString(),
              "The volume \"Target\" couldn't be unmounted. To improve the Clone please manually "
              "unmount it before continuing.");
    // The plan unmounts the drive as a whole, but the list for mounting again names volumes: sdb1
    // was mounted and is listed, sdb2 was not and is left out.
    EXPECT_EQ(sk_clone_remount_ids(srcDrive), QStringList{"sdb1"});
    // A volume that is not mounted unmounts and remembers nothing.
    EXPECT_TRUE(sk_clone_unmount_plan(bare, nullptr).isEmpty());
    EXPECT_TRUE(sk_clone_remount_ids(bare).isEmpty());
    auto image = NewDiskImageMedia::make();
    image->setFile(mnt.path() + "/x.img");
    // An image file needs no unmount, even though it lies in a mounted folder; unmounting that
    // would take away the place it is written to. A null source is accepted.
    EXPECT_TRUE(sk_clone_unmount_plan(nullptr, image).isEmpty());
}

// Code 0 succeeds and -30 swaps the result alert for the cable alert. Code -5 ends without any
// message, and -3 reports a failure with the backend's text. Suppressing hides the result alert
// but still builds the text. A successful clone to a drive makes the target the new source, while
// one to a file does not.
TEST(CloneRules, EachCloneEndingShowsItsOwnMessage) {
    struct Case {
        int32_t code;
        bool suppressed, toFile;
        const char *title;  // "" no result alert
        const char *text;
        bool cable, sound, becomesSource;
    } cases[] = {
        {0, false, true, "Clone Complete", "Clone has completed successfully.", false, true, false},
        {0, false, false, "Clone Complete", "Clone has completed successfully.", false, true, true},
        {0, true, false, "", "Clone has completed successfully.", false, true, true},
        {-30, false, false, "", "", true, false, false},
        {-5, false, false, "", "", false, false, false},
        {-3, false, false, "Clone Failed", "Clone complete with errors: Disk full", false, false, false},
        {-3, true, false, "", "Clone complete with errors: Disk full", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const SKCloneEnd e = sk_clone_end(c.code, "Disk full", c.suppressed, c.toFile);
        // resultTitle is looked at only when showResult is set; otherwise the expected title is
        // "".
        EXPECT_EQ(e.showResult ? e.resultTitle.toStdString() : std::string(), c.title);
        EXPECT_EQ(e.text.toStdString(), c.text);
        EXPECT_EQ(e.cableAlert.shown(), c.cable);
        EXPECT_EQ(e.playSound, c.sound);
        EXPECT_EQ(e.destinationBecomesSource, c.becomesSource);
    }
    EXPECT_EQ(sk_clone_end(-30, "", false, false).cableAlert.info,
              "Check the drive cables and power and restart the Clone.");
}

// A file medium gives its file name with the extension, a drive its display name and not its
// device.
TEST(CloneRules, TheNewImageIsNamedAfterTheSource) {
    auto file = std::make_shared<Media>();
    file->setFile("/data/medium.img");
    EXPECT_EQ(sk_clone_image_name(*file), "medium.img Clone.img");
    EXPECT_EQ(sk_clone_image_name(*medium("/dev/sdb", true, "Spare")), "Spare Clone.img");
}

TEST(WayfoldRules, EndingsAndTheImageAddress) {
    // [VERSION] is replaced by the version without its dots: "4.3.1" becomes "431". Mode 1 and an
    // empty template both give no address.
    EXPECT_EQ(sk_wayfold_image_url(3, "https://example.invalid/wf/[VERSION]/image.plist", "4.3.1"),
              "https://example.invalid/wf/431/image.plist");
    EXPECT_TRUE(sk_wayfold_image_url(1, "https://example.invalid/[VERSION]", "4.3.1").isEmpty());
    EXPECT_TRUE(sk_wayfold_image_url(3, "", "4.3.1").isEmpty());

    // Without a message from the backend the failure falls back to the internal-error wording;
    // with one, as for -4 below, the message follows the code.
    SKWayfoldEnd e = sk_wayfold_end(-1, QString(), false, 3, 0);
    EXPECT_EQ(e.failure.message, "Failed to create Wayfold drive.");
    EXPECT_EQ(e.failure.info, "An internal error has occurred (-1)");
    e = sk_wayfold_end(-4, "No access", true, 3, 0);
    EXPECT_EQ(e.failure.info, "An error (-4) has occurred: No access");
    // Code -5 is neither a failure nor a success, so a caller has to check both and show nothing.
    e = sk_wayfold_end(-5, QString(), false, 3, 0);
    EXPECT_FALSE(e.failure.shown());
    EXPECT_FALSE(e.success);
    // The last argument is the elapsed time in seconds: 95 is one minute and 35 seconds, shown as
    // 1:35.
    e = sk_wayfold_end(0, QString(), false, 3, 95);
    EXPECT_TRUE(e.success);
    EXPECT_EQ(e.successMessage, "Wayfold Drive Created Successfully");
    EXPECT_TRUE(e.successText.startsWith("To restart into the Wayfold drive:\n\n1. Insert"));
    EXPECT_TRUE(e.successText.endsWith("\n\nTotal time: 1:35")) << e.successText.toStdString();

    const SKFlowAlert refusal = sk_wayfold_mode1_refusal();
    EXPECT_EQ(refusal.message, "A Wayfold drive that copies the running system cannot be made on Linux.");
    EXPECT_EQ(refusal.info, "Use Create Wayfold Drive\u2026 to write a prepared image instead.");
}

// Each refused drive fails for one reason: too small, startup disk, not a system disk, not
// writable, or holding the application. The size limit depends on the mode: 8 GiB is enough for
// mode 3 but not for mode 1, which accepts 16 GiB.
TEST(WayfoldRules, OnlyLargeWholeDrivesOtherThanTheApplicationsAreOffered) {
    SKWayfoldFacts f;
    f.isStartupDisk = [](const Media &m) { return m.dev() == "/dev/sda"; };
    f.writable = [](const Media &m) { return m.dev() != "/dev/sdr"; };
    f.systemDisk = [](const Media &m) { return !m.diskID().startsWith("loop"); };
    f.appDiskID = "sdc1";
    f.appPath = "/media/app/Skarvel";
    auto big = [](const QString &dev) {
        auto m = medium(dev, true);
        // The cast comes before the shift because 8 << 30 is 8589934592, more than a 32-bit int
        // can hold.
        m->setSize(int64_t(8) << 30);
        return m;
    };
    auto small = big("/dev/sdd");
    small->setSize(int64_t(3) << 30);
    auto app = big("/dev/sdc");
    auto appVolume = medium("/dev/sdc1", false);
    // Parent and child are linked in both directions by hand. The application's disk ID names the
    // volume sdc1, so the drive sdc can be tied to it through this link.
    app->setChildren({appVolume});
    appVolume->setParent(app);
    auto huge = big("/dev/sde");
    huge->setSize(int64_t(16) << 30);
    struct Case {
        MediaPtr m;
        int mode;
        bool kept;
    } cases[] = {
        {big("/dev/sdb"), 3, true},   {small, 3, false},        {big("/dev/sda"), 3, false},
        {big("/dev/loop3"), 3, false}, {big("/dev/sdr"), 3, false}, {big("/dev/sdb"), 1, false},
        {huge, 1, true},              {app, 3, false},          {appVolume, 3, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sk_wayfold_keeps(*c.m, c.mode, f), c.kept) << c.m->dev().toStdString() << " " << c.mode;
    // Being kept in the list and being selectable are separate answers: the application's volume
    // sdc1 is kept above but cannot be selected here, while its drive sdc fails both.
    EXPECT_TRUE(sk_wayfold_selectable(*big("/dev/sdb"), f));
    EXPECT_FALSE(sk_wayfold_selectable(*appVolume, f));
    EXPECT_FALSE(sk_wayfold_selectable(*app, f));
}

}  // namespace
