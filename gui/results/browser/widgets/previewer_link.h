// The results browser's previewer: the shell's Previewer link, started on
// first use, with the browser as its delegate. The preview window's own
// state (visible, hidden, in front, failed paths) lives in SKFilePreview
// and is asked over the link.
#pragma once

#include "gui/results/browser/browser_preview.h"
#include "gui/core/helpers/preview_node.h"
#include "gui/core/helpers/previewer.h"

#include <functional>
#include <memory>

class SKFPCache;

// What the previewer reads of a found-file item.
class CatItemPreviewNode : public PreviewNode {
  public:
    explicit CatItemPreviewNode(CatItem::Ptr item) : item_(std::move(item)) {}
    const CatItem::Ptr &item() const { return item_; }
    int64_t keyref() const override { return item_->keyref(); }
    bool isFolder() const override { return item_->is_dir(); }
    bool markedBad() const override { return item_->is_bad(); }
    bool markedGood() const override { return item_->is_good(); }
    int64_t dataSize() const override { return item_->data_size(); }
    int32_t resourceSize() const override { return item_->rsrc_size(); }
    int64_t modifiedDate() const override { return item_->nodeInfo().modified_date; }
    QString name() const override { return item_->name(); }
    QString fileType() const override;
    uint32_t typeCode() const override { return item_->nodeInfo().type_code; }
    uint32_t creatorCode() const override { return item_->nodeInfo().creator_code; }

  private:
    CatItem::Ptr item_;
};

// The browser's side of the previewer's questions.
class BrowserPreviewerDelegate : public PreviewerDelegate {
  public:
    explicit BrowserPreviewerDelegate(std::function<bool(const CatItem &)> ready)
        : ready_(std::move(ready)) {}
    bool isItemReady(const PreviewNode &node) override;
    std::shared_ptr<const PreviewNode> existing_item_with_keyref(int64_t keyref) override;

  private:
    std::function<bool(const CatItem &)> ready_;
};

class PreviewerBrowserLink : public BrowserPreviewLink {
  public:
    // setup.delegate is replaced by the browser's; setup.cache (nullptr:
    // the shared cache) is the cache flushed on a refresh.
    PreviewerBrowserLink(Previewer::Setup setup, std::function<bool(const CatItem &)> ready);
    ~PreviewerBrowserLink() override;
    Previewer &previewer() { return *previewer_; }

    bool isVisible() const override;
    void hidePreviewWindow() override;
    void bring_windows_forward() override;
    void change_node_selection(const NodeSelection &selection) override;
    void flushCache() override;
    void clearPreviewerFailedPaths() override;

  private:
    bool connected();
    void call(const char *selector);
    std::unique_ptr<BrowserPreviewerDelegate> delegate_;
    std::unique_ptr<Previewer> previewer_;
    SKFPCache *cache_;
};
