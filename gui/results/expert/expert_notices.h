// The notices the expert windows follow and give: "node_selected" (the
// results browser's selection), "media_selected" (the main window's medium),
// "abl_changed" (a new allocation-block layout) and "SKBlockWindowIsClosing".
// The browser views and the main window post through the functions below;
// windows connect to the shared object's signals.
#pragma once

#include "gui/results/tree/cat_item.h"

#include <QObject>

class ExpertNotices : public QObject {
    Q_OBJECT
  public:
    static ExpertNotices *shared();

  signals:
    // n selected nodes; item the single one, else null.
    void nodeSelected(int n, CatItem::Ptr item);
    void mediaSelected(int32_t mediaID);
    void ablChanged();
    void blockWindowIsClosing(QObject *controller);
};

// "node_selected" with "n" and "catitem" (null when not exactly one).
void expert_post_node_selected(int n, const CatItem::Ptr &item);
// "media_selected" with "media_id".
void expert_post_media_selected(int32_t mediaID);
void expert_post_abl_changed();
