// The results step over the real SKBackend after a Deep Scan of a medium
// holding three JPEGs: the browser loads the scan in both layouts, the
// JPEGs carry the theme's image icon, a double-click on one recovers and
// opens it by its keyref, and a detached image reads "disconnected".
#include "gui/results/browser/backend_browser_service.h"
#include "gui/results/browser/widgets/sk_file_browser.h"
#include "gui/results/tree/backend_node_info_service.h"
#include "gui/core/store/recovery_environment.h"
#include "gui/settings/workspace/scans_table_model.h"
#include "tests/gui/results/browser/live/live_scan.h"
#include "tests/support/partition_tools.h"
#include "tests/support/recording_app_delegate.h"
#include "tests/support/window_shots.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>


using namespace sktest::browser_live;

namespace {

// Copies the bytes, so the result stays valid after the value is gone. The tests print it as hex
// when a readiness check fails.
QByteArray bytesOf(const sklink::Value &v) {
    const sklink::Bytes &b = v.as_bytes();
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
}

sklink::Value bytesValue(const QByteArray &b) {
    return sklink::Value(
        sklink::bytes_from(reinterpret_cast<const uint8_t *>(b.constData()), size_t(b.size())));
}

// Every folder of the outline expanded and loaded.
void expandEverything(SKFileBrowser &browser, NodeInfoRequests &requests) {
    // Works in rounds like a breadth of repeated walks: each one starts at the invisible root,
    // expands and fetches what it can reach, then waits for the answers. Folders that arrive with
    // those answers are reached in the next round, and 40 rounds are the limit.
    BrowserFileModel *m = browser.fileModel();
    for (int round = 0; round < 40; round++) {
        bool more = false;
        std::vector<QModelIndex> todo{QModelIndex()};
        while (!todo.empty()) {
            const QModelIndex p = todo.back();
            todo.pop_back();
            // The root index is invalid and has no row of its own, so it is fetched but not
            // expanded.
            if (p.isValid() && !browser.fileOutline()->isExpanded(p)) browser.fileOutline()->expand(p);
            if (m->canFetchMore(p)) m->fetchMore(p), more = true;
            for (int r = 0; r < m->rowCount(p); r++) {
                const QModelIndex i = m->index(r, 0, p);
                if (m->itemForIndex(i)->is_dir()) todo.push_back(i);
            }
        }
        // A round that fetched nothing while no request was open has seen the complete tree.
        if (!more && !requests.busy()) return;
        until([&] { return !requests.busy(); }, 30);
    }
}

// The paths in the settings lie inside dir, so the directory has to outlive the backend started
// with them. The home folder is created here, before any backend is started with it.
BackendSettings settingsFor(const QTemporaryDir &dir, const std::string &root) {
    BackendSettings s;
    s.path = QString::fromStdString(sktest::backend_program());
    s.uiName = QString("sktest.browserwin.%1").arg(getpid());
    QDir(dir.path()).mkpath("home");
    s.userHome = dir.path() + "/home";
    s.workspaceName = "WS";
    s.workspace = QString::fromStdString(root);
    s.arguments = {"Skarvel"};
    return s;
}

}  // namespace

