// The expert windows as a person sees them: the block window with its
// toolbar, paging keys and busy line, the allocation-block dialog's rows,
// the node inspector's table, the engine log's tabs, and the score bar's
// pixels. Each window leaves a screenshot.
#include "gui/results/expert/expert_notices.h"
#include "gui/results/expert/widgets/node_inspector.h"
#include "gui/results/expert/widgets/scan_engine_log.h"
#include "gui/results/expert/widgets/score_bar.h"
#include "gui/results/expert/widgets/vx_allocation_block_dialog.h"
#include "gui/results/expert/widgets/vx_display_block_controller.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/settings/workspace/sk_workspace.h"
#include "tests/gui/results/expert/abl_records.h"
#include "tests/gui/results/expert/fake_expert_engine.h"
#include "tests/support/recording_app_delegate.h"
#include "tests/support/window_shots.h"

#include "ui_NodeInspector.h"
#include "ui_ScanLog.h"
#include "ui_VXAllocationBlockDialog.h"
#include "ui_VXDisplayBlock.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>

#include <cstring>

namespace {

MediaPtr medium(int32_t id, int64_t size) {
    auto m = std::make_shared<Media>();
    m->setName("Test Disk");
    m->setMediaID(id);
    m->setSize(size);
    return m;
}

// Byte i is the block number plus i, modulo 256, so a dump's first bytes tell which block is
// shown: block 10 starts 0A 0B. The text at byte 32 gives the third line something readable; its
// 17 characters go in without a terminator.
QByteArray pattern(int64_t start) {
    QByteArray b(512, '\0');
    for (int i = 0; i < 512; i++) b[i] = char((start / 512 + i) & 0xff);
    memcpy(b.data() + 32, "Skarvel raw block", 17);
    return b;
}

class ExpertWindows : public ::testing::Test {
  protected:
    // A failed assertion here keeps the test body from running without its directory.
    void SetUp() override { ASSERT_TRUE(home.isValid()); }
    QTemporaryDir home;
    sktest::FakeExpertEngine engine;
};

TEST_F(ExpertWindows, TheBlockWindowPagesWithItsKeysAndToolbar) {
    engine.media_data = [](int32_t, int64_t s, int32_t) { return pattern(s); };
    // The window deletes itself after closing, and the QPointer turns null then, which the end of
    // the test checks.
    QPointer<VXDisplayBlockController> w = new VXDisplayBlockController(&engine);
    // A medium of 100 blocks, opened at block 10, byte address 0x1400.
    w->set_media(medium(2, 512 * 100), 512 * 10);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->windowTitle(), "Media data for Test Disk");
    EXPECT_TRUE(w->form()->blockTextView->toPlainText().startsWith("000000001400: 0A 0B"));
    // Default order: Go to Block…, flexible space, Previous, Next.
    const QList<QAction *> acts = w->toolbar()->actions();
    // The flexible space counts as an action too, which is why Previous is at index 2.
    ASSERT_EQ(acts.size(), 4);
    EXPECT_EQ(acts[0]->text(), "Go to Block…");
    EXPECT_EQ(acts[2]->text(), "Previous");
    EXPECT_EQ(acts[3]->text(), "Next");
    EXPECT_EQ(acts[3]->toolTip(), "Go to next block");
    w->form()->blockTextView->setFocus();
    QTest::keyClick(w->form()->blockTextView, Qt::Key_PageDown);
    EXPECT_EQ(w->viewer().blockNumber(), 11);
    QTest::keyClick(w->form()->blockTextView, Qt::Key_End);
    // The last of 100 blocks, counted from 0.
    EXPECT_EQ(w->viewer().blockNumber(), 99);
    QTest::keyClick(w->form()->blockTextView, Qt::Key_Home);
    EXPECT_EQ(w->viewer().blockNumber(), 0);
    acts[3]->trigger();
    EXPECT_EQ(w->viewer().blockNumber(), 1);
    EXPECT_TRUE(w->form()->blockNumberFieldOutlet->text().startsWith("Block #1 (0x1)"));
    QTest::qWait(80);
    sktest::grab_window(w, "expert_block_window");

    // Busy: the dump stays, the controls are off and a line says why.
    const QString shown = w->form()->blockTextView->toPlainText();
    engine.is_busy = true;
    // Cleared before the update, so the empty log below covers both the refresh and the key press.
    engine.sent.clear();
    // Makes the window take up the busy state set just above.
    w->viewer().updateUI();
    QTest::keyClick(w->form()->blockTextView, Qt::Key_PageDown);
    EXPECT_TRUE(engine.sent.isEmpty());
    EXPECT_TRUE(w->form()->busyLine->isVisible());
    EXPECT_FALSE(acts[3]->isEnabled());
    EXPECT_EQ(w->form()->blockTextView->toPlainText(), shown);
    QTest::qWait(80);
    sktest::grab_window(w, "expert_block_window_busy");
    engine.is_busy = false;

