/*
 * Wires the configured web features to one main window, handing the promotion and the upgrade
 * check to their own attach functions.
 */
#include "gui/shell/web/widgets/sk_web_features_view.h"

#include "gui/shell/web/promotion.h"
#include "gui/shell/web/upgrade_notice.h"
#include "gui/shell/web/web_features.h"
#include "gui/shell/web/widgets/sk_chat_button.h"
#include "gui/shell/web/widgets/sk_promotion_window.h"
#include "gui/shell/web/widgets/sk_upgrade_notice_alert.h"

#include <QMainWindow>
#include <QMenuBar>

namespace SKWebFeaturesView {

SKChatButtonController *attach(SKWebFeatures *web, QMainWindow *window) {
    // Without both a model and a window nothing is connected.
    if (!web || !window) return nullptr;
    if (web->promotion()->configured()) SKPromotionWindow::attach(web->promotion(), window);
    if (web->upgradeCheck()->configured()) SKUpgradeNoticeAlert::attach(web->upgradeCheck(), window);
    SKChatStatus *chat = web->chatController();
    // QMainWindow makes an empty menu bar when it has none, so the controller gets one either way.
    return chat ? new SKChatButtonController(chat, window->menuBar()) : nullptr;
}

}  // namespace SKWebFeaturesView
