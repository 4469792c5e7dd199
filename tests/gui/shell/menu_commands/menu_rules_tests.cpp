// Which items the menu enables, the selection's keyrefs and the block-number
// input.
#include "gui/shell/app/menu_table.h"
#include "gui/shell/menu_commands/menu_selection.h"

#include "gui/drives/media/media.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <climits>
#include <optional>
#include <vector>

namespace {

// An application that is ready and has nothing else set: the other fields keep their defaults, and
// each test adds only what its rule depends on.
SKMenuState idleAt(int step) {
    SKMenuState s;
    s.appReady = true;
    s.step = step;
    return s;
}

// The state is taken by value, so the base stays unchanged and variants can be built on one
// another.
template <class F>
SKMenuState with(SKMenuState s, F f) {
    f(s);
    return s;
}

}  // namespace

// Every tag with a rule, over the states that turn it on and off.
TEST(MenuValidation, EachTagByStepAndState) {
    // The states form chains: mounted extends volume, which extends s3, and most browser states
    // differ from browsing in one field. When a row fails, that field points to the rule involved.
    const SKMenuState s3 = idleAt(3), s10 = idleAt(10);
    const SKMenuState volume = with(s3, [](SKMenuState &s) { s.hasSource = s.sourceIsVolume = true; });
    const SKMenuState mounted = with(volume, [](SKMenuState &s) { s.sourceMounted = true; });
    // A mounted source that is not a volume. It separates items that need any source, such as
    // 1060, from those that need a volume, such as 1050 and 1090.
    const SKMenuState drive = with(s3, [](SKMenuState &s) { s.hasSource = s.sourceMounted = true; });
    const SKMenuState browsing = with(s10, [](SKMenuState &s) {
        s.browserExists = s.browserValidates = s.browserRecoverEnabled = s.activeScanItem = true;
        s.selectedBrowserItems = 1;
    });
    const SKMenuState folder = with(browsing, [](SKMenuState &s) { s.selectedIsFolder = true; });
    const SKMenuState fork = with(browsing, [](SKMenuState &s) { s.selectedHasRsrcFork = true; });
    const SKMenuState saved = with(browsing, [](SKMenuState &s) { s.scanHasMediaChoices = true; });
    const SKMenuState two = with(browsing, [](SKMenuState &s) { s.selectedBrowserItems = 2; });
    // With nothing selected, marking (2080, 2090) goes off, but unmarking everything (2091) stays
    // on because it needs no selection.
    const SKMenuState unselected = with(browsing, [](SKMenuState &s) { s.selectedBrowserItems = 0; });
    const SKMenuState noBrowser = with(browsing, [](SKMenuState &s) { s.browserExists = false; });
    // The browser exists here but does not validate, which must turn the marking items off just as
    // a missing browser does.
    const SKMenuState refuses = with(browsing, [](SKMenuState &s) { s.browserValidates = false; });
    // One, two and nine media mark the limits: 4060 takes exactly one, 4110 two or more. Nine
    // still enables 4110, as a set is made from the first eight.
    const SKMenuState oneMedium = with(s3, [](SKMenuState &s) { s.selectedMedia = 1; });
    const SKMenuState twoMedia = with(s3, [](SKMenuState &s) { s.selectedMedia = 2; });
    const SKMenuState nineMedia = with(s3, [](SKMenuState &s) { s.selectedMedia = 9; });
    const SKMenuState scans = with(idleAt(2), [](SKMenuState &s) { s.completedScans = 1; });
    // Only the file system's keyref is added, without a browser, so at this step a non-zero keyref
    // is enough for 4010.
    const SKMenuState fs = with(s10, [](SKMenuState &s) { s.fsKeyref = 0x0100010000000000; });
    const SKMenuState sourceAt6 = with(idleAt(6), [](SKMenuState &s) { s.hasSource = true; });
    const SKMenuState sourceAt2 = with(idleAt(2), [](SKMenuState &s) { s.hasSource = true; });
    // The recovery environment works both ways: it turns 1300 off and 4100 on.
    const SKMenuState recovery = with(s3, [](SKMenuState &s) { s.recoveryEnvironment = true; });
    // Each row pairs a tag with states that must enable it and states that must not. An empty list
    // means that side is not checked: 1040 has no enabling state here, and 5001 no disabling one.
    // A new condition in the rules needs a state on each side.
    const struct {
        int tag;
        std::vector<SKMenuState> on, off;
    } cases[] = {
        {20, {s3, s10}, {}},
        {40, {s3}, {}},
        {7005, {s10}, {}},
        {1010, {browsing}, {s10, with(browsing, [](SKMenuState &s) { s.step = 3; })}},
        {1040, {}, {s3, browsing, mounted}},
        {1050, {mounted}, {volume, drive, with(mounted, [](SKMenuState &s) { s.step = 10; })}},
        {1060, {volume, drive}, {s3, with(drive, [](SKMenuState &s) { s.step = 6; })}},
        {1090, {volume}, {mounted, with(drive, [](SKMenuState &s) { s.sourceMounted = false; }), s3}},
        {1100, {scans}, {s3}},
        {1200, {s3}, {s10, idleAt(2)}},
        {4020, {s3}, {s10}},
        {1300, {s3, s10}, {idleAt(13), recovery}},
        {2080, {browsing, two}, {noBrowser, refuses, unselected, with(browsing, [](SKMenuState &s) { s.step = 11; })}},
        {2090, {browsing}, {noBrowser, refuses, unselected}},
        {2091, {browsing, unselected}, {noBrowser, refuses}},
        {2100, {browsing}, {s10, with(browsing, [](SKMenuState &s) { s.step = 3; })}},
        {3010, {browsing}, {folder, two, s10}},
        {3020, {fork}, {browsing, with(fork, [](SKMenuState &s) { s.selectedIsFolder = true; }),
                        with(fork, [](SKMenuState &s) { s.selectedBrowserItems = 2; })}},
        {3030, {drive, with(drive, [](SKMenuState &s) { s.step = 10; })}, {s3}},
        {4010, {fs}, {s10}},
        {4012, {saved, with(s3, [](SKMenuState &s) { s.activeScanItem = s.scanHasMediaChoices = true; })},
         {s10, browsing}},
        {4060, {oneMedium}, {s3, twoMedia, with(oneMedium, [](SKMenuState &s) { s.step = 10; })}},
        {4110, {twoMedia, nineMedia}, {oneMedium, with(twoMedia, [](SKMenuState &s) { s.step = 4; })}},
        {4140,
         {oneMedium, twoMedia, drive},
         {s3, idleAt(1), idleAt(2), saved, with(oneMedium, [](SKMenuState &s) { s.step = 10; })}},
        {5001, {s3}, {}},
        {5006, {s3}, {}},
        {5999, {s3}, {}},
        {5002, {s10, idleAt(2)}, {s3, idleAt(4), idleAt(5)}},
        {5003, {drive, sourceAt2}, {sourceAt6, s10}},
        {5004, {scans}, {with(scans, [](SKMenuState &s) { s.step = 10; }),
                          with(scans, [](SKMenuState &s) { s.step = 11; }), s3}},
        {5005, {s3}, {idleAt(7)}},
        {7004, {s3}, {idleAt(2)}},
        {4015, {s3}, {}},
        {4100, {recovery}, {}},
        {4130, {s10}, {}},
        {12345, {s3}, {}},
    };
    // The states have no names at run time, so a failure prints the tag and the step to find the
    // row.
    for (const auto &c : cases) {
        for (const SKMenuState &s : c.on) EXPECT_TRUE(sk_validate_menu_item(c.tag, s)) << c.tag << " step " << s.step;
        for (const SKMenuState &s : c.off) EXPECT_FALSE(sk_validate_menu_item(c.tag, s)) << c.tag << " step " << s.step;
    }
}

