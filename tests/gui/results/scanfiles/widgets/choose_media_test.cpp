// The choose-medium dialog over a scripted backend: the offered media, the
// kept choice across show-all, OK only with a selection, one refresh after
// closing, and the choice sent for the scan.
#include "gui/results/scanfiles/widgets/choose_media_controller.h"
#include "ui_ChooseMediaView.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <cstring>

namespace {

// The report is the text the dialog shows in msg_field once this medium is selected.
MediaChoice choice(int32_t id, const char *name, int32_t current, const char *report) {
    MediaChoice c;
    memset(&c, 0, sizeof c);
    c.info.media_id = id;
    snprintf(c.info.name, sizeof c.info.name, "%s", name);
    c.current = current;
    snprintf(c.report, sizeof c.report, "%s", report);
    return c;
}

// Holds two prepared answers, one for each setting of show-all. The asked list records which was
// requested and in what order, and setCalls records the pairs of medium id and keyref sent.
class ScriptedBackend : public ScanFileBackend {
  public:
    QByteArray some, all;
    QList<std::pair<int32_t, int64_t>> setCalls;
    QList<bool> asked;
    // Save and load play no part in these tests; they complete at once with -6 and never leave a
    // caller waiting.
    void saveScanFile(const QString &, const QByteArray &, Completion done) override { done(-6); }
    void loadScansFromFile(const QString &, const QByteArray &, Completion done) override { done(-6); }
    int32_t deleteScan(int64_t) override { return -6; }
    QByteArray mediaChoices(int64_t, bool showAll) override {
        asked.append(showAll);
        return showAll ? all : some;
    }
    int32_t setMedia(int32_t id, int64_t k) override {
        setCalls.append({id, k});
        return 0;
    }
};

QByteArray bytesOf(std::initializer_list<MediaChoice> list) {
    QByteArray out;
    for (const MediaChoice &c : list) out.append(reinterpret_cast<const char *>(&c), sizeof c);
    return out;
}

// The button numbers matter beyond their titles: 0 and 1 are also what runModalForWindow returns.
// Keyref 77 must come back in setCalls.
void setUp(SKChooseMediaController &d) {
    d.setTitle("Choose Drive or Volume");
    d.setDescription("Choose a drive or volume to be used with this scan.");
    d.setTitleForButton("OK", 0);
    d.setTitleForButton("Cancel", 1);
    d.setDefaultButton(0);
    d.set_scan_keyref(77);
}

// The parent window for the modal dialog. Events are processed once so that its showing is handled
// before the dialog opens on it.
struct Window {
    QMainWindow window;
    Window() {
        window.setCentralWidget(new QWidget);
        window.resize(800, 500);
        window.show();
        QApplication::processEvents();
    }
};

}  // namespace

TEST(ChooseMedia, ListsMarksCurrentKeepsTheChoiceAndSendsIt) {
    ScriptedBackend be;
    be.some = bytesOf({choice(4, "Disk A", 0, "Partial match."), choice(6, "Disk B", 1, "Good match.")});
    be.all = bytesOf({choice(2, "Other", 0, "No match."), choice(6, "Disk B", 1, "Good match."),
                      choice(4, "Disk A", 0, "Partial match.")});
    SKChooseMediaController d(&be);
    setUp(d);
    QSignalSpy refresh(&d, &SKChooseMediaController::SKRefreshPreviewNotification);
    // Watches the model for the whole test, so a rebuild that changes rows without the proper
    // model signals aborts at once.
    QAbstractItemModelTester tester(d.ui()->chooseMediaTableView->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    Window w;
    // Set on the last step before the click, so a callback that stopped early cannot pass
    // unnoticed.
    bool checked = false;
    // runModalForWindow blocks, so the checks are queued first and run inside its event loop.
    QTimer::singleShot(0, [&] {
        QAbstractItemModel *m = d.ui()->chooseMediaTableView->model();
        ASSERT_EQ(m->rowCount(), 2);
        EXPECT_EQ(m->data(m->index(0, 0)).toString(), "Disk A");
        EXPECT_EQ(m->data(m->index(1, 0)).toString(), "Disk B (current)");
        // Disk B is marked as current, but that is no selection, so OK stays disabled until a row
        // is picked.
        EXPECT_FALSE(d.nsbutton(0)->isEnabled());
        d.ui()->chooseMediaTableView->selectionModel()->select(
            m->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        EXPECT_TRUE(d.nsbutton(0)->isEnabled());
        EXPECT_EQ(d.ui()->msg_field->text(), "Good match.");
        // Checking the box fetches the longer list. The model is rebuilt under the selection, yet
        // medium 6 must stay chosen and OK enabled.
        d.ui()->showAllButton->setChecked(true);
        EXPECT_EQ(m->rowCount(), 3);
        ASSERT_NE(d.choice(), nullptr);
        EXPECT_EQ(d.choice()->mediaID, 6);
        EXPECT_TRUE(d.nsbutton(0)->isEnabled());
        checked = true;
        d.nsbutton(0)->click();
    });
    EXPECT_EQ(d.runModalForWindow(&w.window), 0);
    EXPECT_TRUE(checked);
    // One fetch on opening and one for show-all; selecting a row asks for nothing.
    EXPECT_EQ(be.asked, (QList<bool>{false, true}));
    EXPECT_EQ(refresh.size(), 1);
    // Clicking OK has only closed the dialog; the medium is sent by this separate call, from the
    // choice that outlives the closing.
    ASSERT_TRUE(d.sendChoice());
    EXPECT_EQ(be.setCalls, (QList<std::pair<int32_t, int64_t>>{{6, 77}}));
}

TEST(ChooseMedia, NothingOfferedShowsTheMessageAndCancelSendsNothing) {
    ScriptedBackend be;
    // One byte short of a record, so the answer is not empty but still holds no medium.
    be.some = bytesOf({choice(4, "Disk A", 0, "x")}).left(3575);
    SKChooseMediaController d(&be);
    setUp(d);
    QSignalSpy refresh(&d, &SKChooseMediaController::SKRefreshPreviewNotification);
    Window w;
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(d.ui()->chooseMediaTableView->model()->rowCount(), 0);
        EXPECT_EQ(d.ui()->msg_field->text(), MediaChoiceList::nothingOfferedMessage());
        EXPECT_FALSE(d.nsbutton(0)->isEnabled());
        d.nsbutton(1)->click();
    });
    EXPECT_EQ(d.runModalForWindow(&w.window), 1);
    // The refresh goes out after Cancel as well as after OK.
    EXPECT_EQ(refresh.size(), 1);
    EXPECT_EQ(d.choice(), nullptr);
    // Without a choice it returns false and never reaches setMedia.
    EXPECT_FALSE(d.sendChoice());
    EXPECT_TRUE(be.setCalls.isEmpty());
}
