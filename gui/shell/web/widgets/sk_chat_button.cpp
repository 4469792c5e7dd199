/*
 * Puts a chat button in the menu bar's top right corner while the chat status is online and takes
 * it out when it goes offline. The button's parent tells who deletes it: the menu bar while it
 * sits in the corner, this controller otherwise.
 */
#include "gui/shell/web/widgets/sk_chat_button.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/base/app_delegate.h"
#include "gui/shell/web/chat_status.h"

#include <QMenuBar>
#include <QPushButton>

SKChatButtonController::SKChatButtonController(SKChatStatus *status, QMenuBar *menuBar)
    : QObject(menuBar), status_(status), menuBar_(menuBar) {
    button_ = new QPushButton(VXLocalizedString("Questions? Chat Now!"));
    button_->setFlat(true);
    button_->setFocusPolicy(Qt::TabFocus);
    connect(button_, &QPushButton::clicked, this, [this] {
        if (SKAppDelegate::shared())
            SKAppDelegate::shared()->openURLOrShow(
                status_->chatPageUrl().toString(QUrl::FullyEncoded));
    });
    connect(status, &SKChatStatus::onlineChanged, this, &SKChatButtonController::goOnline);
    button_->hide();
    // A status that is online already is applied at once, without waiting for the next signal.
    if (status->online()) goOnline(true);
}

SKChatButtonController::~SKChatButtonController() {
    // Not in the menu bar: ours to delete. The menu bar itself is not asked:
    // this controller is its child and may go while it is being destroyed.
    if (button_ && !button_->parent()) delete button_;
}

void SKChatButtonController::goOnline(bool online) {
    if (!menuBar_ || !button_) return;
    QWidget *corner = menuBar_->cornerWidget(Qt::TopRightCorner);
    if (online) {
        // Already in place, so a repeated online report changes nothing.
        if (corner == button_) return;
        menuBar_->setCornerWidget(button_, Qt::TopRightCorner);
        button_->show();
    } else if (corner == button_) {
        menuBar_->setCornerWidget(nullptr, Qt::TopRightCorner);
        button_->hide();
        // Without a parent the button is the controller's again, which is what the destructor
        // tests.
        button_->setParent(nullptr);
    }
    menuBar_->adjustSize();
}