// The rules before the table: always on, never on, and what blocks the rest.
TEST(MenuValidation, GatesBeforeTheTable) {
    // This state carries what items such as 4012 need (an active scan with media choices), so when
    // they go off below, the gate is the cause and not a missing field.
    const SKMenuState ready = with(idleAt(10), [](SKMenuState &s) {
        s.hasSource = true;
        s.browserExists = s.browserValidates = s.activeScanItem = s.scanHasMediaChoices = true;
    });
    // Each blocked state differs from ready in a single flag, so every gate is tested on its own.
    const SKMenuState notReady = with(ready, [](SKMenuState &s) { s.appReady = false; });
    const SKMenuState modal = with(ready, [](SKMenuState &s) { s.modal = true; });
    const SKMenuState animating = with(ready, [](SKMenuState &s) { s.animating = true; });
    const SKMenuState busy = with(ready, [](SKMenuState &s) { s.backendIdle = false; });
    const SKMenuState recoveryBusy = with(busy, [](SKMenuState &s) { s.recoveryEnvironment = true; });
    const std::vector<int> always{10, 6002, 7001, 7003};
    const std::vector<int> others{20, 40, 1060, 1100, 2080, 2100, 3030, 4012, 4015, 4130, 5001, 7004, 7005};
    for (const SKMenuState *s : {&ready, &notReady, &modal, &animating, &busy, &recoveryBusy})
        for (int t : always) EXPECT_TRUE(sk_validate_menu_item(t, *s)) << t;
    // recoveryBusy is left out of this loop because 110 behaves differently there: it is on in
    // these five states and off when the backend is busy in the recovery environment.
    for (const SKMenuState *s : {&ready, &notReady, &modal, &animating, &busy}) {
        EXPECT_TRUE(sk_validate_menu_item(110, *s));
        EXPECT_FALSE(sk_validate_menu_item(100, *s));
        EXPECT_FALSE(sk_validate_menu_item(1040, *s));
    }
    EXPECT_FALSE(sk_validate_menu_item(110, recoveryBusy));
    for (const SKMenuState *s : {&notReady, &modal, &animating})
        for (int t : others) EXPECT_FALSE(sk_validate_menu_item(t, *s)) << t;
    // A running scan leaves only its own two items.
    for (int t : others) EXPECT_EQ(sk_validate_menu_item(t, busy), t == 4015 || t == 4130) << t;
}

