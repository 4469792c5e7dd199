// What the results browser decides without its views: the interface state,
// scan readiness, marking requests and their completion, the queue of
// marked-totals requests, the stored totals and the summary line, and what a
// recovery takes. The views answer for the selection through BrowserViewState.
#pragma once

#include "gui/results/browser/browser_catalog.h"
#include "gui/results/browser/browser_records.h"
#include "gui/results/tree/cat_item.h"
#include "gui/settings/workspace/scan.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class Media;

// The two commands the browser sends; each answers once on the main thread
// through the model's completions.
class BrowserBackend {
  public:
    virtual ~BrowserBackend() = default;
    // Answered by BrowserModel::node_select_complete.
    virtual void nodeSelectList(const QByteArray &paths, bool value) = 0;
    // Answered by BrowserModel::tree_info_complete.
    virtual void treeInfo(int64_t scanKeyref, int32_t flags) = 0;
};

// The outlines' selection and expanded rows, in row order.
class BrowserViewState {
  public:
    virtual ~BrowserViewState() = default;
    virtual CatItem::Ptr activeScanItem() const = 0;
    virtual bool onListTab() const = 0;
    virtual std::vector<CatItem::Ptr> selectedFileItems() const = 0;
    virtual std::vector<CatItem::Ptr> selectedFoundItems() const = 0;
    virtual bool isExpanded(const CatItem::Ptr &item) const = 0;
    // Every visible row of the file outline, in row order.
    virtual std::vector<CatItem::Ptr> fileRowItems() const { return {}; }
    // The loaded children became stale; rows on screen are refreshed.
    virtual void itemNeedsRefresh(const CatItem::Ptr &) {}
    virtual void reloadVisibleTable() {}
};

class BrowserModel : public QObject {
    Q_OBJECT
  public:
    enum UiState : int32_t {
        kIdle = 0,
        kMarking = 1,
        kFetchingTotals = 2,
        kRefreshing = 3,
        kSearching = 4,
        kLoadingChildren = 5,
    };
    enum RecoveryType : int { kNothing = 0, kMarked = 1, kList = 2 };

    BrowserModel(BrowserBackend *backend, BrowserViewState *view, QObject *parent = nullptr);

    int32_t uiState() const { return ui_state_; }
    void setUIState(int32_t state);
    bool isUIEnabled() const { return ui_state_ == kIdle || ui_state_ == kRefreshing; }

    const ReadinessTable &readiness() const { return readiness_; }
    // 12-byte records; true when an entry changed.
    bool set_scans_readiness(const QByteArray &data);

    void setScans(ScanList scans) { scans_ = std::move(scans); }
    const ScanList &scans() const { return scans_; }
    ScanPtr scanForCatItem(const CatItem::Ptr &item) const;
    // The scan items, in display order (the catalog's children).
    void setScanItems(std::vector<CatItem::Ptr> items) { scan_items_ = std::move(items); }
    const std::vector<CatItem::Ptr> &scanItems() const { return scan_items_; }

    // A change of the workspace's scans: back to the welcome step when none
    // is left (through the application delegate), the catalog kept for an
    // update only, else catalogReloadNeeded.
    browser::ScansChange workspaceScansDidChange(bool workspaceHasScans, const ScanList &added,
                                                 const ScanList &updated,
                                                 const ScanList &removed);

    // Marking.
    std::vector<CatItem::Ptr> selectedItems() const;
    void setItems(const std::vector<CatItem::Ptr> &items, bool marked);
    void toggleChecked(const CatItem::Ptr &item);
    void markSelection(bool marked) { setItems(selectedItems(), marked); }
    void node_select_complete(int32_t status);
    void update_scan_items(const std::vector<CatItem::Ptr> &items);
    void update_all_scans() { update_scan_items(scan_items_); }
    void setItemAndLoadedChildrenNeedsRefresh(const CatItem::Ptr &item);
    void loadTreeInfoForNextScan();
    void tree_info_complete(const QByteArray &data, int32_t status);
    void setFoundItems(std::vector<CatItem::Ptr> items) { found_ = std::move(items); }
    // While a screen reader runs, a toggled checkbox shows its new state
    // before the answer, and the refresh waits 0.2 s after it.
    void setScreenReaderTest(std::function<bool()> active) { screen_reader_ = std::move(active); }
    // The state a checkbox shows: the held toggle's, else the record's.
    int shownMarkedState(const CatItem::Ptr &item) const;
    // The visible rows marked exactly (1), on the "ListView" tab only.
    std::vector<CatItem::Ptr> markedItems() const;
    // Marks every child of the scan item shown.
    void markAll();

    // Totals.
    bool getSelectedScanTreeInfo(TreeInfo *out) const;
    // The stored totals of one scan, none before they came.
    std::optional<TreeInfo> treeInfoForScan(int64_t scanKeyref) const {
        auto it = tree_infos_.find(scanKeyref);
        return it == tree_infos_.end() ? std::nullopt : std::optional<TreeInfo>(it->second);
    }
    bool selectedScanHasMarkedItems() const;
    int64_t numberOfMarkedFiles() const;
    int64_t numberOfMarkedItems() const;
    // Empty for none.
    std::vector<CatItem::Ptr> scanItemsForMarkedItems() const;
    QString summaryText() const;
    QString summaryToolTip() const;
    bool totalsPending() const { return !queue_.empty(); }
    // A tree_info: request is out.
    bool fetchingTotals() const { return fetching_; }

    // Recovery.
    int preflightRecovery(QList<int64_t> *keyrefs) const;
    bool isItemChildOf(const CatItem::Ptr &item, const CatItem::Ptr &candidate) const;
    ScanList recoveryScans() const;
    bool recoverButtonEnabled(bool activeItemReady) const;
    // Neither refresh bit set and the slot's data can be read.
    bool isItemReady(const CatItem &item) const;
    // The medium and scan type of the active scan (else of the last scan
    // with marks); none and 999 while that scan's item is not ready, which
    // asks for them again once it is (needSourceMediaUpdate).
    void getSourceMedia(std::shared_ptr<Media> *media, int *scanType);
    bool needSourceMediaUpdate() const { return need_source_media_update_; }
    void setNeedSourceMediaUpdate(bool on) { need_source_media_update_ = on; }
    // The Recover command: the medium, the scan type and the keyrefs go to
    // the application delegate; nothing when there is nothing to recover.
    void recoverFilesAction();
    // One file recovered and opened with the application (empty: the
    // default one); nothing for a folder or an item that is not ready.
    void recoverAndOpenItem(const CatItem::Ptr &item, const QString &appURL);
    // The medium of a scan; the shared media list's by default.
    void setMediaForScan(std::function<std::shared_ptr<Media>(const Scan &)> f) {
        media_for_scan_ = std::move(f);
    }

  signals:
    void uiStateChanged(int32_t state);
    void totalsChanged();
    void catalogReloadNeeded();

  private:
    BrowserBackend *backend_;
    BrowserViewState *view_;
    int32_t ui_state_ = kIdle;
    ReadinessTable readiness_;
    ScanList scans_;
    std::vector<CatItem::Ptr> scan_items_;
    std::vector<CatItem::Ptr> found_;
    std::deque<ScanPtr> queue_;
    bool fetching_ = false;
    std::map<int64_t, TreeInfo> tree_infos_;
    std::function<bool()> screen_reader_;
    CatItem::Ptr fake_item_;
    int fake_value_ = 0;
    bool need_source_media_update_ = false;
    std::function<std::shared_ptr<Media>(const Scan &)> media_for_scan_;
};
