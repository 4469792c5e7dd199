// The results browser's view offscreen: catalog and title in both layouts,
// cells of missing media and suspended scans, lazy loading, sorting, the
// two-level opening, Alt on the arrow, double-click, the space bar and the
// bottom bar's buttons.
#include "tests/gui/results/browser/widgets/browser_rig.h"

#include "gui/results/browser/widgets/sk_preview_button.h"
#include "gui/core/store/recovery_environment.h"
#include "gui/core/store/sk_user_defaults.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

using namespace sktest;
using browser_cells::CheckState;

namespace {

// Alpha counts too, which matters for the readiness message's red at 0.6.
bool sameColor(const QColor &a, const QColor &b) { return a.rgba() == b.rgba(); }

}  // namespace

TEST(FileBrowserView, NonExpertShowsTheFirstScanAndNamesItsMedium) {
    BrowserRig rig(false);
    rig.load();
    // isVisibleTo() tells whether the pane would show if the browser were shown, so no window is
    // needed.
    EXPECT_FALSE(rig.browser->scansPane()->isVisibleTo(rig.browser.get()));
    EXPECT_EQ(rig.browser->activeScanItem(), rig.scan1);
    EXPECT_EQ(rig.browser->titleText(), "Photos Disk");
    EXPECT_EQ(rig.browser->titleImageName(), "mediumIcon");
    // Detached: "disconnected" and the drive image.
    rig.readiness({{1, 2, 2}});
    EXPECT_EQ(rig.browser->titleText(), "Photos Disk (disconnected)");
    EXPECT_EQ(rig.browser->titleImageName(), "internalDrive");
}

TEST(FileBrowserView, ExpertShowsTheScansAndTheNewestScan) {
    BrowserRig rig(true);
    rig.load();
    EXPECT_TRUE(rig.browser->scansPane()->isVisibleTo(rig.browser.get()));
    EXPECT_EQ(rig.browser->titleText(), "Scan Results");
    EXPECT_EQ(rig.browser->activeScanItem(), rig.scan2);  // the newest
    EXPECT_EQ(rig.browser->viewItem(), rig.scan2);
    // Two selected rows: no scan shown, no search.
    rig.browser->selectScanRows({0, 1});
    EXPECT_EQ(rig.browser->activeScanItem(), nullptr);
    EXPECT_EQ(rig.files()->rowCount(), 0);
}

TEST(FileBrowserView, SplitViewSizesAreKept) {
    // The sizes are kept in the shared defaults, which outlive a browser. The key is removed
    // before the test, so that an old value cannot make it pass, and again at the end, so that
    // other tests start without it.
    SKUserDefaults::standardUserDefaults()->removeObjectForKey("FileBrowserSplitView");
    {
        BrowserRig rig(true);
        rig.browser->show();
        auto *splitter = rig.browser->findChild<QSplitter *>("splitView");
        ASSERT_TRUE(splitter);
        splitter->setSizes({300, 400});
        // setSizes() does not emit splitterMoved, so the signal is raised by hand, as a drag of
        // the handle would do.
        emit splitter->splitterMoved(300, 1);
    }
    // The first browser is gone by now, so the value read below can no longer come from its
    // widgets.
    BrowserRig again(true);
    const QVariantList saved =
        SKUserDefaults::standardUserDefaults()->objectForKey("FileBrowserSplitView").toList();
    ASSERT_EQ(saved.size(), 2);
    // The exact widths are not compared, because a splitter spreads the requested sizes over the
    // room it has: 300 and 400 act as proportions. Two positive numbers show that neither pane was
    // saved as collapsed.
    EXPECT_EQ(saved[0].toInt() > 0 && saved[1].toInt() > 0, true);
    SKUserDefaults::standardUserDefaults()->removeObjectForKey("FileBrowserSplitView");
}