TEST(MenuSelection, FileSystemAndScanKeyrefs) {
    // The top byte of a keyref is the scan, the next 16 bits are the file system and the low 40
    // bits the item: 0x0100020000000123 is item 0x123 of file system 2 in scan 1. fs300 has 0x012C
    // in the middle, which a mask of one byte would cut to 0x2C.
    const int64_t scan1fs2 = 0x0100020000000123, scan1fs2b = 0x0100020000000456,
                  scan1fs3 = 0x0100030000000001, scan2fs2 = 0x0200020000000001,
                  fs300 = 0x01012C0000000001,  // a file-system index above 255
                  noSlot = 0x0000020000000001, noFs = 0x0100000000000001;
    // The file system's keyref keeps the upper 24 bits and clears the rest. The scan's keeps the
    // top byte and has a fixed low part. Items that disagree on a part give 0 for it: two file
    // systems of one scan still name the scan, while two scans name neither. A zero scan byte
    // gives 0 for both, and a zero file system clears only the first.
    const struct {
        std::vector<int64_t> items;
        int64_t fs, scan;
    } cases[] = {
        {{}, 0, 0},
        {{scan1fs2}, 0x0100020000000000, 0x010000FFFFFFFFFD},
        {{scan1fs2, scan1fs2b}, 0x0100020000000000, 0x010000FFFFFFFFFD},
        {{scan1fs2, scan1fs3}, 0, 0x010000FFFFFFFFFD},
        {{scan1fs2, scan2fs2}, 0, 0},
        {{fs300}, 0x01012C0000000000, 0x010000FFFFFFFFFD},
        {{noSlot}, 0, 0},
        {{noFs}, 0, 0x010000FFFFFFFFFD},
    };
    for (const auto &c : cases) {
        const QList<int64_t> items(c.items.begin(), c.items.end());
        // The first item is printed in hex to identify the row; the check for an empty list keeps
        // the message from reading past its end.
        EXPECT_EQ(sk_fs_keyref_for_items(items), c.fs) << std::hex << (c.items.empty() ? 0 : c.items[0]);
        EXPECT_EQ(sk_scan_keyref_for_items(items), c.scan);
    }
    // Items in two scans leave no file system, so the layout item is off.
    SKMenuState s = idleAt(10);
    s.fsKeyref = uint64_t(sk_fs_keyref_for_items({scan1fs2, scan2fs2}));
    EXPECT_FALSE(sk_validate_menu_item(4010, s));
    s.fsKeyref = uint64_t(sk_fs_keyref_for_items({scan1fs2, scan1fs2b}));
    EXPECT_TRUE(sk_validate_menu_item(4010, s));
}

