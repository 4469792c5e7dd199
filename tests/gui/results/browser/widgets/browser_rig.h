// A results browser over a scripted node-info service and marking backend:
// two scans (slot 1: one file system holding a photo folder, a shortcut, a
// hidden file, a bad file and a bundle-named folder; slot 2: one file).
#pragma once

#include "gui/results/browser/widgets/sk_file_browser.h"
#include "tests/gui/results/browser/browser_test_support.h"
#include "tests/support/recording_app_delegate.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <memory>
#include <string>
#include <vector>

namespace sktest {

// Notes each selection sent to the preview in a list owned by someone else, so a test can read it
// after the browser has destroyed the link. The list must outlive the link. A selection also makes
// the preview visible, and hiding it leaves the list as it is.
struct RecordingPreviewLink : BrowserPreviewLink {
    std::vector<NodeSelection> *shown;
    bool visible = false;
    explicit RecordingPreviewLink(std::vector<NodeSelection> *s) : shown(s) {}
    bool isVisible() const override { return visible; }
    void hidePreviewWindow() override { visible = false; }
    void bring_windows_forward() override {}
    void change_node_selection(const NodeSelection &s) override {
        shown->push_back(s);
        visible = true;
    }
    void flushCache() override {}
    void clearPreviewerFailedPaths() override {}
};

// Node numbers inside slot 1, turned into full keyrefs by BrowserRig::k. The numbers 1 and 9 are
// used as literals in the rig, so a new constant must avoid them.
constexpr int64_t kFs = 2, kPhotos = 3, kBundle = 4, kLink = 5, kHidden = 6, kBad = 7,
                  kNotes = 8, kA = 30, kB = 31, kC = 32;

// Members are built in the order written, and that order matters: requests takes the service, and
// the refresher and loader take requests. The browser comes last, as it uses nearly all of them.
struct BrowserRig {
    FakeNodeInfoService service;
    NodeInfoRequests requests{&service};
    CatItemRefresher refresher{&requests};
    CatItemChildrenLoader loader{&requests};
    FakeBrowserBackend backend;
    RecordingAppDelegate delegate;
    std::vector<NodeSelection> previews;
    bool screenReader = false;
    CatItem::Ptr catalog = CatItem::make();
    CatItem::Ptr scan1, scan2;
    ScanList scans{scan(1, scanKeyref(1), 2, 100, "Photos Disk"),
                   scan(2, scanKeyref(2), 2, 200, "Other Disk")};
    std::unique_ptr<SKFileBrowser> browser;

    static int64_t k(int64_t n, int slot = 1) { return scanKeyref(slot, n); }

