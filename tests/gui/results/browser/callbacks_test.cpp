// The backend's reports that reach the results browser, the preview link
// and the hand-over of a recovery to the application delegate.
#include "gui/results/browser/browser_callbacks.h"
#include "gui/results/browser/browser_preview.h"
#include "tests/gui/results/browser/browser_test_support.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "tests/support/recording_app_delegate.h"

#include <gtest/gtest.h>

#include <memory>

using namespace sktest;

namespace {

// The lines VXLog writes while it lives.
struct LogCapture {
    // Text from several log lines ends up in one string, each closed with a newline, so tests
    // search it for a fragment.
    std::string lines;
    LogCapture() {
        VXSetLogSink([this](const char *line) { lines += line, lines += '\n'; });
    }
    // The sink holds a pointer to this object and has to be removed before the object is gone.
    ~LogCapture() { VXSetLogSink({}); }
    const std::string &text() const { return lines; }
};

sklink::Value bytesValue(const QByteArray &b) {
    return sklink::Value(
        sklink::bytes_from(reinterpret_cast<const uint8_t *>(b.constData()), size_t(b.size())));
}

struct Callbacks : ::testing::Test {
    FakeBrowserBackend backend;
    FakeViewState view;
    // Held by pointer so that a test can destroy the model while cb lives on, as happens when the
    // browser closes before the backend's last report.
    std::unique_ptr<BrowserModel> model = std::make_unique<BrowserModel>(&backend, &view);
    BrowserCallbacks cb{model.get()};
    CatItem::Ptr scan1 =
        CatItem::withNodeInfo(record(scanKeyref(1), -2, "Scan 1", NI_FOLDER, 1), nullptr);

    void SetUp() override {
        model->setScans({scan(1, scanKeyref(1))});
        model->setScanItems({scan1});
        view.active = scan1;
    }
};

}  // namespace

// Walks the protocol table itself, so a method added there is covered without touching this test,
// as long as its argument letters fit the mapping below.
TEST_F(Callbacks, EveryReportOfTheProtocolIsAnsweredAndTheGeneralOnesChangeNothing) {
    const auto before = model->readiness().readiness(1);
    const int32_t state = model->uiState();
    for (const sklink::Method &m : BrowserCallbacks::protocol().methods()) {
        // The one report left out, because it is meant to change the readiness: the 24 bytes
        // passed for a 'y' argument would count as two whole records of 12.
        if (m.selector == "set_scans_readiness:") continue;
        sklink::Args args;
        // One dummy value for each type letter: 'i', 'I' and 'q' get a 2 of the matching width,
        // 'y' gets 24 bytes, and anything else a short text.
        for (char c : m.args)
            args.push_back(c == 'i'   ? sklink::Value(int32_t(2))
                           : c == 'I' ? sklink::Value(uint32_t(2))
                           : c == 'q' ? sklink::Value(int64_t(2))
                           : c == 'y' ? bytesValue(QByteArray(24, '\1'))
                                      : sklink::Value("x"));
        const sklink::Value v = cb.dispatch(m.selector, args);
        if (m.selector == "alert_title:msg:defbutn:altbutn:otherbutn:")
            EXPECT_EQ(v.as_i32(-1), 0);
    }
    // Gives work that a report may have queued the chance to run; without it the checks below
    // could pass too early.
    serve_for(20);
    EXPECT_EQ(model->uiState(), state);
    EXPECT_EQ(model->readiness().readiness(1), before);
    EXPECT_TRUE(backend.treeInfos.empty());
    EXPECT_TRUE(backend.selects.empty());
}

TEST_F(Callbacks, StrayRecoverCompletionIsLoggedNotFatal) {
    LogCapture log;
    // No recovery is running, so this completion has no receiver. It must end in a log line and a
    // normal return.
    cb.dispatch("recover_complete:info:", {sklink::Value(int32_t(0)), bytesValue("")});
    EXPECT_TRUE(log.text().find("invalid recover_complete instance") != std::string::npos);
}

