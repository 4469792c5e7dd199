// The results browser's searches without its views: the quick search of the
// search field and the Find panel's, their scope, the backend's completion,
// the reading of the result file on a worker thread, the list of results
// and the folder path of the selected one.
#pragma once

#include "gui/results/find/find_request.h"
#include "gui/results/tree/cat_item.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class CatItemRefresher;

namespace find {
constexpr const char *kSearchStarted = "SKFileBrowserSearchStartedNotification";
constexpr const char *kSearchEnded = "SKFileBrowserSearchEndedNotification";
constexpr const char *kFindFilesCommand = "SKFindFilesCommandNotification";
constexpr const char *kClearFindResults = "SKClearFindResultsNotif";
constexpr int kSearchingState = 4;
// Deeper chains than this are a damaged catalog, not a folder tree.
constexpr int kMaxPathDepth = 4096;
}  // namespace find

// Sends one search; the answer comes back through
// FindSearchController::search_complete on the main thread.
class FindSearchBackend {
  public:
    virtual ~FindSearchBackend() = default;
    virtual void search(const find::SearchRequest &request, const QByteArray &keyrefs) = 0;
};

// What the searches ask of the browser's views and of the shell.
class FindSearchUi {
  public:
    virtual ~FindSearchUi() = default;
    virtual bool isBackendIdle() { return true; }
    virtual void beep() {}
    // The shared Progress window.
    virtual void startProgress(const QString &title, int options) { (void)title, (void)options; }
    virtual void endProgress() {}
    virtual void animateProgress(const QString &title) { (void)title; }
    virtual void setProgress(double percent) { (void)percent; }
    // "No matches", modal.
    virtual void showNoMatches() {}
    virtual void showFilesTab() {}
    virtual void showResultsTab() {}
    virtual void enableFindClearButton(bool on) { (void)on; }
    virtual QString searchFieldText() { return {}; }
    virtual void setSearchFieldText(const QString &text) { (void)text; }
    virtual void setUIState(int state) { (void)state; }
    // The scan item on screen, or null.
    virtual CatItem::Ptr shownScanItem() { return nullptr; }
    // The selected items of the file outline (empty when no row is).
    virtual std::vector<CatItem::Ptr> selectedScanResultsItems() { return {}; }
};

class FindSearchController : public QObject {
    Q_OBJECT
  public:
    // refresher: the synchronous refresh of the path outline's items; null
    // leaves them as made.
    FindSearchController(FindSearchBackend *backend, FindSearchUi *ui, CatItemRefresher *refresher,
                         QObject *parent = nullptr);
    ~FindSearchController() override;

    // The workspace's temporary folder, where "search.<set>" is written.
    void setDirectoryProvider(std::function<QString()> directory) { directory_ = std::move(directory); }
    // The time "today" is taken from (tests).
    void setNowProvider(std::function<QDateTime()> now) { now_ = std::move(now); }
    void setReadClock(std::function<double()> clock) { clock_ = std::move(clock); }

    // The search field's action.
    void searchAction();
    // A "SKFindFilesCommandNotification"'s user info.
    void handleFindPanelSearch(const QVariantMap &userInfo);
    // "SKClearFindResultsNotif".
    void handleFindClearSearch();
    void uiClearSearchResults(bool fromFindPanel);
    void clearSearchView(bool showFiles);

    void performSearch(const QString &text, uint32_t flags, int32_t set);
    void performSizeSearch(int64_t from, int64_t to, uint32_t flags, int32_t set);
    void performDateSearch(int64_t from, int64_t to, uint32_t flags, int32_t set);

    QByteArray keyrefsForSearch(uint32_t *flags) const;
    std::vector<CatItem::Ptr> subrootItemsToSearch() const;

    // The backend's answer.
    void search_complete(int32_t status, int32_t count, int32_t set);
    bool readingResults() const { return reading_ > 0; }

    const std::vector<CatItem::Ptr> &foundRootItems() const { return found_; }
    const QString &cachedSearch() const { return cached_; }
    // The selected results changed: the path outline's chain for exactly
    // one, else none.
    void selectResults(const std::vector<CatItem::Ptr> &selected);
    // A temporary item whose only child is the top of the chain, or null.
    const CatItem::Ptr &pathCatalog() const { return path_; }
    // The sorted results (the found list's sort).
    void setFoundRootItems(std::vector<CatItem::Ptr> items);

  signals:
    void searchStarted();
    // The completion dictionary ("count", "path", or "canceled").
    void searchEnded(const QVariantMap &info);
    void foundItemsChanged();
    void pathCatalogChanged();
    // "node_selected": the single selected result (null for none) and the
    // number selected.
    void nodeSelected(const CatItem::Ptr &item, int count);

  private:
    void start(const find::SearchRequest &request);
    void search_complete_done(const QVariantMap &info, std::vector<CatItem::Ptr> items, bool haveItems);

    FindSearchBackend *backend_;
    FindSearchUi *ui_;
    CatItemRefresher *refresher_;
    std::function<QString()> directory_;
    std::function<QDateTime()> now_;
    std::function<double()> clock_;
    std::vector<CatItem::Ptr> found_;
    QString cached_;
    CatItem::Ptr path_;
    int reading_ = 0;
};
