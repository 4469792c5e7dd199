/*
 * Gives senders a way to announce selections and layout changes without knowing the receiving
 * windows: each function emits a signal of one shared object.
 */
#include "gui/results/expert/expert_notices.h"

ExpertNotices *ExpertNotices::shared() {
    static ExpertNotices *notices = new ExpertNotices;
    return notices;
}

void expert_post_node_selected(int n, const CatItem::Ptr &item) {
    emit ExpertNotices::shared()->nodeSelected(n, n == 1 ? item : nullptr);
}

void expert_post_media_selected(int32_t mediaID) {
    emit ExpertNotices::shared()->mediaSelected(mediaID);
}

void expert_post_abl_changed() {
    emit ExpertNotices::shared()->ablChanged();
}