    // Unpinned, the window goes with the application; pinned, it stays.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    // The signal is emitted by hand, so the result does not depend on which application really has
    // the focus.
    EXPECT_FALSE(w->isVisible());
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(w->isVisible());
    w->form()->pin_button->setChecked(true);
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(w->isVisible());
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    // The pin is taken off again, and the window must be on screen before it is moved.
    w->form()->pin_button->setChecked(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));

    // The frame is kept under the window's autosave name.
    w->move(w->pos() + QPoint(20, 20));
    // Gives the move event time to be handled before the stored frame is looked up.
    QTest::qWait(50);
    EXPECT_FALSE(SKUserDefaults::standardUserDefaults()->objectForKey("VXDisplayBlock").isNull());
    bool closing = false;
    // The window is the context object, so the connection ends with it. The handler compares the
    // sender, because the notice object is shared by all block windows.
    QObject::connect(ExpertNotices::shared(), &ExpertNotices::blockWindowIsClosing, w,
                     [&](QObject *c) { closing = c == w.data(); });
    w->close();
    // The notice comes during close() itself, while the window still exists; w.data() would be
    // null after the deletion.
    EXPECT_TRUE(closing);
    // The deletion is deferred, so the event loop has to run once before the pointer is null.
    QTest::qWait(20);
    EXPECT_TRUE(w.isNull());
}

