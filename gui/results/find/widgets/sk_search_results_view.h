// The search results tab: the list of results over the path outline of the
// selected one, whose folders are shown expanded.
#pragma once

#include "gui/results/find/find_search.h"
#include "gui/results/find/found_list_model.h"
#include "gui/results/tree/cat_item_tree_model.h"

#include <QWidget>

class QTreeView;
class SKTableView;

class SKSearchResultsView : public QWidget {
    Q_OBJECT
  public:
    SKSearchResultsView(FindSearchController *controller, CatItemChildrenLoader *loader,
                        CatItemRefresher *refresher, QWidget *parent = nullptr);
    SKTableView *foundList() const { return found_; }
    QTreeView *pathOutline() const { return path_; }
    FoundListModel *foundModel() const { return found_model_; }
    CatItemTreeModel *pathModel() const { return path_model_; }

  signals:
    // A double click on exactly one result.
    void openResult(const CatItem::Ptr &item);

  private:
    void selectionChanged();
    void pathChanged();
    FindSearchController *controller_;
    SKTableView *found_;
    QTreeView *path_;
    FoundListModel *found_model_;
    CatItemTreeModel *path_model_;
};

// What the searches ask of the shell and the views: the shared Progress
// window, the "No matches" alert and the application delegate's state; the
// browser's own parts through the hooks.
class SKFindSearchUi : public FindSearchUi {
  public:
    std::function<void()> filesTab, resultsTab;
    std::function<QString()> fieldText;
    std::function<void(const QString &)> setFieldText;
    std::function<void(int)> uiState;
    std::function<CatItem::Ptr()> shownScan;
    std::function<std::vector<CatItem::Ptr>()> selection;

    bool isBackendIdle() override;
    void beep() override;
    void startProgress(const QString &title, int options) override;
    void endProgress() override;
    void animateProgress(const QString &title) override;
    void setProgress(double percent) override;
    void showNoMatches() override;
    void showFilesTab() override { if (filesTab) filesTab(); }
    void showResultsTab() override { if (resultsTab) resultsTab(); }
    void enableFindClearButton(bool on) override;
    QString searchFieldText() override { return fieldText ? fieldText() : QString(); }
    void setSearchFieldText(const QString &t) override { if (setFieldText) setFieldText(t); }
    void setUIState(int s) override { if (uiState) uiState(s); }
    CatItem::Ptr shownScanItem() override { return shownScan ? shownScan() : nullptr; }
    std::vector<CatItem::Ptr> selectedScanResultsItems() override {
        return selection ? selection() : std::vector<CatItem::Ptr>{};
    }
};

// The shell hears a search start and end ("SKFileBrowserSearchStarted-
// Notification", "SKFileBrowserSearchEndedNotification") through the
// application delegate installed when they happen.
void connectSearchToAppDelegate(FindSearchController *controller);

// The Find command: closes the shared panel when it shows, else shows it
// for set 0.
void performFindPanelAction();
