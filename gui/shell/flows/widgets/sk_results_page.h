// The results step's page: the results browser over the backend link, with
// the node requests, the loader and the refresher it reads through, and
// the catalog of the workspace's scans loaded anew on request.
#pragma once

#include "gui/results/browser/widgets/sk_file_browser.h"
#include "gui/results/find/find_search.h"
#include "gui/core/base/widgets/base_view_controller.h"
#include "gui/settings/workspace/scan.h"

#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>

class Backend;

class BackendNodeInfoService;
class BackendBrowserService;
class NodeInfoRequests;
class CatItemRefresher;
class CatItemChildrenLoader;
class CatItem;
class BackendFindSearchService;
class SKFindSearchUi;

class SKResultsPage : public SKBaseViewController {
    Q_OBJECT
  public:
    // scans: the workspace's scans when a catalog is loaded.
    SKResultsPage(Backend *backend, bool expert, std::function<ScanList()> scans);
    ~SKResultsPage() override;

    SKFileBrowser *browser() const { return browser_; }
    bool hasCatalog() const { return catalog_ != nullptr; }
    // Reads the scans' listing again and shows it once it has come.
    void loadNewCatalog();
    bool catalogLoading() const { return loading_; }
    void showFilesTab();
    void selectNewestScan();
    int64_t activeScanKeyref() const;
    QVariantMap catalogUIState() const;
    void applyCatalogUIState(const QVariantMap &state);
    // The workspace folder the backend writes its search results into.
    void setWorkspaceDirectory(std::function<QString()> directory);
    FindSearchController *searches() const { return searches_; }

  signals:
    void catalogLoaded();

  private:
    Backend *backend_;
    std::function<ScanList()> scans_;
    std::unique_ptr<BackendNodeInfoService> service_;
    std::unique_ptr<NodeInfoRequests> requests_;
    std::unique_ptr<CatItemRefresher> refresher_;
    std::unique_ptr<CatItemChildrenLoader> loader_;
    std::unique_ptr<CatItemChildrenLoader> search_loader_;
    std::unique_ptr<BackendBrowserService> commands_;
    std::unique_ptr<BackendFindSearchService> find_service_;
    std::unique_ptr<SKFindSearchUi> find_ui_;
    QPointer<FindSearchController> searches_;
    QPointer<SKFileBrowser> browser_;
    void makeSearches();
    std::function<QString()> workspaceDirectory_;
    std::shared_ptr<CatItem> catalog_;
    bool loading_ = false;
    quint64 generation_ = 0;
};