TEST(MenuSelection, BlockNumbersInTheCManner) {
    const int64_t start = 1 << 20;
    // The prefix picks the base, so "010" is octal 8 and gives 4096 bytes. Leading spaces and
    // trailing text are ignored, and text without a number counts as block 0, which opens at the
    // start itself. An offset must fit in 63 bits: block 18014398509481983 ends up at 2^63 - 512,
    // the last that fits, and a start of 512 pushes it to 2^63, which is refused.
    const struct {
        const char *text;
        int64_t start;
        std::optional<int64_t> offset;
    } cases[] = {
        {"0x10", start, 16 * 512 + start},
        {"10", start, 10 * 512 + start},
        {"010", 0, 8 * 512},
        {" 7 ", 0, 7 * 512},
        {"", start, start},
        {"block", start, start},  // no number: block 0
        {"12abc", 0, 12 * 512},
        {"-1", start, std::nullopt},
        {"-0x10", 0, std::nullopt},
        {"99999999999999999999", 0, std::nullopt},  // beyond 64 bits
        {"0x7FFFFFFFFFFFFFFF", 0, std::nullopt},    // its offset overflows
        {"18014398509481983", 0, 18014398509481983 * 512},  // the last whole block
        {"18014398509481983", 512, std::nullopt},            // pushed over by the start
    };
    for (const auto &c : cases) {
        const SKBlockOffset r = sk_block_offset(c.text, c.start);
        EXPECT_EQ(r.offset, c.offset) << c.text;
        // The refusal text is set exactly when there is no offset, so a caller can rely on either
        // one.
        EXPECT_EQ(r.refusal.isEmpty(), c.offset.has_value()) << c.text;
    }
}

// A volume's partition found by its start in a sysfs tree of the test's own.
TEST(MenuSelection, PartitionPathByStart) {
    QTemporaryDir sys;
    // The start files hold sectors as text. One ends in a newline, as sysfs writes it, and the
    // other does not; both must be read.
    for (const auto &[part, start] : {std::pair{"loop7p1", "2048"}, std::pair{"loop7p2", "69632\n"}}) {
        QDir(sys.path()).mkpath(QString("loop7/") + part);
        QFile f(sys.path() + "/loop7/" + part + "/start");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(start);
    }
    // A disk's directory also holds entries that are not partitions. This one has no start file
    // and must be passed over.
    QDir(sys.path()).mkpath("loop7/queue");
    // The caller gives the start in bytes and the file holds 512-byte sectors, so 1048576 matches
    // the 2048 of loop7p1.
    EXPECT_EQ(sk_partition_path("/dev/loop7", 2048 * 512, sys.path()), "/dev/loop7p1");
    EXPECT_EQ(sk_partition_path("/dev/loop7", 69632 * 512, sys.path()), "/dev/loop7p2");
    // No partition starts at sector 4096, and offset 0 is not taken for the first partition: both
    // give an empty path.
    EXPECT_EQ(sk_partition_path("/dev/loop7", 4096 * 512, sys.path()), "");
    EXPECT_EQ(sk_partition_path("/dev/loop7", 0, sys.path()), "");
    // The start would match loop7p1, so only the form of the device path turns these two down: one
    // climbs out of /dev, the other lacks the /dev/ prefix.
    EXPECT_EQ(sk_partition_path("/dev/../loop7", 2048 * 512, sys.path()), "");
    EXPECT_EQ(sk_partition_path("loop7", 2048 * 512, sys.path()), "");
}