TEST(FileBrowserView, MissingMediumGreysTheScanRowAndItsFiles) {
    BrowserRig rig(true);
    rig.load({{1, 2, 2}, {2, 2, 1}});
    // The expert layout opens on the newest scan, number 2, whose medium is present. Scan 1 is the
    // one with readiness 2, so it has to be selected first.
    rig.browser->selectScanRows({0});
    rig.settle();
    const auto row = rig.browser->scanCells()->lookFor(rig.browser->scansModel()->index(0));
    EXPECT_EQ(row.subtitle, "Drive/volume unavailable");
    EXPECT_TRUE(sameColor(row.subtitleColor, QColor::fromRgbF(1, 0, 0, 0.6)));
    EXPECT_TRUE(sameColor(row.titleColor, Qt::gray));
    const QModelIndex notes = rig.fileIndex(BrowserRig::k(kNotes), rig.files()->recoverColumn());
    ASSERT_TRUE(notes.isValid());
    // The model itself refuses the item, beside the grey drawing checked below. Both have to
    // agree, or a grey box could still be toggled.
    EXPECT_FALSE(rig.files()->flags(notes) & Qt::ItemIsEnabled);
    const auto look = rig.browser->fileCells()->lookFor(notes);
    EXPECT_FALSE(look.checkEnabled);
    EXPECT_TRUE(sameColor(look.titleColor, Qt::gray));
    // The scan row's tool tip describes its medium.
    EXPECT_EQ(rig.browser->scanCells()->toolTip(*rig.scan1, "Name"),
              "Photos Disk (USB)\nSize: 8 GB\nLocation: External");
}

