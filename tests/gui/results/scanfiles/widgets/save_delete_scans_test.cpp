// Manage Scans over a scripted backend and a workspace of three scans:
// saving in table order, Done beeping while a save runs, the delete
// confirmation and its suppression, and resuming one suspended scan.
#include "gui/results/progress/widgets/sk_progress_hud.h"
#include "gui/results/scanfiles/widgets/save_delete_scans.h"
#include "gui/core/store/recovery_environment.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/settings/workspace/sk_workspace.h"
#include "ui_ManageScans.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstring>

namespace {

// Runs the Manage Scans view against two fakes: one hands the workspace raw ScanInfo records, the
// other logs save and delete calls and keeps the completion until a test calls it. The fixture
// loads three scans and routes the view's hooks into lists, so that no dialog opens and a test can
// compare what was proposed, asked, reported and closed. A save therefore runs from save_action()
// until the test takes be.pending and calls it.
QByteArray scanRecords(std::initializer_list<std::tuple<int64_t, int32_t, const char *>> list) {
    QByteArray out;
    int i = 0;
    for (const auto &[keyref, state, media] : list) {
        ScanInfo r;
        memset(&r, 0, sizeof r);
        r.slot = ++i;
        r.serial = i;
        r.keyref = keyref;
        r.state = state;
        // The first record gets 1699999999 and the second 1699999998, so the newest scan comes
        // first.
        r.stop_time = 1700000000 - i;  // table order is the order given
        snprintf(r.media_name, sizeof r.media_name, "%s", media);
        // Records lie back to back without a header, so the length is a multiple of
        // sizeof(ScanInfo).
        out.append(reinterpret_cast<const char *>(&r), sizeof r);
    }
    return out;
}

class CannedWorkspaceBackend : public SKWorkspaceBackend {
  public:
    // Must be filled before SKWorkspace::updateScans() is called, since scansInfo() returns
    // whatever it holds at that moment.
    QByteArray answer;
    int32_t setWorkspaceLocation(const QString &) override { return 0; }
    QByteArray scansInfo() override { return answer; }
    QString logFileName(int64_t) override { return {}; }
};

class ScriptedBackend : public ScanFileBackend {
  public:
    QList<QByteArray> saved;
    // Holds one completion only: a second request before the first is completed replaces it.
    Completion pending;
    QList<int64_t> deleted;
    void saveScanFile(const QString &, const QByteArray &k, Completion done) override {
        saved.append(k);
        pending = std::move(done);
    }
    void loadScansFromFile(const QString &, const QByteArray &, Completion done) override {
        pending = std::move(done);
    }
    int32_t deleteScan(int64_t k) override {
        deleted.append(k);
        // Keyref 20 fails, but is logged first, so a test can see both the error and that the
        // deletion went on.
        return k == 20 ? -12 : 0;
    }
    QByteArray mediaChoices(int64_t, bool) override { return {}; }
    int32_t setMedia(int32_t, int64_t) override { return 0; }
};

// Reads keyrefs of 8 bytes in the machine's byte order. A tail shorter than 8 bytes is dropped: 24
// bytes give three keyrefs, 20 give two. The memcpy avoids reading an int64_t from an address that
// may not be aligned for it.
QList<int64_t> keyrefsOf(const QByteArray &b) {
    QList<int64_t> out;
    for (qsizetype at = 0; at + 8 <= b.size(); at += 8) {
        int64_t k;
        memcpy(&k, b.constData() + at, 8);
        out.append(k);
    }
    return out;
}

class ManageScans : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        const QString root = QDir(tmp.path()).canonicalPath();
        // Set before the defaults and the workspace are made, so that paths derived from these
        // variables fall inside the temporary folder.
        qputenv("HOME", QFile::encodeName(root + "/home"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
        SKUserDefaults::Setup store;
        store.systemFile = root + "/Skarvel.conf";
        SKUserDefaults::installStandardUserDefaults(store);
        sk_set_recovery_environment_for_testing(0);
        // Rows 0, 1 and 2 have the states completed (2), suspended (4) and cancelled (3). Row 1
        // has no medium name, which the test of the proposed file name relies on.
        wsBackend.answer = scanRecords({{10, 2, "Disk A"}, {20, 4, ""}, {30, 3, "Disk C"}});
        ws = std::make_unique<SKWorkspace>(&wsBackend);
        ws->updateScans();
        // The view gets only the save and delete backend, yet shows the workspace's location and
        // scans, so ws is made and loaded first. TearDown() releases the two in reverse order.
        view = std::make_unique<SaveDeleteScans>(&be);
        SaveDeleteScans::Hooks h;
        h.savePath = [this](const QString &proposed) {
            proposals << proposed;
            return QString("/f/out.skscan");
        };
        // Plays a user who confirms every time; checkSuppress stands for the tick in the "do not
        // ask again" box.
        h.confirmDelete = [this](int count, bool *suppress) {
            asked << count;
            *suppress = checkSuppress;
            return true;
        };
        h.showErrors = [this](const QStringList &e) { errors += e; };
        // The number tells how the view ended: 0 for Done, 1 for Cancel and 5 for Resume.
        h.close = [this](qint64 b) { closed << b; };
        view->setHooks(h);
    }
    void TearDown() override {
        view.reset();
        ws.reset();
        sk_set_recovery_environment_for_testing(-1);
    }
    void select(std::initializer_list<int> rows) {
        QItemSelectionModel *sel = view->ui()->table_view->selectionModel();
        sel->clearSelection();
        for (int r : rows)
            sel->select(view->ui()->table_view->model()->index(r, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QTemporaryDir tmp;
    CannedWorkspaceBackend wsBackend;
    ScriptedBackend be;
    std::unique_ptr<SKWorkspace> ws;
    std::unique_ptr<SaveDeleteScans> view;
    QStringList proposals, errors;
    QList<int> asked;
    QList<qint64> closed;
    bool checkSuppress = false;
};

}  // namespace

TEST_F(ManageScans, SavesInTableOrderAndDoneBeepsWhileItRuns) {
    ASSERT_EQ(view->ui()->table_view->model()->rowCount(), 3);
    EXPECT_TRUE(view->ui()->workspace_text->text().contains(ws->location()));
    QSignalSpy beeps(view.get(), &SaveDeleteScans::beep);
    // Selected out of order, so that the keyrefs 10, 20, 30 below prove that table order wins.
    select({2, 0, 1});
    view->save_action();
    ASSERT_EQ(be.saved.size(), 1);
    // Three keyrefs of 8 bytes each.
    EXPECT_EQ(be.saved[0].size(), 24);
    EXPECT_EQ(keyrefsOf(be.saved[0]), (QList<int64_t>{10, 20, 30}));
    EXPECT_EQ(proposals, QStringList{"ScanFile"});
    EXPECT_FALSE(view->ui()->done_button->isEnabled());
    EXPECT_TRUE(SKProgressHUD::isVisible());
    // Called directly because the button is disabled and a click would do nothing. The action has
    // to refuse by itself while the save runs.
    view->done_action();
    EXPECT_EQ(beeps.size(), 1);
    EXPECT_TRUE(closed.isEmpty());
    // Empties pending before the call, so the completion cannot run twice and a new one stored
    // during the call would survive. Status 0 reports success.
    std::exchange(be.pending, nullptr)(0);
    EXPECT_FALSE(SKProgressHUD::isVisible());
    EXPECT_TRUE(view->ui()->done_button->isEnabled());
    view->done_action();
    EXPECT_EQ(closed, QList<qint64>{0});

    // One scan: its medium's name, or "ScanFile" when that is empty.
    for (int row : {0, 1}) {
        select({row});
        view->save_action();
        // Completes the save, so that the next round starts with none running.
        std::exchange(be.pending, nullptr)(0);
    }
    EXPECT_EQ(proposals, (QStringList{"ScanFile", "Disk A", "ScanFile"}));
}

TEST_F(ManageScans, DeleteAsksUnlessSuppressedAndGoesOnAfterErrors) {
    select({0, 1});
    EXPECT_EQ(view->deleteMenuItem()->text(), "Delete…");
    // Set before delete_action(), because the confirmation hook reads it during that call.
    checkSuppress = true;
    view->delete_action();
    EXPECT_EQ(asked, QList<int>{2});
    EXPECT_EQ(be.deleted, (QList<int64_t>{10, 20}));
    EXPECT_EQ(errors, QStringList{"An error occurred while trying to delete the scan (-12)."});
    EXPECT_TRUE(SKUserDefaults::standardUserDefaults()->boolForKey("SKSuppressDeleteScansAlert"));
    // The dots announce a question, so they go once the question is suppressed.
    EXPECT_EQ(view->deleteMenuItem()->text(), "Delete");

    // Row 2 is still keyref 30, because the workspace backend's answer has not changed.
    select({2});
    view->delete_action();
    EXPECT_EQ(asked, QList<int>{2});  // not asked again
    EXPECT_EQ(be.deleted, (QList<int64_t>{10, 20, 30}));
}

TEST_F(ManageScans, ResumeOnlyForExactlyOneSuspendedScan) {
    view->setCanResumeScans(true);
    struct Case {
        std::initializer_list<int> rows;
        bool enabled;
    };
    // Row 1 is the suspended scan. In {1, 2} it is selected too, but together with another, so
    // Resume stays off.
    const Case cases[] = {{{1}, true}, {{0}, false}, {{1, 2}, false}, {{}, false}};
    for (const Case &c : cases) {
        select(c.rows);
        EXPECT_EQ(view->ui()->resume_button->isEnabled(), c.enabled);
    }
    // The last case left nothing selected, so the row has to be selected again before resuming.
    select({1});
    view->resume_action();
    EXPECT_EQ(closed, QList<qint64>{5});
    ASSERT_TRUE(view->resume_scan_info());
    EXPECT_EQ(view->resume_scan_info()->keyref(), 20);

    view->setCanResumeScans(false);
    // The same row that enabled the button above no longer does once resuming is not allowed.
    select({1});
    EXPECT_FALSE(view->ui()->resume_button->isEnabled());
}

TEST_F(ManageScans, QuittingDeletesCompletedAndCancelledScansOnly) {
    view->deleteAllCompletedOrAbortedScans();
    // Keyref 20 is suspended and is kept, so that it can still be resumed later.
    EXPECT_EQ(be.deleted, (QList<int64_t>{10, 30}));
    view->setCancelButtonTitle("Cancel");
    // isHidden() reads the widget's own flag. isVisible() would be false here in any case, since
    // the view is never shown.
    EXPECT_FALSE(view->ui()->cancel_button->isHidden());
    view->cancel_action();
    EXPECT_TRUE(view->cancelled());
    EXPECT_EQ(closed, QList<qint64>{1});
}
