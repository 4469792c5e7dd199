/*
 * Selection changes travel through one shared center, and each BrowserPreview passes them on to
 * its previewer link once that exists. The link is made by the first preview_action that needs it
 * and then kept, so hiding and showing reuse it. An explicit show or refresh reads the selection
 * afresh instead of waiting for an announcement.
 */
#include "gui/results/browser/browser_preview.h"

NodeSelectionCenter *NodeSelectionCenter::shared() {
    // Created on first use and never deleted, so it outlives every object connected to it.
    static NodeSelectionCenter *center = new NodeSelectionCenter;
    return center;
}

BrowserPreview::BrowserPreview(std::function<std::vector<CatItem::Ptr>()> selection,
                               LinkFactory makeLink, QObject *parent)
    : QObject(parent), selection_(std::move(selection)), make_link_(std::move(makeLink)) {
    // Once the previewer runs it follows every new selection.
    connect(NodeSelectionCenter::shared(), &NodeSelectionCenter::node_selected, this,
            [this](const NodeSelection &sel) {
                // link_ is looked up at each signal, so a link made after this connection is
                // served as well.
                if (link_) link_->change_node_selection(sel);
            });
}

BrowserPreview::~BrowserPreview() = default;

NodeSelection BrowserPreview::node_selected_dictionary(int32_t count, const CatItem::Ptr &item) {
    return {count, item};
}

void BrowserPreview::notify_selection_changed(int32_t count, const CatItem::Ptr &item) {
    emit NodeSelectionCenter::shared()->node_selected(node_selected_dictionary(count, item));
}

// The item is given only for a single selection: three selected items yield a count of 3 and a
// null item.
NodeSelection BrowserPreview::currentSelection() const {
    const auto items = selection_ ? selection_() : std::vector<CatItem::Ptr>{};
    return node_selected_dictionary(int32_t(items.size()),
                                    items.size() == 1 ? items.front() : nullptr);
}

void BrowserPreview::preview_action() {
    if (link_ && link_->isVisible()) {
        link_->hidePreviewWindow();
        return;
    }
    const NodeSelection sel = currentSelection();
    if (!link_ && make_link_) link_ = make_link_();
    if (!link_) return;
    link_->bring_windows_forward();
    link_->change_node_selection(sel);
}

void BrowserPreview::refreshPreview() {
    if (!link_ || !link_->isVisible()) return;
    // Cached content and remembered failures go first, so the selection sent below is not answered
    // from them.
    link_->flushCache();
    link_->clearPreviewerFailedPaths();
    const NodeSelection sel = currentSelection();
    link_->bring_windows_forward();
    link_->change_node_selection(sel);
}

bool BrowserPreview::keyPressed(const QString &characters, bool fromBrowserList) {
    if (!fromBrowserList) return false;
    // A space anywhere in the characters counts.
    if (!characters.contains(' ') || (screen_reader_ && screen_reader_())) return false;
    preview_action();
    return true;
}