TEST(FileBrowserView, OneFileSystemOpensTwoLevelsAndTheModelHoldsUp) {
    BrowserRig rig(false);
    // The file system holds a single folder.
    rig.put(BrowserRig::k(1), {record(BrowserRig::k(kFs), BrowserRig::k(1), "Disk", NI_FOLDER, 1)});
    rig.put(BrowserRig::k(kFs),
            {record(BrowserRig::k(kPhotos), BrowserRig::k(kFs), "Photos", NI_FOLDER, 3)});
    // The tester checks the model's signals and indexes from now on and aborts at the first
    // inconsistency. Attached after load() it would miss the insertions that the test is about.
    QAbstractItemModelTester tester(rig.files(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    rig.load();
    const QModelIndex fs = rig.fileIndex(BrowserRig::k(kFs));
    ASSERT_TRUE(fs.isValid());
    EXPECT_TRUE(rig.browser->fileOutline()->isExpanded(fs));
    const QModelIndex photos = rig.fileIndex(BrowserRig::k(kPhotos));
    ASSERT_TRUE(photos.isValid());
    EXPECT_TRUE(rig.browser->fileOutline()->isExpanded(photos));
}

TEST(FileBrowserView, SuspendedScanAndPartlyMarkedFolder) {
    BrowserRig rig(false);
    // Slot 1 has state 4, suspended, with readiness 1. This layout shows the first scan, so the
    // state 2 of slot 2 does not reach the names.
    rig.load({{1, 4, 1}, {2, 2, 1}});
    const QModelIndex notes = rig.fileIndex(BrowserRig::k(kNotes));
    ASSERT_TRUE(notes.isValid());
    EXPECT_EQ(rig.browser->fileCells()->lookFor(notes).title, "notes.txt (suspended)");
    const QModelIndex photos = rig.fileIndex(BrowserRig::k(kPhotos), rig.files()->recoverColumn());
    EXPECT_EQ(photos.data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    // The cell's look is worked out apart from the model's check state, so both are checked:
    // PartiallyChecked there has to be Mixed here.
    EXPECT_EQ(rig.browser->fileCells()->lookFor(photos).check, CheckState::Mixed);
    EXPECT_EQ(rig.fileIndex(BrowserRig::k(9), rig.files()->recoverColumn())
                  .data(Qt::CheckStateRole)
                  .toInt(),
              Qt::Checked);
}

TEST(FileBrowserView, RowBeforeItsRecordIsBlankAndAskedFor) {
    BrowserRig rig(false);
    rig.load();
    const auto notes = rig.item(BrowserRig::k(kNotes));
    // The record goes stale: the row is drawn from nothing and fetched.
    auto stale = CatItem::withKeyref(BrowserRig::k(77), false);
    auto fs = rig.item(BrowserRig::k(kFs));
    std::vector<CatItem::Ptr> kids = fs->loaded_child_list();
    rig.put(BrowserRig::k(kFs), {});
    rig.service.records[BrowserRig::k(77)] = record(BrowserRig::k(77), BrowserRig::k(kFs), "late.txt");
    // This item is in no model. It goes straight to prepareCell() with the browser's own readiness
    // table and icon cache, so the look depends on the missing record alone.
    const auto look = browser_cells::prepareCell(
        *stale, browser_cells::contextFor(*stale, rig.browser->model()->readiness(),
                                          browser_cells::Outline::Files, true),
        &rig.browser->fileCells()->icons());
    EXPECT_EQ(look.check, CheckState::None);
    EXPECT_FALSE(look.hasImage);
    EXPECT_EQ(look.title, "");
    // Drawing a stale row asks the refresher for its record.
    notes->set_needs_refresh(true);
    rig.browser->show();
    // Counted after show(), so that requests caused by showing the browser up to here are not
    // taken for the one caused by drawing.
    const int before = rig.service.sent;
    QImage img(rig.browser->size(), QImage::Format_ARGB32);
    // render() makes the rows paint at once into an image. Painting is the step that notices the
    // stale row.
    rig.browser->render(&img);
    // Waits for a rise in the count and not for a fixed time, since the request need not be sent
    // while the painting is still going on.
    serve_until([&] { return rig.service.sent > before; });
    EXPECT_GT(rig.service.sent, before);
}

TEST(FileBrowserView, ExpandingAnUnloadedFolderWaitsDisabledThenShowsItSorted) {
    BrowserRig rig(false);
    rig.load();
    const QModelIndex photos = rig.fileIndex(BrowserRig::k(kPhotos));
    ASSERT_TRUE(photos.isValid());
    rig.browser->fileOutline()->expand(photos);
    // Asks the model directly, so the loading does not hang on whether a view without a window
    // requests the rows.
    rig.files()->fetchMore(photos);
    // Stops once the request is waiting and before it is answered. Only in this gap can the
    // loading state, the disabled interface and the empty folder be seen; settle() below lets the
    // answer in.
    serve_until([&] { return !rig.service.pending.empty(); });
    EXPECT_EQ(rig.browser->model()->uiState(), BrowserModel::kLoadingChildren);
    EXPECT_FALSE(rig.browser->model()->isUIEnabled());
    EXPECT_EQ(rig.files()->rowCount(photos), 0);
    rig.settle();
    EXPECT_EQ(rig.browser->model()->uiState(), BrowserModel::kIdle);
    EXPECT_EQ(rig.childNames(photos), QStringList({"A.jpg", "b.jpg", "c.jpg"}));
    // A new order reaches the expanded folder.
    rig.browser->fileOutline()->sortByColumn(CatItemTreeModel::NameColumn, Qt::DescendingOrder);
    // The folder is already loaded and open, so sorting has to reorder its existing children and
    // not just the top level.
    EXPECT_EQ(rig.childNames(photos), QStringList({"c.jpg", "b.jpg", "A.jpg"}));
}

TEST(FileBrowserView, AltClickOnTheArrowDoesNotExpand) {
    BrowserRig rig(false);
    rig.load();
    rig.browser->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.browser.get()));
    VXOutlineView *outline = rig.browser->fileOutline();
    const QModelIndex photos = rig.fileIndex(BrowserRig::k(kPhotos));
    ASSERT_TRUE(photos.isValid());
    const QRect r = outline->visualRect(photos);
    // For the tree column visualRect() starts right of the indentation, so the arrow lies half an
    // indentation to the left of it. With an indentation of 20 and a left edge of 40, the click
    // goes to x = 30.
    const QPoint arrow(r.left() - outline->indentation() / 2, r.center().y());
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, Qt::AltModifier, arrow);
    EXPECT_FALSE(outline->isExpanded(photos));
    // Clicks apart, not a double-click.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    // A screen reader keeps the click for the tree.
    rig.screenReader = true;
    // A hand-made event lets the test read the answer of shouldAcceptMouseDown() directly. The
    // same event is asked about twice and only the screen reader flag changes: true leaves the
    // click to the tree, false keeps it away.
    QMouseEvent altPress(QEvent::MouseButtonPress, arrow, outline->viewport()->mapToGlobal(arrow),
                         Qt::LeftButton, Qt::LeftButton, Qt::AltModifier);
    EXPECT_EQ(rig.browser->shouldAcceptMouseDown(outline, &altPress), true);
    rig.screenReader = false;
    EXPECT_EQ(rig.browser->shouldAcceptMouseDown(outline, &altPress), false);
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, Qt::NoModifier, arrow);
    // The plain click at the same point does expand, which also proves that the Alt click above
    // hit the arrow and was not simply a miss.
    EXPECT_TRUE(outline->isExpanded(photos));
}

