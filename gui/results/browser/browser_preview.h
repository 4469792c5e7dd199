// The results browser's link to the previewer and its announcement of the
// selection: the space bar shows or hides the preview of the selected
// file, a settings change refreshes a visible preview, and every change of
// the selection is announced as "node_selected".
#pragma once

#include "gui/results/tree/cat_item.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// {"n": count} with "catitem" only when an item is given.
struct NodeSelection {
    int32_t n = 0;
    CatItem::Ptr catitem;
};

// What the browser asks of the previewer.
class BrowserPreviewLink {
  public:
    virtual ~BrowserPreviewLink() = default;
    virtual bool isVisible() const = 0;
    virtual void hidePreviewWindow() = 0;
    virtual void bring_windows_forward() = 0;
    virtual void change_node_selection(const NodeSelection &selection) = 0;
    virtual void flushCache() = 0;
    virtual void clearPreviewerFailedPaths() = 0;
};

// Posts "node_selected" to whoever watches the selection (the previewer
// link, the inspectors).
class NodeSelectionCenter : public QObject {
    Q_OBJECT
  public:
    static NodeSelectionCenter *shared();
  signals:
    void node_selected(const NodeSelection &selection);
};

class BrowserPreview : public QObject {
    Q_OBJECT
  public:
    using LinkFactory = std::function<std::unique_ptr<BrowserPreviewLink>()>;
    // selection: the browser's selected items; makeLink: the previewer,
    // made on first use.
    BrowserPreview(std::function<std::vector<CatItem::Ptr>()> selection, LinkFactory makeLink,
                   QObject *parent = nullptr);
    ~BrowserPreview() override;

    static NodeSelection node_selected_dictionary(int32_t count, const CatItem::Ptr &item);
    static void notify_selection_changed(int32_t count, const CatItem::Ptr &item);

    void preview_action();
    // "abl_changed" and "SKRefreshPreviewNotification".
    void refreshPreview();
    // A key the file outline or the found list did not take: the space bar
    // shows or hides the preview, except while a screen reader runs (it
    // keeps the space bar). True when the key is consumed.
    bool keyPressed(const QString &characters, bool fromBrowserList);
    void setScreenReaderTest(std::function<bool()> active) { screen_reader_ = std::move(active); }
    BrowserPreviewLink *previewer() const { return link_.get(); }

  private:
    NodeSelection currentSelection() const;
    std::function<std::vector<CatItem::Ptr>()> selection_;
    LinkFactory make_link_;
    std::unique_ptr<BrowserPreviewLink> link_;
    std::function<bool()> screen_reader_;
};