TEST_F(Callbacks, ReadinessOnlyAsWholeRecords) {
    int changed = 0;
    cb.readinessChanged = [&] { changed++; };
    const QByteArray good = readinessBytes({{1, 2, 2}});
    {
        LogCapture log;
        // 12 good bytes plus 5 make 17, which is not a multiple of 12. The whole message is
        // refused, including the complete first record: readiness stays 0 and readinessChanged is
        // not called.
        cb.dispatch("set_scans_readiness:", {bytesValue(good + QByteArray(5, '\0'))});
        EXPECT_TRUE(log.text().find("not whole records") != std::string::npos);
    }
    EXPECT_EQ(model->readiness().readiness(1), 0);
    EXPECT_EQ(changed, 0);
    cb.dispatch("set_scans_readiness:", {bytesValue(good)});
    EXPECT_EQ(model->readiness().readiness(1), 2);
    // Only the accepted message counts, so one call in all.
    EXPECT_EQ(changed, 1);
}

TEST_F(Callbacks, CompletionsNobodyAskedForChangeNothing) {
    LogCapture log;
    cb.dispatch("tree_info_complete:status:",
                {bytesValue(treeInfoBytes(3, 0, 300)), sklink::Value(int32_t(0))});
    // After a real mark this completion would start a request for totals; from an idle model it
    // must start none.
    cb.dispatch("node_select_complete:", {sklink::Value(int32_t(0))});
    cb.dispatch("node_info_complete:status:",
                {bytesValue(QByteArray(384, '\0')), sklink::Value(int32_t(0))});
    serve_for(20);
    // A null pointer asks only whether totals are stored. The answer with 3 files arrived unasked,
    // so nothing is.
    EXPECT_FALSE(model->getSelectedScanTreeInfo(nullptr));
    EXPECT_TRUE(backend.treeInfos.empty());
    EXPECT_EQ(model->uiState(), BrowserModel::kIdle);
    EXPECT_TRUE(log.text().find("without a request") != std::string::npos);
}

TEST_F(Callbacks, AskedForCompletionsReachTheModel) {
    model->update_all_scans();
    // The request has to be out before the answer is given, as the model drops totals it did not
    // ask for. The bytes are the same as in the test above; only the pending request makes them
    // count.
    serve_until([&] { return !backend.treeInfos.empty(); });
    cb.dispatch("tree_info_complete:status:",
                {bytesValue(treeInfoBytes(3, 0, 300)), sklink::Value(int32_t(0))});
    TreeInfo ti{};
    ASSERT_TRUE(model->getSelectedScanTreeInfo(&ti));
    EXPECT_EQ(ti.bytes, 300);
}

TEST_F(Callbacks, CompletionAfterTheBrowserClosedIsDropped) {
    // cb was built with the raw pointer from model.get() and does not own the model, so it has to
    // notice that the model is gone. Both reports must be dropped with a log line and must not
    // reach the destroyed object.
    model.reset();
    LogCapture log;
    cb.dispatch("set_scans_readiness:", {bytesValue(readinessBytes({{1, 2, 1}}))});
    cb.dispatch("tree_info_complete:status:",
                {bytesValue(treeInfoBytes(3, 0, 300)), sklink::Value(int32_t(0))});
    EXPECT_TRUE(log.text().find("after the results browser closed") != std::string::npos);
}