TEST(FileBrowserView, DoubleClick) {
    BrowserRig rig(false);
    rig.load();
    VXOutlineView *outline = rig.browser->fileOutline();
    const QModelIndex notes = rig.fileIndex(BrowserRig::k(kNotes));
    const QModelIndex photos = rig.fileIndex(BrowserRig::k(kPhotos));
    // Not the selected row: nothing.
    rig.browser->outlineViewDoubleClick(outline, notes);
    EXPECT_TRUE(rig.delegate.calls.isEmpty());
    outline->selectionModel()->select(notes, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
    // The row is selected now, but the double-click lands in the checkbox column, where it must
    // not start a recovery.
    rig.browser->outlineViewDoubleClick(outline, notes.siblingAtColumn(rig.files()->recoverColumn()));
    EXPECT_TRUE(rig.delegate.calls.isEmpty());
    // Forces the recovery environment on. The same double-click that works further down must then
    // reach no delegate call.
    sk_set_recovery_environment_for_testing(1);
    rig.browser->outlineViewDoubleClick(outline, notes);
    EXPECT_TRUE(rig.delegate.calls.isEmpty());
    sk_set_recovery_environment_for_testing(0);
    rig.browser->outlineViewDoubleClick(outline, notes);
    // The list holds this one call, so none of the three earlier double-clicks was carried out
    // late.
    EXPECT_EQ(rig.delegate.calls, QStringList({"recoverFileAndOpen item default"}));
    EXPECT_EQ(rig.delegate.last_recover_open->keyref(), BrowserRig::k(kNotes));
    // A folder opens and closes.
    outline->selectionModel()->select(photos, QItemSelectionModel::ClearAndSelect |
                                                  QItemSelectionModel::Rows);
    rig.browser->outlineViewDoubleClick(outline, photos);
    EXPECT_TRUE(outline->isExpanded(photos));
    rig.browser->outlineViewDoubleClick(outline, photos);
    EXPECT_FALSE(outline->isExpanded(photos));
    // The override is not tied to this test's objects, so it is not left at the 1 or 0 used above.
    sk_set_recovery_environment_for_testing(-1);
}

TEST(FileBrowserView, SpaceBarPreviewsTheSelection) {
    BrowserRig rig(false);
    rig.load();
    VXOutlineView *outline = rig.browser->fileOutline();
    const QModelIndex notes = rig.fileIndex(BrowserRig::k(kNotes));
    const QModelIndex bad = rig.fileIndex(BrowserRig::k(kBad));
    outline->selectionModel()->select(notes, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
    QTest::keyClick(outline, Qt::Key_Space);
    ASSERT_EQ(rig.previews.size(), 1u);
    EXPECT_EQ(rig.previews[0].n, 1);
    EXPECT_EQ(rig.previews[0].catitem->keyref(), BrowserRig::k(kNotes));
    // The second press only closes the window. It adds no entry to previews, which is why the next
    // count is 2 and not 3.
    QTest::keyClick(outline, Qt::Key_Space);  // hides
    EXPECT_FALSE(rig.browser->preview()->previewer()->isVisible());
    // Select without Clear adds the row to notes.txt, so two are selected. The preview then gets
    // the count and a null item, as no single file stands for the selection.
    outline->selectionModel()->select(bad, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(outline, Qt::Key_Space);
    ASSERT_EQ(rig.previews.size(), 2u);
    EXPECT_EQ(rig.previews[1].n, 2);
    EXPECT_EQ(rig.previews[1].catitem, nullptr);
    rig.screenReader = true;
    // The window is hidden first, so that the next press would open a preview if it were allowed,
    // and would not just close the old one. The count staying at 2 shows that with a screen reader
    // the space bar does not preview.
    rig.browser->preview()->previewer()->hidePreviewWindow();
    QTest::keyClick(outline, Qt::Key_Space);
    EXPECT_EQ(rig.previews.size(), 2u);
}

TEST(FileBrowserView, SelectionIsAnnounced) {
    BrowserRig rig(false);
    rig.load();
    std::vector<NodeSelection> seen;
    // The centre is shared by the whole process and the lambda holds a reference to the local
    // vector. The connection therefore has to be cut before seen goes out of scope.
    auto c = QObject::connect(NodeSelectionCenter::shared(), &NodeSelectionCenter::node_selected,
                              [&](const NodeSelection &s) { seen.push_back(s); });
    rig.browser->fileOutline()->selectionModel()->select(
        rig.fileIndex(BrowserRig::k(kNotes)),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QObject::disconnect(c);
    ASSERT_FALSE(seen.empty());
    // One selection may be announced more than once; the last announcement is the one that has to
    // be right.
    EXPECT_EQ(seen.back().n, 1);
    EXPECT_EQ(seen.back().catitem->keyref(), BrowserRig::k(kNotes));
}

TEST(FileBrowserView, CheckboxTogglesTheMarkThroughTheModel) {
    BrowserRig rig(false);
    rig.load();
    const QModelIndex notes = rig.fileIndex(BrowserRig::k(kNotes), rig.files()->recoverColumn());
    EXPECT_TRUE(rig.files()->setData(notes, Qt::Checked, Qt::CheckStateRole));
    // Setting the check state has to reach the backend as a single request. A second one would
    // mean that the click was handled twice.
    ASSERT_EQ(rig.backend.selects.size(), 1u);
    EXPECT_TRUE(rig.backend.selects[0].value);
}

TEST(FileBrowserView, ButtonsOfTheBottomBar) {
    BrowserRig rig(false);
    rig.load();
    QPushButton first("Recover"), second("Other");
    rig.browser->setRecoverButton(&first);
    // The first button given is kept and a later one is ignored, as the next check shows.
    rig.browser->setRecoverButton(&second);
    EXPECT_EQ(rig.browser->recoverButton(), &first);
    EXPECT_FALSE(first.isEnabled());  // nothing marked in the totals yet
    // The two scans are asked one after the other. The first request has to be waiting before it
    // can be answered, and the second is awaited after that answer. The zeros for the second scan
    // do not take away what the first one brought, so the button becomes enabled.
    rig.browser->model()->update_all_scans();
    serve_until([&] { return !rig.backend.treeInfos.empty(); });
    rig.browser->model()->tree_info_complete(treeInfoBytes(2, 0, 10), 0);
    serve_until([&] { return rig.backend.treeInfos.size() >= 2; });
    rig.browser->model()->tree_info_complete(treeInfoBytes(0, 0, 0), 0);
    rig.settle();
    EXPECT_TRUE(first.isEnabled());
    // The button is a local variable, so it is taken out of the browser, whose destructor would
    // delete any child widget it still has.
    first.setParent(nullptr);
    // The preview button reads its title as its name, as a button.
    rig.browser->show();
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(rig.browser->previewButton());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text(QAccessible::Name), "Preview");
    EXPECT_EQ(a->role(), QAccessible::Button);
}

TEST(FileBrowserView, ReportsThatChangeNothing) {
    BrowserRig rig(true);
    rig.load();
    const QString title = rig.browser->titleText();
    const int rows = rig.files()->rowCount();
    rig.browser->callbacks()->dispatch("status:", {});
    rig.browser->callbacks()->dispatch("error:", {sklink::Value("disk error")});
    // Eleven bytes are fewer than one readiness record, which has three fields of at least four
    // bytes. Such a report must be dropped whole: the 1 that load() gave slot 2 is still there at
    // the end.
    rig.browser->callbacks()->dispatch("set_scans_readiness:",
                                       {sklink::Value(sklink::bytes_from(
                                           reinterpret_cast<const uint8_t *>("12345678901"), 11))});
    EXPECT_EQ(rig.browser->titleText(), title);
    EXPECT_EQ(rig.files()->rowCount(), rows);
    EXPECT_EQ(rig.browser->model()->readiness().readiness(2), 1);
}

TEST(FileBrowserView, CatalogStateSurvivesARebuild) {
    BrowserRig rig(true);
    rig.load();
    // Scan 1 and, further down, the other tab are chosen because they differ from what a new
    // browser shows. A rebuild that merely went back to the defaults would fail the checks.
    rig.browser->selectScanRows({0});
    rig.settle();
    const QModelIndex photos = rig.fileIndex(BrowserRig::k(kPhotos));
    rig.browser->fileOutline()->expand(photos);
    rig.files()->fetchMore(photos);
    rig.settle();
    rig.browser->selectTab(false);
    const QVariantMap state = rig.browser->catalogUIState();
    rig.browser->refreshCatalog();
    rig.settle();
    EXPECT_EQ(rig.browser->activeScanItem(), rig.scan1);
    EXPECT_FALSE(rig.browser->onListTab());
    // Asks by item and not with the photos index from above, because a rebuild may leave old
    // indexes invalid.
    EXPECT_TRUE(rig.browser->isExpanded(rig.item(BrowserRig::k(kPhotos))));
    EXPECT_EQ(rig.browser->selectedFileRow(), -1);
}

TEST(FileBrowserView, BusyBrowserIgnoresKeysAndClicksAndTheMenuComesFromItsHook) {
    BrowserRig rig(false);
    rig.load();
    VXOutlineView *outline = rig.browser->fileOutline();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(rig.browser->shouldAcceptKeyDown(outline, &key), true);
    rig.browser->model()->setUIState(BrowserModel::kMarking);
    // The same key event was accepted while the model was idle, so the refusal comes from the
    // marking state alone.
    EXPECT_EQ(rig.browser->shouldAcceptKeyDown(outline, &key), false);
    EXPECT_EQ(rig.browser->shouldAcceptMouseDown(outline, &press), false);
    rig.browser->model()->setUIState(BrowserModel::kIdle);

    // No value means that no provider has been set, which is not the same as a provider that
    // returns a null menu.
    EXPECT_FALSE(rig.browser->menuForEvent(nullptr, outline).has_value());
    QMenu menu;
    int asked = 0;
    rig.browser->setContextMenuProvider([&](SKFileBrowser *b, bool found) {
        asked++;
        EXPECT_EQ(b, rig.browser.get());
        EXPECT_FALSE(found);
        return &menu;
    });
    EXPECT_EQ(rig.browser->menuForEvent(nullptr, outline).value_or(nullptr), &menu);
    EXPECT_EQ(asked, 1);
}

// The menu is about what was right-clicked: an empty area clears the
// selection and has no menu; a row outside the selection becomes the only
// selected row; a row inside a selection of several keeps it.
TEST(FileBrowserView, RightClickChoosesWhatTheMenuIsAbout) {
    BrowserRig rig(false);
    rig.load();
    rig.browser->show();
    VXOutlineView *outline = rig.browser->fileOutline();
    QMenu menu;
    int asked = 0;
    // The comma operator counts the call and then returns the menu, so asked tells how often the
    // provider was really consulted.
    rig.browser->setContextMenuProvider([&](SKFileBrowser *, bool) { return asked++, &menu; });
    const QModelIndex notes = rig.fileIndex(BrowserRig::k(kNotes));
    const QModelIndex bad = rig.fileIndex(BrowserRig::k(kBad));
    ASSERT_TRUE(notes.isValid() && bad.isValid());
    auto rightClick = [&](const QPoint &at) {
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, outline->viewport()->mapToGlobal(at));
        // Folds both ways of having no menu, no value and a null pointer, into nullptr.
        return rig.browser->menuForEvent(&e, outline).value_or(nullptr);
    };
    auto selected = [&] {
        QStringList names;
        for (const CatItem::Ptr &i : rig.browser->selectedFileItems()) names << i->name();
        // Sorted because the order of the selected items is not what is tested here.
        names.sort();
        return names;
    };
    const QPoint onNotes = outline->visualRect(notes).center();
    const QPoint onBad = outline->visualRect(bad).center();
    outline->selectionModel()->select(bad, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(rightClick(onNotes), &menu);
    EXPECT_EQ(selected(), QStringList{"notes.txt"});
    // Adds broken.doc to notes.txt, which the right click above had made the only selected row.
    // The next click lands inside this selection of two and has to leave it whole.
    outline->selectionModel()->select(bad, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(rightClick(onBad), &menu);
    EXPECT_EQ(selected(), (QStringList{"broken.doc", "notes.txt"}));
    // Two pixels above the lower edge is empty only as long as the rows do not fill the view. The
    // ASSERT stops the test if they ever do.
    const QPoint below(5, outline->viewport()->height() - 2);
    ASSERT_FALSE(outline->indexAt(below).isValid());
    EXPECT_EQ(rightClick(below), nullptr);
    EXPECT_TRUE(selected().isEmpty());
    // Three right clicks but two calls: on the empty area the provider is not even asked.
    EXPECT_EQ(asked, 2);
}