    explicit BrowserRig(bool expert, bool quiet = true) {
        if (quiet) VXSetLogSink([](const char *) {});
        SKAppDelegate::setShared(&delegate);
        scan1 = CatItem::withNodeInfo(record(k(1), -2, "Scan 1", NI_FOLDER, 1), nullptr);
        scan2 = CatItem::withNodeInfo(record(k(1, 2), -2, "Scan 2", NI_FOLDER, 1), nullptr);
        catalog->set_children({scan1, scan2});
        // The last number agrees with the children put below: 7 for this file system and 3 for
        // Photos. Change both together when adding a file.
        put(k(1), {record(k(kFs), k(1), "Macintosh HD", NI_FOLDER, 7)});
        NodeInfo link = record(k(kLink), k(kFs), "Shortcut to notes", NI_FILE_LINK);
        NodeInfo bad = record(k(kBad), k(kFs), "broken.doc", NI_BAD);
        bad.dsize = 4096;
        NodeInfo notes = record(k(kNotes), k(kFs), "notes.txt");
        notes.dsize = 1234567;
        put(k(kFs), {record(k(kPhotos), k(kFs), "Photos", NI_FOLDER | 2, 3),
                     record(k(kBundle), k(kFs), "Tool.desktop", NI_FOLDER, 0), link,
                     record(k(kHidden), k(kFs), ".hidden", NI_INVISIBLE), bad, notes,
                     record(k(9), k(kFs), "marked.txt", 1)});
        NodeInfo c = record(k(kC), k(kPhotos), "c.jpg", 1);
        c.type_code = 'JPEG';
        // The names are stored as b, A, c, so rows sorted by name can be told from rows in the
        // service's order.
        put(k(kPhotos), {record(k(kB), k(kPhotos), "b.jpg"), record(k(kA), k(kPhotos), "A.jpg"), c});
        put(k(1, 2), {record(k(20, 2), k(1, 2), "Other FS", NI_FOLDER, 1)});
        put(k(20, 2), {record(k(21, 2), k(20, 2), "e.txt")});

        SKFileBrowser::Setup setup;
        setup.backend = &backend;
        setup.loader = &loader;
        setup.refresher = &refresher;
        setup.expert = expert;
        setup.mediumName = [](const Scan &s) { return QString::fromUtf8(s.mediaName()); };
        setup.mediumToolTip = [](const Scan &s) {
            return QString("%1 (USB)\nSize: 8 GB\nLocation: External").arg(s.mediaName());
        };
        setup.previewLink = [this] { return std::make_unique<RecordingPreviewLink>(&previews); };
        // Read through the rig at each call, so a test can change screenReader after construction.
        // These captures also tie the browser to this rig's address, so the rig must not be moved.
        setup.screenReader = [this] { return screenReader; };
        browser = std::make_unique<SKFileBrowser>(setup);
        browser->resize(760, 480);
    }
    ~BrowserRig() {
        // The browser goes first, while the delegate and the services it uses still exist. Only
        // then are the shared delegate and the log sink cleared.
        browser.reset();
        SKAppDelegate::setShared(nullptr);
        VXSetLogSink({});
    }
    // Fills both lookups, by keyref and by parent. The records are copied before the list is moved
    // away, and a second call for the same parent replaces its list of children.
    void put(int64_t parent, std::vector<NodeInfo> kids) {
        for (const NodeInfo &ni : kids) service.records[ni.keyref] = ni;
        service.children[parent] = std::move(kids);
    }
    void readiness(std::vector<ScanReadinessInfo> r) {
        browser->callbacks()->dispatch(
            "set_scans_readiness:",
            {sklink::Value(sklink::bytes_from(reinterpret_cast<const uint8_t *>(r.data()),
                                              r.size() * sizeof(ScanReadinessInfo)))});
    }
    // Loads the catalog (both scans ready unless told) and answers every
    // children request.
    void load(std::vector<ScanReadinessInfo> r = {{1, 2, 1}, {2, 2, 1}}) {
        // Readiness goes in before the catalog, the same order as in the live tests.
        readiness(std::move(r));
        browser->loadNewCatalog(catalog, scans);
        settle();
    }
    void settle() {
        // An answer can lead to new requests, so answering is part of the condition and repeats
        // until none is open and the model is idle. The short extra run then lets late requests
        // appear, and these are answered too.
        serve_until([&] {
            service.answer_all_from_catalog();
            return service.pending.empty() && browser->model()->uiState() == BrowserModel::kIdle;
        });
        serve_for(20);
        service.answer_all_from_catalog();
    }
    BrowserFileModel *files() { return browser->fileModel(); }
    QModelIndex fileIndex(int64_t keyref, int column = 0) {
        // Takes a full keyref such as k(kNotes), not the bare number. An item that does not exist
        // gives an invalid index.
        const auto item = CatItem::existing_item_with_keyref(keyref);
        return item ? files()->indexForItem(item.get(), column) : QModelIndex();
    }
    CatItem::Ptr item(int64_t keyref) { return CatItem::existing_item_with_keyref(keyref); }
    QStringList childNames(const QModelIndex &parent) {
        QStringList out;
        for (int r = 0; r < files()->rowCount(parent); r++)
            out << files()->index(r, 0, parent).data().toString();
        return out;
    }
};

}  // namespace sktest