TEST_F(ExpertWindows, AFileWindowFollowsTheBrowsersSelection) {
    // fork_starts is keyed by twice the keyref, so node 77 is found at 154.
    engine.fork_starts[77 * 2] = 0x200000;
    // Key and offset both go into the pattern, so different files give different bytes.
    engine.file_data = [](int64_t k, int64_t o, int32_t, int32_t) { return pattern(k * 512 + o); };
    QPointer<VXDisplayBlockController> w = new VXDisplayBlockController(&engine);
    // Opened on node 76, so that the selection of 77 below is a real change.
    w->set_file_start("first.jpg", 4, 76, 0, true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    NodeInfo ni{};
    ni.keyref = 77;
    strcpy(ni.name, "second.jpg");
    expert_post_node_selected(1, CatItem::withNodeInfo(ni, nullptr));
    EXPECT_EQ(w->windowTitle(), "second.jpg");
    EXPECT_TRUE(w->form()->blockTextView->toPlainText().startsWith("000000200000:"));
    // The fork's start moves without a new selection. The notice alone must make the window ask
    // again and show the new address.
    engine.fork_starts[77 * 2] = 0x300000;
    expert_post_abl_changed();
    EXPECT_TRUE(w->form()->blockTextView->toPlainText().startsWith("000000300000:"));
    QTest::mouseClick(w->form()->pin_button, Qt::LeftButton);
    EXPECT_TRUE(w->viewer().is_pinned());
    // An empty selection, which a pinned window ignores: its title stays.
    expert_post_node_selected(0, nullptr);
    EXPECT_EQ(w->windowTitle(), "second.jpg");
    QTest::mouseClick(w->form()->pin_button, Qt::LeftButton);
    // Two nodes and no item: once unpinned, the window follows again and says that there is no
    // single file to show.
    expert_post_node_selected(2, nullptr);
    EXPECT_EQ(w->form()->blockNumberFieldOutlet->text(), "Multiple selection");
    // This window is never closed, so it has to be deleted here, before the fixture's engine that
    // it points to.
    delete w;
}

TEST_F(ExpertWindows, TheAllocationDialogShowsItsRowsAndSendsTheUsersLayout) {
    QByteArray answer;
    // Row 0 is class 3 with 4096 at 0, row 1 class 1 with 2048 at 0x8000, and row 2 class 1 with
    // 1024 at 0x10000.
    for (int i = 0; i < 3; i++)
        answer += sktest::abl_record(i == 0 ? 3 : 1, 4096 >> i, 0x8000 * i, "volume header");
    // The class 0 record carries the user's own layout: its 1024 and 0x400 turn up in the two user
    // fields.
    answer += sktest::abl_record(0, 1024, 0x400);
    engine.abl_answer = answer;
    // Selects the row that must be checked when the dialog opens.
    engine.current_set = 1;
    QPointer<VXAllocationBlockDialog> d =
        new VXAllocationBlockDialog(0x0200010000000000ll, &engine);
    d->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    EXPECT_EQ(d->blockSizeCell(0)->text(), "4096");
    EXPECT_EQ(d->offsetCell(1)->text(), "8000");
    EXPECT_TRUE(d->selectionCell(1)->isChecked());
    EXPECT_TRUE(d->blockSizeCell(0)->isEnabled());
    EXPECT_FALSE(d->blockSizeCell(1)->isEnabled());  // class 3 only
    EXPECT_FALSE(d->selectionCell(3)->isEnabled());
    // The dialog has more rows than the answer has records; the rest stay blank.
    EXPECT_TRUE(d->blockSizeCell(7)->text().isEmpty());
    EXPECT_EQ(d->form()->user_block_size->text(), "1024");
    EXPECT_EQ(d->form()->user_offset->text(), "400");
    QTest::qWait(80);
    sktest::grab_window(d, "expert_allocation_dialog");
    EXPECT_TRUE(d->isVisible()) << "before the click";
    QTest::mouseClick(d->selectionCell(2), Qt::LeftButton);
    // The request holds the clicked row's index, then the file system's key.
    EXPECT_TRUE(engine.sent.contains(QString("set_abl_set 2 %1").arg(0x0200010000000000ll)));
    EXPECT_TRUE(d->isVisible()) << "before typing";
    d->form()->user_block_size->setFocus();
    d->form()->user_block_size->selectAll();
    QTest::keyClicks(d->form()->user_block_size, "2048");
    // Return has to commit the field without also reaching the dialog, where it could trigger a
    // default button and close it.
    QTest::keyClick(d->form()->user_block_size, Qt::Key_Return);
    EXPECT_TRUE(
        engine.sent.contains(QString("set_abl_block_size 99 2048 %1").arg(0x0200010000000000ll)));
    EXPECT_TRUE(d->isVisible()) << "Return in a field closed the dialog";
    sktest::RecordingAppDelegate delegate;
    SKAppDelegate::setShared(&delegate);
    QTest::mouseClick(d->form()->helpButton, Qt::LeftButton);
    // The delegate lives on this test's stack, so the shared pointer is reset before it can
    // dangle.
    SKAppDelegate::setShared(nullptr);
    EXPECT_EQ(delegate.calls, QStringList{"displayHelpForKey expert_menu_allocation"});
    QTest::mouseClick(d->form()->offsetDecimal, Qt::LeftButton);
    // The same offset in decimal: 0x8000 is 32768.
    EXPECT_EQ(d->offsetCell(1)->text(), "32768");
    // Nothing tells the dialog about this, so the selector can still be clicked. The click itself
    // must notice the busy engine, send nothing, show the busy line and switch the cells off.
    engine.is_busy = true;
    engine.sent.clear();
    QTest::mouseClick(d->selectionCell(0), Qt::LeftButton);
    EXPECT_TRUE(engine.sent.isEmpty());
    EXPECT_TRUE(d->form()->busyLine->isVisible());
    EXPECT_FALSE(d->selectionCell(0)->isEnabled());
    QTest::qWait(80);
    sktest::grab_window(d, "expert_allocation_dialog_busy");
    d->close();
    QTest::qWait(20);
    EXPECT_TRUE(d.isNull());
}

TEST_F(ExpertWindows, TheInspectorFollowsTheSelectionWhileVisible) {
    NodeInfo ni{};
    ni.keyref = 77;
    ni.flags = 0x260;
    ni.dsize = 1234;
    ni.type_code = 0x4A504547;
    ni.creator_code = 0x3F3F3F3F;
    strcpy(ni.name, "photo.jpg");
    engine.node_infos[77] = QByteArray(reinterpret_cast<const char *>(&ni), sizeof ni);
    const int64_t ext[2] = {0x100000, 0x4d2};
    engine.extents0[77] = QByteArray(reinterpret_cast<const char *>(ext), sizeof ext);
    // Sixteen bytes whatever is asked for, the one length that gives a hex line.
    engine.file_data = [](int64_t, int64_t, int32_t, int32_t) {
        return QByteArray::fromHex("ffd8ffe000104a464946000101000001");
    };
    NodeInspector inspector(&engine);
    NodeInfo item{};
    item.keyref = 77;
    expert_post_node_selected(1, CatItem::withNodeInfo(item, nullptr));
    EXPECT_TRUE(engine.sent.isEmpty());  // hidden: nothing is loaded
    inspector.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&inspector));
    // The selection is posted a second time now that the window is visible, so the checks below do
    // not depend on show() loading anything.
    expert_post_node_selected(1, CatItem::withNodeInfo(item, nullptr));
    EXPECT_EQ(inspector.model().valueFor("Flags"), "synth-good-marked");
    EXPECT_EQ(inspector.form()->hex_textfield->text(),
              "ff d8 ff e0 00 10 4a 46  49 46 00 01 01 00 00 01  ......JFIF......");
    EXPECT_GT(inspector.form()->table_view->model()->rowCount(), 15);
    inspector.resize(560, 640);
    QTest::qWait(50);
    QTest::qWait(80);
    sktest::grab_window(&inspector, "expert_node_inspector");
    MediaInfo m{};
    strcpy(m.name, "Test Disk");
    m.n_children = 2;
    m.child_media_id[0] = 3;
    m.child_media_id[1] = 7;
    engine.media_infos[2] = QByteArray(reinterpret_cast<const char *>(&m), sizeof m);
    // The same window switches from a node to a medium; its rows now come from the record answered
    // for medium 2.
    expert_post_media_selected(2);
    EXPECT_EQ(inspector.model().valueFor("Children IDs"), "3 7");
    QTest::qWait(80);
    sktest::grab_window(&inspector, "expert_node_inspector_medium");
}

