// The raw block viewer's logic over a scripted engine: what is asked for
// which block, what is shown, the navigation limits, the following of the
// selection, and that nothing is asked while the engine is busy.
#include "gui/results/expert/block_viewer.h"
#include "gui/results/expert/expert_notices.h"
#include "gui/drives/media/media.h"
#include "tests/gui/results/expert/fake_expert_engine.h"
#include "tests/support/recording_app_delegate.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstring>

namespace {

// The tests open a medium or a file's fork in a viewer without a window, move about in it, and
// compare the dump, status line and title with the commands the engine recorded. Block numbers
// count units of 512 bytes from the start of what is open. For a medium that is also the address
// shown; for a fork, the fork's start on the medium is added to it. The size given to the medium
// here sets its last block. An engine with no scripted data answers with no bytes, which the
// viewer takes as an unreadable block.
MediaPtr medium(int32_t id, int64_t size) {
    auto m = std::make_shared<Media>();
    m->setName("Disk");
    m->setMediaID(id);
    m->setSize(size);
    return m;
}

// The record starts zeroed and at most sizeof name - 1 bytes are copied, so a long name is cut and
// stays terminated.
CatItem::Ptr file(int64_t keyref, const char *name, bool folder = false, int32_t media = 4) {
    NodeInfo ni{};
    ni.keyref = keyref;
    ni.media_id = media;
    ni.flags = folder ? NI_FOLDER : 0;
    strncpy(ni.name, name, sizeof ni.name - 1);
    return CatItem::withNodeInfo(ni, nullptr);
}

class BlockViewerTest : public ::testing::Test {
  protected:
    sktest::FakeExpertEngine engine;
    BlockViewer viewer{&engine};
};

TEST_F(BlockViewerTest, AShortAnswerIsShownAsAFullBlockOfZerosAfterIt) {
    engine.media_data = [](int32_t, int64_t, int32_t) { return QByteArray(100, 'A'); };
    // Byte 1536 is the start of block 3, and the viewer asks for a full 512 bytes from there.
    viewer.set_media(medium(2, 512 * 10), 512 * 3);
    EXPECT_EQ(engine.sent.last(), "media_data 2 1536 512");
    ASSERT_EQ(viewer.block().size(), 512);
    EXPECT_EQ(viewer.block().mid(100), QByteArray(412, '\0'));
    // 512 bytes at 16 to a line make 32 lines. The first address, 0x600, is 1536.
    EXPECT_EQ(viewer.dump().count('\n'), 32);
    EXPECT_TRUE(viewer.dump().startsWith("000000000600: 41 41"));
    EXPECT_EQ(viewer.statusText(), "Block #3 (0x3) - Total media blocks: 10 (0xa)");
    EXPECT_EQ(viewer.title(), "Media data for Disk");
}

TEST_F(BlockViewerTest, AnUnreadableBlockSaysSoAndShowsNoDump) {
    // No media_data is scripted, so the answer is empty. That differs from the short answer above,
    // which is padded and shown.
    viewer.set_media(medium(2, 512 * 2000), 512 * 1234);
    EXPECT_EQ(viewer.statusText(), "Can't read block #1,234");
    EXPECT_TRUE(viewer.dump().isEmpty());
}

TEST_F(BlockViewerTest, NavigationBeepsAtTheMediumsEnds) {
    engine.media_data = [](int32_t, int64_t, int32_t) { return QByteArray(512, '\1'); };
    QSignalSpy beeps(&viewer, &BlockViewer::beep);
    // Four blocks, numbered 0 to 3, opened at the last one, so that the next step forward is
    // already refused.
    viewer.set_media(medium(2, 512 * 4), 512 * 3);
    // Taken after opening, to show that a refused move doesn't read the block again.
    const int asked = engine.count("media_data");
    viewer.nextBlock();
    EXPECT_EQ(beeps.count(), 1);
    EXPECT_EQ(viewer.blockNumber(), 3);
    EXPECT_EQ(engine.count("media_data"), asked);
    viewer.goToFirstBlock();
    viewer.previousBlock();
    EXPECT_EQ(beeps.count(), 2);
    EXPECT_EQ(viewer.blockNumber(), 0);
    viewer.goToLastBlock();
    EXPECT_EQ(viewer.blockNumber(), 3);
    // Keys: Page Up, Page Down, Home, End; others are not the viewer's.
    EXPECT_TRUE(viewer.handleKey(Qt::Key_PageUp));
    EXPECT_EQ(viewer.blockNumber(), 2);
    EXPECT_TRUE(viewer.handleKey(Qt::Key_Home));
    EXPECT_EQ(viewer.blockNumber(), 0);
    EXPECT_TRUE(viewer.handleKey(Qt::Key_PageDown));
    EXPECT_EQ(viewer.blockNumber(), 1);
    EXPECT_TRUE(viewer.handleKey(Qt::Key_End));
    EXPECT_EQ(viewer.blockNumber(), 3);
    EXPECT_FALSE(viewer.handleKey(Qt::Key_A));
}

TEST_F(BlockViewerTest, AForkDumpShowsMediumAddresses) {
    // The fake keys fork starts by keyref * 2 + fork, so fork 0 of file 77 is entry 154.
    engine.fork_starts[77 * 2 + 0] = 0x100000;
    engine.file_data = [](int64_t, int64_t, int32_t, int32_t) { return QByteArray(512, 'x'); };
    viewer.set_file_start("a.jpg", 4, 77, 0, false);
    EXPECT_TRUE(engine.sent.contains("fork_start 77 0"));
    viewer.nextBlock();
    viewer.nextBlock();  // no upper limit in a fork
    // Two steps lead to block 2, byte 1024 of the fork. The engine is asked for the place in the
    // fork, while the dump shows 0x100000 + 0x400 = 0x100400.
    EXPECT_EQ(engine.sent.last(), "file_data 77 1024 512 0");
    EXPECT_TRUE(viewer.dump().startsWith("000000100400: 78"));
    // -1 means that no last block is known, which is why moving forward has no limit here.
    EXPECT_EQ(viewer.lastBlock(), -1);
    EXPECT_EQ(viewer.title(), "a.jpg");
    viewer.set_file_start("a.jpg", 4, 77, 1, false);
    EXPECT_EQ(viewer.title(), "Resource from a.jpg");
}

TEST_F(BlockViewerTest, TheMainWindowsSourceGivesTheCountInFileMode) {
    // Stands in for the application and offers a medium with id 4, the same id the file is opened
    // with below.
    struct WithSource : sktest::RecordingAppDelegate {
        MediaPtr m;
        std::shared_ptr<Media> src_media() const override { return m; }
    } d;
    d.m = medium(4, 512 * 64);
    SKAppDelegate::setShared(&d);
    engine.file_data = [](int64_t, int64_t, int32_t, int32_t) { return QByteArray(512, 'x'); };
    viewer.set_file_start("a.jpg", 4, 77, 0, false);
    EXPECT_EQ(viewer.statusText(), "Block #0 (0x0) - Total media blocks: 64 (0x40)");
    // d is a local, so the shared pointer has to be cleared before d goes out of scope.
    SKAppDelegate::setShared(nullptr);
}

TEST_F(BlockViewerTest, AForkStartNearTheEndOfTheRangeStillDumps) {
    // With this start, adding the offset of any block but the first goes past the largest 64-bit
    // value.
    engine.fork_starts[77 * 2] = INT64_MAX - 100;
    engine.file_data = [](int64_t, int64_t, int32_t, int32_t) { return QByteArray(512, 'x'); };
    viewer.set_file_start("a.jpg", 4, 77, 0, false);
    viewer.goToBlock(INT64_MAX);
    // The number asked for is cut to INT64_MAX / 512, the last block whose byte offset still fits
    // in 64 bits: 2^54 - 1, at byte 2^63 - 512.
    EXPECT_EQ(viewer.blockNumber(), INT64_MAX / 512);
    EXPECT_EQ(viewer.dump().count('\n'), 32);
}

TEST_F(BlockViewerTest, AfterALayoutChangeTheForkStartIsAskedAgain) {
    engine.fork_starts[77 * 2] = 0x1000;
    engine.file_data = [](int64_t, int64_t, int32_t, int32_t) { return QByteArray(512, 'x'); };
    viewer.set_file_start("a.jpg", 4, 77, 0, false);
    EXPECT_TRUE(viewer.dump().startsWith("000000001000:"));
    engine.fork_starts[77 * 2] = 0x9000;
    // Opening the file has already asked for the fork start, so the check below is against this
    // count.
    const int asked = engine.count("fork_start");
    expert_post_abl_changed();  // not connected: the window connects it
    // Called directly, as the window does when it receives the notice. The start must come from
    // the engine again and not from the value kept since opening.
    viewer.ablChanged();
    EXPECT_EQ(engine.count("fork_start"), asked + 1);
    EXPECT_TRUE(viewer.dump().startsWith("000000009000:"));
}

TEST_F(BlockViewerTest, AFileWindowFollowsTheSelectionUnlessPinned) {
    engine.file_data = [](int64_t, int64_t, int32_t, int32_t) { return QByteArray(512, 'x'); };
    // Opened on fork 1 and then moved to block 1, so that the checks below show both going back to
    // 0 with the next file.
    viewer.set_file_start("a.jpg", 4, 77, 1, false);
    viewer.nextBlock();
    viewer.nodeSelectionChanged(1, file(88, "b.png"));
    EXPECT_EQ(viewer.keyref(), 88);
    EXPECT_EQ(viewer.fork(), 0);
    EXPECT_EQ(viewer.blockNumber(), 0);
    EXPECT_EQ(viewer.title(), "b.png");
    EXPECT_EQ(engine.sent.last(), "file_data 88 0 512 0");

    // With no item or several, the count decides and the item is null. A single folder is judged
    // by its flag, since it has no data to dump.
    const struct {
        int n;
        CatItem::Ptr item;
        const char *shown;
    } kCases[] = {{0, nullptr, "No selection"},
                  {3, nullptr, "Multiple selection"},
                  {1, file(90, "Folder", true), "Directory selected"}};
    for (const auto &c : kCases) {
        viewer.nodeSelectionChanged(c.n, c.item);
        EXPECT_EQ(viewer.statusText(), c.shown);
        EXPECT_TRUE(viewer.dump().isEmpty());
        EXPECT_EQ(viewer.title(), "Data display");
    }
    // Selecting a file after one of these messages must take the message away and bring the dump
    // back.
    viewer.nodeSelectionChanged(1, file(91, "c.gif"));
    EXPECT_TRUE(viewer.special().isEmpty());
    EXPECT_FALSE(viewer.dump().isEmpty());

    viewer.setPinned(true);
    viewer.nodeSelectionChanged(1, file(92, "d.gif"));
    // Were the pin ignored, this would put up "No selection" and empty the dump.
    viewer.nodeSelectionChanged(0, nullptr);
    EXPECT_EQ(viewer.keyref(), 91);
    EXPECT_TRUE(viewer.special().isEmpty());
}

TEST_F(BlockViewerTest, AMediumWindowDoesNotFollowTheSelection) {
    viewer.set_media(medium(2, 512 * 4), 0);
    // The selection would ask for file 88 if this viewer followed it; the medium stays open
    // instead.
    viewer.nodeSelectionChanged(1, file(88, "b.png"));
    EXPECT_FALSE(viewer.trackFile());
    EXPECT_EQ(engine.count("file_data"), 0);
}

TEST_F(BlockViewerTest, WhileBusyNothingIsAskedAndTheBlockStays) {
    engine.media_data = [](int32_t, int64_t, int32_t) { return QByteArray(512, 'B'); };
    viewer.set_media(medium(2, 512 * 8), 512);
    const QString shown = viewer.dump();
    engine.is_busy = true;
    engine.sent.clear();
    // Three requests are made while the engine is busy. The two moves on the medium are overtaken
    // by the file opened last.
    viewer.nextBlock();
    viewer.goToBlock(5);
    viewer.set_file_start("a.jpg", 4, 77, 0, true);
    EXPECT_TRUE(engine.sent.isEmpty()) << engine.sent.join(", ").toStdString();
    EXPECT_TRUE(viewer.engineBusy());
    // The old dump stays in view although another file has been chosen, because its data can't be
    // asked for yet.
    EXPECT_EQ(viewer.dump(), shown);
    // Once idle, the window catches up by itself: fork start, then the block.
    engine.is_busy = false;
    engine.file_data = [](int64_t, int64_t, int32_t, int32_t) { return QByteArray(512, 'F'); };
    QSignalSpy changed(&viewer, &BlockViewer::changed);
    // wait runs the event loop, which gives the viewer the chance to notice by itself that the
    // engine is free; nothing is called on it here.
    ASSERT_TRUE(changed.wait(2000));
    EXPECT_FALSE(viewer.engineBusy());
    // The whole list is compared: the moves made on the medium while busy are not carried out
    // afterwards.
    EXPECT_EQ(engine.sent, QStringList({"fork_start 77 0", "file_data 77 0 512 0"}));
}

}  // namespace