// One scan serves both layouts: the simple pass checks the double-click, the expert pass checks
// the detached image. The order matters, because detaching makes the medium unavailable and
// nothing attaches it again afterwards.
TEST(BrowserLiveWindows, DeepScanShownInBothLayoutsAndDetached) {
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    if (!sktest::have_tool("/usr/bin/cjpeg") || !sktest::have_tool("/usr/bin/python3"))
        GTEST_SKIP() << "needs cjpeg and python3";
    QTemporaryDir dir;
    const std::string root = QDir(dir.path()).canonicalPath().toStdString();
    std::string image;
    std::vector<std::pair<int64_t, std::string>> wanted;
    ASSERT_TRUE(build_jpeg_medium(root, &image, &wanted));

    Backend b(settingsFor(dir, root));
    Seen ui;
    auto ui_receiver = receiver(&ui, &b);
    ASSERT_TRUE(b.start(false, ui_receiver));
    // Gives 0 when any step fails, from adding the image to a scan that ends with a status other
    // than 0, so one check covers them all.
    const int32_t mediaID = deep_scan_image(b, image);
    ASSERT_GT(mediaID, 0);

    sktest::RecordingAppDelegate delegate;
    // The shared delegate is a pointer to this local object. It is cleared again below, before the
    // object goes out of scope.
    SKAppDelegate::setShared(&delegate);
    {
        BackendNodeInfoService service(&b, [&] { return !b.pending(); });
        NodeInfoRequests requests(&service);
        CatItemRefresher refresher(&requests);
        CatItemChildrenLoader loader(&requests);
        CatItem::Ptr catalog = CatItem::make();
        // Asks the backend for its list of scans as children of an empty catalog item. The answer
        // comes through the event loop, and a single child is expected because one scan was run in
        // this fresh workspace.
        loader.loadChildrenForItem(catalog, CatItemChildrenLoader::kScansKeyref);
        ASSERT_TRUE(until([&] { return !loader.isLoadingChildrenForItem(catalog.get()); }, 30));
        ASSERT_EQ(catalog->loaded_child_list().size(), 1u);
        const CatItem::Ptr scanItem = catalog->loaded_child_list()[0];
        // Stands in for the workspace's record of the scan. Slot and keyref come from the
        // backend's own item, and type 3 is the value deep_scan_image passes to start_scan.
        ScanInfo si{};
        si.slot = scanItem->scan_slot();
        si.keyref = scanItem->keyref();
        si.state = 2;
        si.type = 3;
        si.media_id = mediaID;
        // The record was zeroed and the copy stops one byte early, so the name is terminated even
        // if it fills the field.
        strncpy(si.media_name, "medium.img", sizeof si.media_name - 1);
        const ScanList scans{std::make_shared<Scan>(&si)};

        // The loader, refresher and catalog are shared by both passes, while the browser and its
        // command service are new in each. Folders loaded in the first pass may therefore be
        // loaded already in the second.
        for (const bool expert : {false, true}) {
            BackendBrowserService commands(&b);
            SKFileBrowser::Setup setup;
            setup.backend = &commands;
            setup.loader = &loader;
            setup.refresher = &refresher;
            setup.expert = expert;
            setup.mediumName = [](const Scan &) { return QString("medium.img"); };
            SKFileBrowser browser(setup);
            // The browser creates its model itself, so the service can be given the model only
            // after the browser exists.
            commands.setModel(browser.model());
            const sklink::Result r = b.send("get_scans_readiness");
            ASSERT_TRUE(r.ok());
            // The reply is passed on as the same message the backend would send. It comes before
            // the catalog is loaded, so the slot already counts as ready when the browser decides
            // what to show.
            browser.callbacks()->dispatch("set_scans_readiness:", {r.value});
            ASSERT_TRUE(browser.model()->readiness().isReady(si.slot));
            browser.loadNewCatalog(catalog, scans);
            browser.resize(860, 500);
            browser.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
            expandEverything(browser, requests);
            // Expanding the outline can start work in the model too. The rows are examined only
            // after that has ended.
            ASSERT_TRUE(until([&] { return browser.model()->uiState() == BrowserModel::kIdle; }, 30));
            EXPECT_EQ(browser.titleText(), expert ? "Scan Results" : "medium.img");

            // The JPEGs of the manifest, by size and extension.
            std::vector<QModelIndex> jpegs;
            for (const auto &item : browser.fileRowItems()) {
                for (const auto &w : wanted)
                    if (!item->is_dir() && item->data_size() == w.first &&
                        item->name().endsWith(QString::fromStdString("." + w.second),
                                              Qt::CaseInsensitive))
                        jpegs.push_back(browser.fileModel()->indexForItem(item.get()));
            }
            // Matches are not crossed off here, so a JPEG listed in two folders counts twice.
            // Hence at least three, not exactly three.
            ASSERT_GE(jpegs.size(), 3u);
            const QImage jpegIcon = browser_cells::themedIcon("image/jpeg", 16);
            for (const QModelIndex &i : jpegs)
                EXPECT_EQ(browser.fileCells()->lookFor(i).image, jpegIcon);
            // Guards the comparison above: if the theme gave one picture for both types, equal
            // icons would prove nothing about JPEGs.
            EXPECT_NE(jpegIcon, browser_cells::themedIcon("application/octet-stream", 16));

            browser.fileOutline()->selectionModel()->select(
                jpegs[0], QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            // Lets the event loop handle the selection and repaint before the window is grabbed.
            QTest::qWait(200);
            EXPECT_FALSE(
                sktest::grab_window(&browser, expert ? "browser_live_expert" : "browser_live_simple")
                    .isNull());
            if (!expert) {
                sk_set_recovery_environment_for_testing(0);
                // Earlier calls are dropped, so the exact comparison below covers what the
                // double-click alone caused. A second, unexpected call would fail it as well.
                delegate.calls.clear();
                browser.outlineViewDoubleClick(browser.fileOutline(), jpegs[0]);
                sk_set_recovery_environment_for_testing(-1);
                ASSERT_EQ(delegate.calls, QStringList({"recoverFileAndOpen item default"}));
                EXPECT_EQ(delegate.last_recover_open->keyref(),
                          browser.fileModel()->itemForIndex(jpegs[0])->keyref());
                continue;
            }
            // The image is detached: the backend reports the scan's medium
            // unavailable and the browser shows it.
            ASSERT_EQ(b.sendInt("remove_file_scan_target:", {sklink::Value(image)}), 0);
            // The reply fetched before belongs to the attached image, so the readiness is asked
            // for again after the removal. The same slot must now go from 1, ready, to 2.
            const sklink::Result away = b.send("get_scans_readiness");
            ASSERT_TRUE(away.ok());
            browser.callbacks()->dispatch("set_scans_readiness:", {away.value});
            EXPECT_EQ(browser.model()->readiness().readiness(si.slot), 2)
                << bytesOf(away.value).toHex().toStdString();
            QTest::qWait(200);
            EXPECT_FALSE(sktest::grab_window(&browser, "browser_live_detached").isNull());
            browser.hide();
        }
    }
    SKAppDelegate::setShared(nullptr);
    EXPECT_TRUE(b.quit(0));
}

// Suspends a real scan part of the way and checks three views of it: the engine's readiness
// record, a catalog load with a suspended record, and a catalog load with a completed one.
TEST(BrowserLiveWindows, SuspendedDeepScanIsReportedAndNamedSuspended) {
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    if (!sktest::have_tool("/usr/bin/cjpeg") || !sktest::have_tool("/usr/bin/python3"))
        GTEST_SKIP() << "needs cjpeg and python3";
    QTemporaryDir dir;
    const std::string root = QDir(dir.path()).canonicalPath().toStdString();
    std::string image;
    std::vector<std::pair<int64_t, std::string>> wanted;
    ASSERT_TRUE(build_jpeg_medium(root, &image, &wanted));
    Backend b(settingsFor(dir, root));
    Seen ui;
    auto ui_receiver = receiver(&ui, &b);
    ASSERT_TRUE(b.start(false, ui_receiver));
    // With true the helper waits until progress is above 2 << 20, that is 2097152, which lies
    // beyond the first sample's start at 1048576, and then raises the suspend flag. It accepts any
    // final status in this mode, so the state check below is what proves the suspension.
    const int32_t mediaID = deep_scan_image(b, image, true);
    ASSERT_GT(mediaID, 0);
    {
        BackendNodeInfoService service(&b, [&] { return !b.pending(); });
        NodeInfoRequests requests(&service);
        CatItemRefresher refresher(&requests);
        CatItemChildrenLoader loader(&requests);
        CatItem::Ptr catalog = CatItem::make();
        loader.loadChildrenForItem(catalog, CatItemChildrenLoader::kScansKeyref);
        ASSERT_TRUE(until([&] { return !loader.isLoadingChildrenForItem(catalog.get()); }, 30));
        ASSERT_EQ(catalog->loaded_child_list().size(), 1u);
        const CatItem::Ptr scanItem = catalog->loaded_child_list()[0];
        ScanInfo si{};
        si.slot = scanItem->scan_slot();
        si.keyref = scanItem->keyref();
        // State 4 is the same number the readiness record must show for this slot. The completed
        // record used later has 2.
        si.state = 4;
        si.type = 3;
        si.media_id = mediaID;
        strncpy(si.media_name, "medium.img", sizeof si.media_name - 1);

        BackendBrowserService commands(&b);
        SKFileBrowser::Setup setup;
        setup.backend = &commands;
        setup.loader = &loader;
        setup.refresher = &refresher;
        setup.expert = true;
        setup.mediumName = [](const Scan &) { return QString("medium.img"); };
        SKFileBrowser browser(setup);
        commands.setModel(browser.model());
        const sklink::Result r = b.send("get_scans_readiness");
        ASSERT_TRUE(r.ok());
        browser.callbacks()->dispatch("set_scans_readiness:", {r.value});
        // The engine holds the scan as suspended.
        ASSERT_EQ(browser.model()->readiness().state(si.slot), 4)
            << bytesOf(r.value).toHex().toStdString();
        // The workspace's record says suspended: the catalog leaves it out.
        browser.loadNewCatalog(catalog, {std::make_shared<Scan>(&si)});
        EXPECT_EQ(browser.scansModel()->rowCount(), 0);
        // A catalog loaded while the record still said completed keeps the
        // scan through readiness updates, which report it suspended.
        ScanInfo before = si;
        before.state = 2;
        browser.loadNewCatalog(catalog, {std::make_shared<Scan>(&before)});
        // The same suspended reply is applied again after the load. It must update the scan's
        // readiness without removing its row.
        browser.callbacks()->dispatch("set_scans_readiness:", {r.value});
        ASSERT_EQ(browser.scansModel()->rowCount(), 1);
        // The engine shows a suspended scan's files only once it completes;
        // the scan's own name reads suspended.
        EXPECT_EQ(browser_cells::modifiedName(*scanItem, browser.model()->readiness()),
                  scanItem->name() + " (suspended)");
        // The subtitle still follows the record the catalog was loaded with, while the suspended
        // state shows in the item's name.
        EXPECT_EQ(browser.scanCells()->lookFor(browser.scansModel()->index(0)).subtitle,
                  ScansTableModel::stateForScan(Scan(&before)));
        browser.resize(860, 500);
        browser.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
        QTest::qWait(200);
        EXPECT_FALSE(sktest::grab_window(&browser, "browser_live_suspended").isNull());
        browser.hide();
    }
    EXPECT_TRUE(b.quit(0));
}