namespace {

// The preview owns its link, so the records live in the fixture and the link only points to them;
// a test can read them without getting hold of the link.
struct FakeLink : BrowserPreviewLink {
    std::vector<std::string> *calls;
    std::vector<NodeSelection> *shown;
    bool visible = false;
    FakeLink(std::vector<std::string> *c, std::vector<NodeSelection> *s) : calls(c), shown(s) {}
    bool isVisible() const override { return visible; }
    void hidePreviewWindow() override { calls->push_back("hide"), visible = false; }
    void bring_windows_forward() override { calls->push_back("forward"); }
    void change_node_selection(const NodeSelection &s) override {
        // Showing a selection also makes the window visible. isVisible then reports true, which
        // lets a second press of the space key hide the window.
        calls->push_back("select"), shown->push_back(s), visible = true;
    }
    void flushCache() override { calls->push_back("flush"); }
    void clearPreviewerFailedPaths() override { calls->push_back("clear"); }
};

// BrowserPreview gets two functions, one that reads the current selection and one that creates the
// link. The second counts its calls in made, so tests can tell whether a previewer was started.
// The vectors stand before preview and therefore outlive it.
struct Preview : ::testing::Test {
    std::vector<CatItem::Ptr> selected;
    std::vector<std::string> calls;
    std::vector<NodeSelection> shown;
    int made = 0;
    bool screenReader = false;
    BrowserPreview preview{[this] { return selected; },
                           [this] {
                               made++;
                               return std::make_unique<FakeLink>(&calls, &shown);
                           }};
    CatItem::Ptr a = CatItem::withNodeInfo(record(scanKeyref(1, 3), scanKeyref(1), "a.jpg"), nullptr);
    CatItem::Ptr b = CatItem::withNodeInfo(record(scanKeyref(1, 4), scanKeyref(1), "b.jpg"), nullptr);
    void SetUp() override { preview.setScreenReaderTest([this] { return screenReader; }); }
};

}  // namespace

TEST_F(Preview, SpaceShowsTheSelectedFileAndAgainHidesIt) {
    selected = {a};
    EXPECT_TRUE(preview.keyPressed(" ", true));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].n, 1);
    EXPECT_EQ(shown[0].catitem, a);
    EXPECT_TRUE(preview.keyPressed(" ", true));
    // The window comes forward before the selection is sent, and the second press only hides. It
    // uses the same link again, so made stays at 1.
    EXPECT_EQ(calls, (std::vector<std::string>{"forward", "select", "hide"}));
    EXPECT_EQ(made, 1);
}

// Once the previewer runs, every new selection the browser announces goes
// to it; before that nothing is started for it.
TEST_F(Preview, TheRunningPreviewerFollowsEveryNewSelection) {
    // A static call that names no preview: it goes out through the shared NodeSelectionCenter, and
    // this preview must not start a link because of it.
    BrowserPreview::notify_selection_changed(1, a);
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(shown.empty());
    selected = {a};
    preview.preview_action();
    BrowserPreview::notify_selection_changed(1, b);
    BrowserPreview::notify_selection_changed(2, nullptr);
    // One selection from preview_action and two from the announcements. The last has count 2 and
    // no item, and it is passed on just the same.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].catitem, a);
    EXPECT_EQ(shown[1].catitem, b);
    EXPECT_EQ(shown[1].n, 1);
    EXPECT_EQ(shown[2].catitem, nullptr);
    EXPECT_EQ(shown[2].n, 2);
    EXPECT_EQ(made, 1);
}

TEST_F(Preview, TwoFilesSendOnlyTheCount) {
    selected = {a, b};
    preview.preview_action();
    ASSERT_EQ(shown.size(), 1u);
    // The previewer gets an item only when exactly one is selected; otherwise the count alone
    // tells it what to show.
    EXPECT_EQ(shown[0].n, 2);
    EXPECT_EQ(shown[0].catitem, nullptr);
}

TEST_F(Preview, KeysTheBrowserLeavesAlone) {
    selected = {a};
    screenReader = true;
    // The same key press that opens the preview in the test above. With a screen reader running it
    // is not taken, so false is returned and the key is left to others.
    EXPECT_FALSE(preview.keyPressed(" ", true));
    screenReader = false;
    EXPECT_FALSE(preview.keyPressed("x", true));
    EXPECT_FALSE(preview.keyPressed(" ", false));
    EXPECT_EQ(made, 0);
}

TEST_F(Preview, RefreshWhileHiddenCreatesNothingAndRefreshesAVisiblePreview) {
    preview.refreshPreview();
    EXPECT_EQ(made, 0);
    // Refreshing must not start a previewer, so without one it does nothing and the pointer stays
    // null.
    EXPECT_EQ(preview.previewer(), nullptr);
    selected = {a};
    preview.preview_action();
    // Drops the calls from opening the window, so the list below holds only those of the refresh.
    calls.clear();
    selected = {b};
    preview.refreshPreview();
    // The cache and the failed paths are cleared before the selection is sent again; in the other
    // order the file could still be shown from old data. The selection is read afresh, so b is
    // shown and not a.
    EXPECT_EQ(calls, (std::vector<std::string>{"flush", "clear", "forward", "select"}));
    EXPECT_EQ(shown.back().catitem, b);
}

