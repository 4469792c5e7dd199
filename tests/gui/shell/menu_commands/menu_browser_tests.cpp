// The menu over a real results browser: what it reads of the browser's
// selection and the commands that act on it, with the scripted fake backend
// answering the scan's medium.
#include "gui/shell/app/menu_table.h"
#include "gui/shell/menu_commands/widgets/sk_menu_commands_controller.h"
#include "tests/gui/core/backend/backend_fixture.h"
#include "tests/gui/results/browser/widgets/browser_rig.h"
#include "tests/gui/results/expert/fake_expert_engine.h"
#include "gui/results/expert/widgets/node_inspector.h"
#include "gui/results/scanfiles/widgets/choose_media_controller.h"
#include "gui/results/scanfiles/scan_file_backend.h"
#include "ui_ChooseMediaView.h"

#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include <cstring>

namespace {

using sktest::BrowserRig;

// Two files of file system 1 in scan 1, beside the rig's files, which carry
// no file-system index.
constexpr int64_t kFs1 = int64_t(1) << 40;
const int64_t kF1 = BrowserRig::k(40) | kFs1, kF2 = BrowserRig::k(41) | kFs1;

class MenuBrowser : public sktest::FakeBackendTest {
  protected:
    void SetUp() override {
        backend_ = started();
        auto &kids = rig_.service.children[BrowserRig::k(sktest::kFs)];
        for (int64_t k : {kF1, kF2}) {
            NodeInfo ni = sktest::record(k, BrowserRig::k(sktest::kFs), k == kF1 ? "f1.jpg" : "f2.jpg");
            if (k == kF1) ni.rsize = 286;  // only f1.jpg has a resource fork
            kids.push_back(ni);
            rig_.service.records[k] = ni;
        }
        rig_.load();
    }
    void TearDown() override {
        controller_.reset();
        if (backend_) backend_->quit(0);
        backend_.reset();
        sktest::FakeBackendTest::TearDown();
    }
    SKMenuCommandsController &controller() {
        if (controller_) return *controller_;
        SKMenuCommandsController::Host h;
        h.backend = [this] { return backend_.get(); };
        h.browser = [this] { return browserGone_ ? nullptr : rig_.browser.get(); };
        h.openFileBlockWindow = [this](const QString &name, int32_t id, int64_t k, int fork) {
            calls_ << QString("block %1 %2 %3 %4").arg(name).arg(id).arg(k).arg(fork);
        };
        h.openAllocationDialog = [this](int64_t k) { calls_ << QString("allocation %1").arg(k); };
        if (!realChooser_)
            h.chooseMediaForScan = [this](int64_t k) -> std::optional<int32_t> {
                calls_ << QString("choose %1").arg(k);
                return chosen_;
            };
        h.mainWindow = [this] { return &window_; };
        controller_ = std::make_unique<SKMenuCommandsController>(std::move(h));
        return *controller_;
    }
    void select(const QList<int64_t> &keyrefs) {
        QItemSelectionModel *m = rig_.browser->fileOutline()->selectionModel();
        m->clearSelection();
        for (int64_t k : keyrefs) m->select(rig_.fileIndex(k), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    SKMenuState state() {
        SKMenuState s;
        s.appReady = true;
        s.step = 10;
        controller().fillBrowserState(&s);
        return s;
    }

    BrowserRig rig_{false};
    std::unique_ptr<Backend> backend_;
    std::unique_ptr<SKMenuCommandsController> controller_;
    bool browserGone_ = false, realChooser_ = false;
    QMainWindow window_;
    std::optional<int32_t> chosen_;
    QStringList calls_;
};

}  // namespace

// Each selection against the items that depend on it.
TEST_F(MenuBrowser, SelectionEnablesItsItems) {
    const int64_t notes = BrowserRig::k(sktest::kNotes), photos = BrowserRig::k(sktest::kPhotos);
    const uint64_t fs = uint64_t(BrowserRig::k(0)) | uint64_t(kFs1);
    const struct {
        QList<int64_t> selected;
        uint64_t fsKeyref;
        bool mark, unmarkAll, forks, rsrc, layout;
    } cases[] = {
        {{}, 0, false, true, false, false, false},
        {{notes}, 0, true, true, true, false, false},
        {{photos}, 0, true, true, false, false, false},
        {{kF1}, fs, true, true, true, true, true},
        {{kF2}, fs, true, true, true, false, true},
        {{kF1, kF2}, fs, true, true, false, false, true},
        {{kF1, notes}, 0, true, true, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.selected.size());
        select(c.selected);
        const SKMenuState s = state();
        EXPECT_TRUE(s.browserExists);
        EXPECT_TRUE(s.activeScanItem);
        EXPECT_EQ(s.selectedBrowserItems, c.selected.size());
        EXPECT_EQ(s.fsKeyref, c.fsKeyref);
        for (int t : {2080, 2090}) EXPECT_EQ(sk_validate_menu_item(t, s), c.mark) << t;
        EXPECT_EQ(sk_validate_menu_item(2091, s), c.unmarkAll);
        EXPECT_EQ(sk_validate_menu_item(3010, s), c.forks);
        EXPECT_EQ(sk_validate_menu_item(3020, s), c.rsrc);
        EXPECT_EQ(sk_validate_menu_item(4010, s), c.layout);
        EXPECT_TRUE(sk_validate_menu_item(2100, s));
        EXPECT_TRUE(sk_validate_menu_item(4012, s));
    }
    // Without a browser its items stay off.
    browserGone_ = true;
    const SKMenuState none = state();
    EXPECT_FALSE(none.browserExists);
    for (int t : {2080, 2091, 2100, 3010, 4010, 4012}) EXPECT_FALSE(sk_validate_menu_item(t, none)) << t;
}

// A scan the backend offers no medium for (a live one: its medium was never
// saved with it) cannot be given another.
TEST_F(MenuBrowser, ChooseMediumNeedsMediaOffered) {
    EXPECT_TRUE(state().scanHasMediaChoices);
    EXPECT_TRUE(sk_validate_menu_item(4012, state()));
    backend_->quit(0);
    backend_ = started("no_media_choices");
    const SKMenuState s = state();
    EXPECT_TRUE(s.activeScanItem);
    EXPECT_FALSE(s.scanHasMediaChoices);
    EXPECT_FALSE(sk_validate_menu_item(4012, s));
}

// The inspector shows the browser's selection when no hook names one.
TEST_F(MenuBrowser, NodeInspectorShowsTheSelectedItem) {
    sktest::FakeExpertEngine engine;
    NodeInfo f1 = rig_.service.records[kF1];
    engine.node_infos[kF1] = QByteArray(reinterpret_cast<const char *>(&f1), sizeof f1);
    ExpertEngine::setShared(&engine);
    select({kF1});
    controller().show_node_inspector_action();
    ASSERT_NE(controller().nodeInspector(), nullptr);
    EXPECT_EQ(controller().nodeInspector()->model().valueFor("Name"), "f1.jpg");
    controller().nodeInspector()->close();
    controller_.reset();
    ExpertEngine::setShared(nullptr);
}

// Marking, block windows of files, the allocation layout, the node
// inspector's item and the scan's medium act on the browser's selection.
TEST_F(MenuBrowser, CommandsActOnTheSelection) {
    const int64_t notes = BrowserRig::k(sktest::kNotes), photos = BrowserRig::k(sktest::kPhotos);
    select({notes, photos});
    controller().markItemsAction(true);
    ASSERT_EQ(rig_.backend.selects.size(), 1u);
    EXPECT_TRUE(rig_.backend.selects[0].value);
    // Folders get no block window, files without a resource fork none of it.
    controller().newForkWindowMenuAction(1);
    controller().allocationBlockLayoutMenuAction();
    EXPECT_TRUE(calls_.isEmpty()) << calls_.join('\n').toStdString();
    select({kF1, kF2});
    controller().newForkWindowMenuAction(1);
    EXPECT_EQ(calls_, QStringList{QString("block f1.jpg 0 %1 1").arg(kF1)});
    calls_.clear();
    calls_.clear();
    select({kF1, kF2});
    controller().newForkWindowMenuAction(0);
    controller().allocationBlockLayoutMenuAction();
    EXPECT_EQ(calls_, (QStringList{QString("block f1.jpg 0 %1 0").arg(kF1), QString("block f2.jpg 0 %1 0").arg(kF2),
                                   QString("allocation %1").arg(BrowserRig::k(0) | kFs1)}));
    // What the node inspector is given.
    select({kF1});
    ASSERT_EQ(controller().selectedItems().size(), 1);
    EXPECT_EQ(controller().selectedItems().first()->keyref(), kF1);
    calls_.clear();
    // The scan's medium: cancelled sends nothing; a choice goes to the backend.
    controller().choose_media_for_scan_action();
    chosen_ = 7;
    controller().choose_media_for_scan_action();
    const QString scan = QString::number(BrowserRig::k(1));
    EXPECT_EQ(calls_, (QStringList{"choose " + scan, "choose " + scan}));
    EXPECT_TRUE(recorded().contains("set_media 7 " + scan)) << recorded().join('\n').toStdString();
    EXPECT_EQ(recorded().filter("set_media").size(), 1);
}

// Unmarking everything reads every scan's totals again once the backend
// has answered.
TEST_F(MenuBrowser, UnmarkAllRefreshesTheBrowser) {
    const size_t before = rig_.backend.treeInfos.size();
    controller().commands()->unmark_all_files();
    EXPECT_TRUE(recorded().contains("node_select_all 0"));
    sktest::serve_for(20);
    EXPECT_GT(rig_.backend.treeInfos.size(), before);
}

// Recover hands the selection to the application delegate.
TEST_F(MenuBrowser, RecoverGoesToTheDelegate) {
    select({BrowserRig::k(sktest::kNotes)});
    controller().recoverFilesAction();
    ASSERT_FALSE(rig_.delegate.calls.filter("recoverKeyNums").isEmpty()) << rig_.delegate.calls.join('\n').toStdString();
    EXPECT_TRUE(rig_.delegate.calls.filter("recoverKeyNums").first().contains(
        QString::number(BrowserRig::k(sktest::kNotes))));
}

namespace {

// The media the dialog offers for a scan.
struct OfferingBackend : ScanFileBackend {
    QList<int64_t> asked;
    void saveScanFile(const QString &, const QByteArray &, Completion done) override { done(-6); }
    void loadScansFromFile(const QString &, const QByteArray &, Completion done) override { done(-6); }
    int32_t deleteScan(int64_t) override { return -6; }
    QByteArray mediaChoices(int64_t keyref, bool) override {
        asked << keyref;
        MediaChoice c;
        memset(&c, 0, sizeof c);
        c.info.media_id = 6;
        snprintf(c.info.name, sizeof c.info.name, "Disk B");
        return QByteArray(reinterpret_cast<const char *>(&c), sizeof c);
    }
    int32_t setMedia(int32_t, int64_t) override { return -6; }
};

}  // namespace

// The real dialog asks for the active scan's media; OK with one chosen
// binds it through the backend, Cancel sends nothing.
TEST_F(MenuBrowser, TheChooseMediaDialogBindsTheChoiceToTheActiveScan) {
    OfferingBackend offers;
    ScanFileBackend::install(&offers);
    realChooser_ = true;
    window_.setCentralWidget(new QWidget);
    window_.resize(800, 500);
    window_.show();
    for (bool ok : {false, true}) {
        QTimer::singleShot(50, [&] {
            auto *d = window_.findChild<QTableView *>("chooseMediaTableView");
            ASSERT_NE(d, nullptr);
            d->selectionModel()->select(d->model()->index(0, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            for (QPushButton *b : window_.findChildren<QPushButton *>())
                if (b->isVisible() && b->text() == (ok ? "OK" : "Cancel")) {
                    b->click();
                    return;
                }
            ADD_FAILURE() << "no button";
        });
        controller().choose_media_for_scan_action();
    }
    ScanFileBackend::install(nullptr);
    const QString scan = QString::number(BrowserRig::k(1));
    EXPECT_EQ(offers.asked, (QList<int64_t>{BrowserRig::k(1), BrowserRig::k(1)}));
    EXPECT_EQ(recorded().filter("set_media"), QStringList{"set_media 6 " + scan});
}
