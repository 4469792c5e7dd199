/*
 * Connects the browser to the previewer, which runs behind a link and is launched on first need.
 * Calls that show something go through connected(), which launches it if necessary; asking for
 * visibility, hiding and clearing failed paths leave a previewer that is not running alone. In the
 * other direction BrowserPreviewerDelegate answers its questions by looking items up by keyref.
 * Failed calls are logged and not reported to the caller.
 */
#include "gui/results/browser/widgets/previewer_link.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/results/browser/widgets/browser_cells.h"
#include "gui/core/helpers/sk_fp_cache.h"
#include "platform/link/connection.h"

QString CatItemPreviewNode::fileType() const { return browser_cells::fileType(*item_); }

bool BrowserPreviewerDelegate::isItemReady(const PreviewNode &node) {
    const CatItem::Ptr item = CatItem::existing_item_with_keyref(node.keyref());
    // An item that no longer exists, or a delegate without a ready function, counts as not ready.
    return item && ready_ && ready_(*item);
}

std::shared_ptr<const PreviewNode> BrowserPreviewerDelegate::existing_item_with_keyref(
    int64_t keyref) {
    CatItem::Ptr item = CatItem::existing_item_with_keyref(keyref);
    return item ? std::make_shared<CatItemPreviewNode>(std::move(item)) : nullptr;
}

PreviewerBrowserLink::PreviewerBrowserLink(Previewer::Setup setup,
                                           std::function<bool(const CatItem &)> ready)
    : delegate_(std::make_unique<BrowserPreviewerDelegate>(std::move(ready))),
      cache_(setup.cache) {
    // The raw pointer stays valid for the previewer's life: delegate_ is declared before
    // previewer_ and so is destroyed after it.
    setup.delegate = delegate_.get();
    previewer_ = std::make_unique<Previewer>(std::move(setup));
}

PreviewerBrowserLink::~PreviewerBrowserLink() = default;

bool PreviewerBrowserLink::connected() {
    if (previewer_->remote()) return true;
    // While a launch is under way the call is dropped, not queued, and no second launch is
    // started.
    if (previewer_->launching()) return false;
    if (previewer_->launch_and_connect() != 0) VXLog("The previewer did not connect");
    return previewer_->remote() != nullptr;
}

void PreviewerBrowserLink::call(const char *selector) {
    if (!connected()) return;
    const sklink::Result r = previewer_->remote()->invoke(selector, {});
    if (!r.ok()) VXLog("%s to the previewer failed: %s", selector, r.message.c_str());
}

bool PreviewerBrowserLink::isVisible() const {
    // Never started, never shown.
    if (!previewer_->remote()) return false;
    const sklink::Result r = previewer_->remote()->invoke("isPreviewerVisible", {});
    return r.ok() && r.value.as_bool();
}

void PreviewerBrowserLink::hidePreviewWindow() {
    // Tested first because call() would otherwise launch the previewer just to hide its window.
    if (previewer_->remote()) call("hidePreviewWindow");
}

void PreviewerBrowserLink::bring_windows_forward() { call("bring_windows_forward"); }

void PreviewerBrowserLink::change_node_selection(const NodeSelection &selection) {
    if (!connected()) return;
    // Without an item the node is null, and the count n still tells the previewer how much is
    // selected.
    previewer_->change_node_selection(
        selection.catitem ? std::make_shared<CatItemPreviewNode>(selection.catitem) : nullptr,
        selection.n);
}

void PreviewerBrowserLink::flushCache() {
    (cache_ ? *cache_ : SKFPCache::sharedCache()).flushCache();
}

void PreviewerBrowserLink::clearPreviewerFailedPaths() {
    if (previewer_->remote()) call("clearPreviewerFailedPaths");
}
