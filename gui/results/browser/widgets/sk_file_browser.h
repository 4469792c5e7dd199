// The results step: the scans outline (expert mode, in a split view whose
// sizes are kept as "FileBrowserSplitView"), the found-file outline and the
// search tab, the title naming the medium, and the bottom bar with the
// summary line, the preview button and the Recover button the main window
// hands in. Decisions are the BrowserModel's; this class feeds and draws
// the outlines and routes their events.
#pragma once

#include "VXCommon/controls/outline/vx_outline_view.h"
#include "gui/results/browser/browser_callbacks.h"
#include "gui/results/browser/browser_catalog.h"
#include "gui/results/browser/browser_model.h"
#include "gui/results/browser/browser_preview.h"
#include "gui/results/browser/widgets/browser_cell_delegate.h"
#include "gui/results/browser/widgets/browser_outline_models.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class FileBrowser;
}
class QLineEdit;
class QMenu;
class SKPreviewButton;
class SKTableView;
class SKUserDefaults;

class SKFileBrowser : public QWidget,
                      public BrowserViewState,
                      public browser::CatalogOutlines,
                      public VXOutlineViewDelegate {
    Q_OBJECT
  public:
    struct Setup {
        BrowserBackend *backend = nullptr;
        CatItemChildrenLoader *loader = nullptr;
        CatItemRefresher *refresher = nullptr;
        bool expert = false;
        // The medium's name for a scan; a null string when it is not known.
        std::function<QString(const Scan &)> mediumName;
        // The medium's tool tip for a scan row; empty when it is not known.
        std::function<QString(const Scan &)> mediumToolTip;
        // nullptr: the shell's previewer (SKFilePreview).
        BrowserPreview::LinkFactory previewLink;
        SKUserDefaults *settings = nullptr;  // nullptr: the shared store
        std::function<bool()> screenReader;  // nullptr: QAccessible::isActive
    };
    explicit SKFileBrowser(Setup setup, QWidget *parent = nullptr);
    ~SKFileBrowser() override;

    BrowserModel *model() const { return model_; }
    // The browser's receiver of backend reports (kept alive by the owner
    // for the link).
    std::shared_ptr<BrowserCallbacks> callbacks() const { return callbacks_; }
    BrowserPreview *preview() const { return preview_; }

    // The scan items are the catalog's children; shown in workspace order,
    // unusable and unfinished scans left out. The newest scan is shown.
    void loadNewCatalog(const CatItem::Ptr &catalog, const ScanList &scans);
    void selectNewestScan();
    // The catalog state (tab, selected scans, expanded rows, selected row)
    // and its restoring; refreshCatalog rebuilds the catalog between them.
    QVariantMap catalogUIState() const;
    void applyCatalogUIState(const QVariantMap &state);
    void refreshCatalog();
    void setViewItem(const CatItem::Ptr &scanItem);
    CatItem::Ptr viewItem() const { return view_item_; }
    void updateUI();
    // The active scan's medium and type to the application delegate.
    void updateSourceMediaAndTaskFromSelection();
    QString titleText() const;
    QString titleImageName() const { return title_image_; }

    // The main window's buttons: the first of each is kept.
    void setRecoverButton(QAbstractButton *button);
    QAbstractButton *recoverButton() const { return recover_button_; }
    void setBackButton(QAbstractButton *button);
    QAbstractButton *backButton() const { return back_button_; }

    // Where the browser asks for its context menu (the recovery menu
    // builder); foundList tells the search tab's list from the outline.
    void setContextMenuProvider(std::function<QMenu *(SKFileBrowser *, bool foundList)> p) {
        menu_provider_ = std::move(p);
    }

    // The search tab's view and the results selected in it (the shell's
    // searches); it takes the place of the plain found list.
    void setSearchResultsView(QWidget *view, std::function<std::vector<CatItem::Ptr>()> selected);
    // The bottom bar's search field: Return searches the names.
    QLineEdit *searchField() const { return search_field_; }

    VXOutlineView *scansOutline() const { return scans_outline_; }
    VXOutlineView *fileOutline() const { return file_outline_; }
    SKTableView *foundList() const { return found_list_; }
    BrowserFileModel *fileModel() const { return file_model_; }
    ScansOutlineModel *scansModel() const { return scans_model_; }
    BrowserCellDelegate *fileCells() const { return file_cells_; }
    BrowserCellDelegate *scanCells() const { return scan_cells_; }
    SKPreviewButton *previewButton() const { return preview_button_; }
    QWidget *scansPane() const;

    // The double action of both outlines.
    void outlineViewDoubleClick(VXOutlineView *outline, const QModelIndex &index);

    // BrowserViewState
    CatItem::Ptr activeScanItem() const override;
    bool onListTab() const override;
    std::vector<CatItem::Ptr> selectedFileItems() const override;
    std::vector<CatItem::Ptr> selectedFoundItems() const override {
        return found_selection_ ? found_selection_() : std::vector<CatItem::Ptr>{};
    }
    bool isExpanded(const CatItem::Ptr &item) const override;
    std::vector<CatItem::Ptr> fileRowItems() const override;
    void reloadVisibleTable() override;

    // browser::CatalogOutlines
    bool listTabSelected() const override { return onListTab(); }
    void selectTab(bool listTab) override;
    std::vector<CatItem::Ptr> scanRowItems() const override;
    void selectScanRows(const QList<int> &rows) override;
    std::vector<CatItem::Ptr> expandedFileItems() const override;
    void expandFileItem(const CatItem::Ptr &item) override;
    int selectedFileRow() const override;
    void scrollFileRowToVisible(int row) override;

    // VXOutlineViewDelegate
    std::optional<bool> shouldAcceptKeyDown(VXOutlineView *, QKeyEvent *) override;
    std::optional<bool> keyPressed(QKeyEvent *event, VXOutlineView *view) override;
    std::optional<bool> shouldAcceptMouseDown(VXOutlineView *view, QMouseEvent *event) override;
    std::optional<QMenu *> menuForEvent(QContextMenuEvent *event, VXOutlineView *view) override;

  private:
    browser_cells::CellContext contextFor(const CatItem &item, browser_cells::Outline o) const;
    bool screenReaderActive() const;
    void scanSelectionChanged();
    void fileSelectionChanged();
    void openTwoLevels();
    void visibleRows(std::vector<QModelIndex> *out, const QModelIndex &parent) const;
    SKUserDefaults &settings() const;

    Setup setup_;
    std::unique_ptr<Ui::FileBrowser> ui_;
    BrowserModel *model_ = nullptr;
    std::shared_ptr<BrowserCallbacks> callbacks_;
    BrowserPreview *preview_ = nullptr;
    ScansOutlineModel *scans_model_ = nullptr;
    BrowserFileModel *file_model_ = nullptr;
    VXOutlineView *scans_outline_ = nullptr;
    VXOutlineView *file_outline_ = nullptr;
    SKTableView *found_list_ = nullptr;
    BrowserCellDelegate *scan_cells_ = nullptr;
    BrowserCellDelegate *file_cells_ = nullptr;
    SKPreviewButton *preview_button_ = nullptr;
    QLineEdit *search_field_ = nullptr;
    std::function<std::vector<CatItem::Ptr>()> found_selection_;
    QPointer<QAbstractButton> recover_button_;
    QPointer<QAbstractButton> back_button_;
    CatItem::Ptr catalog_;
    CatItem::Ptr view_item_;
    // The first row's children are still coming: the second level opens
    // when they arrive.
    CatItem::Ptr two_level_pending_;
    QString title_image_;
    std::function<QMenu *(SKFileBrowser *, bool)> menu_provider_;
};