// Log files of the test's own, named as the backend would answer.
class LogFiles : public SKWorkspaceBackend {
  public:
    QString folder;
    int32_t setWorkspaceLocation(const QString &) override { return 0; }
    QByteArray scansInfo() override { return {}; }
    // 0 names the current log, and any other number the previous one.
    QString logFileName(int64_t n) override {
        return folder + (n == 0 ? "/ScanEngineLog.txt" : "/ScanEngineLog.1.txt");
    }
};

// Replaces the whole file, which is closed and flushed on return. A failed open ends just this
// helper; the test is marked as failed but goes on.
void write(const QString &path, const QByteArray &text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

TEST_F(ExpertWindows, TheLogWindowShowsBothLogsAndSavesACopy) {
    LogFiles files;
    files.folder = home.path();
    // Both files have to exist before the window is shown, since it reads them then.
    write(files.logFileName(0), "12:00:01 FE CMD Enter start_scan\n12:00:02 scanning\n");
    write(files.logFileName(1), "11:00:00 previous run\n");
    // Declared before the log window that points to it, so it is destroyed after it.
    SKWorkspace workspace(&files);
    ScanEngineLog log(&workspace);
    log.resize(700, 400);
    log.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&log));
    EXPECT_TRUE(log.form()->reportTextView->toPlainText().contains("scanning"));
    EXPECT_EQ(log.form()->tab_view->count(), 2);
    QTest::qWait(80);
    sktest::grab_window(&log, "expert_engine_log");
    log.form()->tab_view->setCurrentIndex(1);
    EXPECT_EQ(log.form()->reportTextView->toPlainText(), "11:00:00 previous run\n");
    // Saves the log of the selected tab, here the previous run, not the first one.
    EXPECT_TRUE(log.saveTo(home.path() + "/copy.txt", true));
    QFile copy(home.path() + "/copy.txt");
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "11:00:00 previous run\n");
    write(files.logFileName(1), "moved\n");
    // The text is read again at once and for the tab still selected, without a click on reload.
    emit workspace.locationDidChange();
    EXPECT_EQ(log.form()->reportTextView->toPlainText(), "moved\n");
    // With its file gone, a reload must empty the view instead of leaving the old text there.
    QFile::remove(files.logFileName(1));
    QTest::mouseClick(log.form()->reloadButton, Qt::LeftButton);
    EXPECT_TRUE(log.form()->reportTextView->toPlainText().isEmpty());
}

TEST_F(ExpertWindows, TheScoreBarFramesAndFillsItsFraction) {
    ScoreBar bar;
    bar.resize(200, 40);
    bar.setAutoFillBackground(true);
    QPalette p = bar.palette();
    // White has full blue but also full red and green, so the test for blue below cannot mistake
    // background for fill.
    p.setColor(QPalette::Window, Qt::white);
    bar.setPalette(p);
    const struct {
        float fraction;
        bool leftFilled;
    } kCases[] = {{0.f, false}, {0.5f, true}};
    for (const auto &c : kCases) {
        bar.set_value(c.fraction);
        const QImage img = bar.grab().toImage();
        const auto blue = [&](int x, int y) {
            // On a scaled display the grabbed image is larger than the widget, so widget
            // coordinates are converted: x = 50 becomes 100 in an image 400 pixels wide.
            const QRgb px = img.pixelColor(x * img.width() / 200, y * img.height() / 40).rgb();
            return qBlue(px) > 200 && qRed(px) < 60 && qGreen(px) < 60;
        };
        // The frame is there even at 0. Two neighbouring columns are tried, as rounding may put
        // the line in either.
        EXPECT_TRUE(blue(3, 20) || blue(4, 20)) << "frame at fraction " << c.fraction;
        // At 0.5 the fill ends near x = 100, so 50 lies inside it and 150 outside; at 0 neither is
        // filled.
        EXPECT_EQ(blue(50, 20), c.leftFilled) << c.fraction;
        EXPECT_FALSE(blue(150, 20)) << c.fraction;
        img.save(QStringLiteral(SKARVEL_BINARY_DIR "/tests/screenshots/expert_score_bar_%1.png")
                     .arg(int(c.fraction * 100)));
    }
}

}  // namespace