TEST(NodeSelected, AnnouncementCarriesTheItemOnlyWhenGiven) {
    std::vector<NodeSelection> seen;
    auto c = QObject::connect(NodeSelectionCenter::shared(), &NodeSelectionCenter::node_selected,
                              [&](const NodeSelection &s) { seen.push_back(s); });
    auto item = CatItem::withNodeInfo(record(scanKeyref(1, 3), scanKeyref(1), "a"), nullptr);
    BrowserPreview::notify_selection_changed(1, item);
    BrowserPreview::notify_selection_changed(3, nullptr);
    // The center is shared and outlives this test, while the lambda refers to the local vector, so
    // the connection must end here.
    QObject::disconnect(c);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].n, 1);
    EXPECT_EQ(seen[0].catitem, item);
    EXPECT_EQ(seen[1].n, 3);
    EXPECT_EQ(seen[1].catitem, nullptr);
}

namespace {

// Adds a file and a folder below scan 1 and records what reaches the application delegate.
struct Handover : Callbacks {
    RecordingAppDelegate delegate;
    CatItem::Ptr file =
        CatItem::withNodeInfo(record(scanKeyref(1, 3), scanKeyref(1), "a.jpg"), nullptr);
    CatItem::Ptr folder =
        CatItem::withNodeInfo(record(scanKeyref(1, 4), scanKeyref(1), "D", NI_FOLDER, 0), nullptr);
    void SetUp() override {
        // The base step comes first: it gives the model its scan and makes scan 1 the active one.
        Callbacks::SetUp();
        scan1->set_children({file, folder});
        SKAppDelegate::setShared(&delegate);
        // No medium is found for any scan, so the delegate gets "none" even once the scan is
        // ready.
        model->setMediaForScan([](const Scan &) { return std::shared_ptr<Media>(); });
    }
    // The delegate is a member of the fixture, so the shared pointer is cleared before the object
    // is destroyed.
    void TearDown() override { SKAppDelegate::setShared(nullptr); }
};

}  // namespace

TEST_F(Handover, RecoverCommandHandsOverMediumTypeAndKeyrefs) {
    model->recoverFilesAction();
    EXPECT_TRUE(delegate.calls.isEmpty());  // nothing selected, nothing marked
    view.fileSel = {file};
    // Not ready: the medium is none, the type 999, asked again later.
    model->recoverFilesAction();
    // The order is fixed: the medium, then the scan type, then the keyrefs. 999 takes the place of
    // the scan's own type as long as it is not ready.
    EXPECT_EQ(delegate.calls, QStringList({"set_src_media none", "setScanType 999",
                                           QString("recoverKeyNums [%1] none 2").arg(file->keyref())}));
    EXPECT_TRUE(model->needSourceMediaUpdate());
    delegate.calls.clear();
    model->set_scans_readiness(readinessBytes({{1, 2, 1}}));
    model->recoverFilesAction();
    // With readiness 1 the type comes from the scan itself, which the scan() helper sets to 3.
    // value(1) is the second call and gives an empty string if there is none.
    EXPECT_EQ(delegate.calls.value(1), "setScanType 3");
}

TEST_F(Handover, RecoverAndOpenOnlyReadyFiles) {
    // Tried three times: the file before its scan is ready, a folder once it is, and the file
    // again. Only the last one reaches the delegate.
    model->recoverAndOpenItem(file, QString());
    EXPECT_TRUE(delegate.calls.isEmpty());
    model->set_scans_readiness(readinessBytes({{1, 2, 1}}));
    model->recoverAndOpenItem(folder, QString());
    EXPECT_TRUE(delegate.calls.isEmpty());
    model->recoverAndOpenItem(file, QString());
    EXPECT_EQ(delegate.calls, QStringList({"recoverFileAndOpen item default"}));
    // The delegate receives the same item object that was passed in.
    EXPECT_EQ(delegate.last_recover_open, file);
}
