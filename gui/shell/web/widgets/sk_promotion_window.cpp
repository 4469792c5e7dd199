/*
 * Turns the presentations the promotion emits into top-level windows that delete themselves on
 * closing, and carries the checkbox's state back to the model. attach first gives the model a way
 * to ask for the screen's size, then listens for showPromotion. The constructor fills the form and
 * closeEvent reports the answer. A window keeps a plain pointer to the promotion, so the promotion
 * must outlive it.
 */
#include "gui/shell/web/widgets/sk_promotion_window.h"

#include "gui/core/base/app_delegate.h"
#include "ui_SKPromotionWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

SKPromotionWindow::SKPromotionWindow(SKPromotion *promotion, const SKPromoPresentation &p,
                                     QWidget *parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::SKPromotionWindow>()),
      promotion_(promotion), page_(p.url) {
    ui_->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(p.title);
    ui_->headline->setText(p.title);
    // The address goes into markup, so the shown text and the href are both escaped: an & in a
    // query becomes &amp; and can't start an entity.
    const QString shown = p.url.toDisplayString().toHtmlEscaped();
    ui_->page->setText("<a href=\"" + p.url.toString(QUrl::FullyEncoded).toHtmlEscaped() + "\">" +
                       shown + "</a>");
    ui_->page->setAccessibleName(p.url.toDisplayString());
    ui_->checkbox->setText(p.checkboxLabel);
    ui_->checkbox->setEnabled(p.checkboxEnabled);
    // A clicked link opens outside, as every page of the maker does.
    connect(ui_->page, &QLabel::linkActivated, this, [this] {
        if (SKAppDelegate::shared())
            SKAppDelegate::shared()->openURLOrShow(page_.toString(QUrl::FullyEncoded));
    });
    // The larger of each dimension wins: 300x500 asked for with a minimum of 400x200 gives
    // 400x500.
    resize(p.size.expandedTo(minimumSizeHint()));
}

SKPromotionWindow::~SKPromotionWindow() = default;

bool SKPromotionWindow::checkboxOn() const {
    return ui_->checkbox->isChecked();
}

void SKPromotionWindow::closeEvent(QCloseEvent *event) {
    // A widget can get more than one close event; told_ lets only the first reach the model.
    if (!told_ && promotion_) {
        told_ = true;
        promotion_->windowWillClose(checkboxOn());
    }
    QWidget::closeEvent(event);
}

void SKPromotionWindow::attach(SKPromotion *promotion, QWidget *parent) {
    // Both lambdas may run after parent is gone. The QPointer is null then, so the primary
    // screen's size is used and the window is made without a parent.
    QPointer<QWidget> owner(parent);
    promotion->setAvailableSize([owner] {
        QScreen *s = owner ? owner->screen() : QGuiApplication::primaryScreen();
        return s ? s->availableSize() : QSize();
    });
    QObject::connect(promotion, &SKPromotion::showPromotion, promotion,
                     [promotion, owner](const SKPromoPresentation &p) {
                         auto *w = new SKPromotionWindow(promotion, p, owner);
                         QScreen *s = w->screen();
                         // For a 400x300 window on an area centred at (959, 539): the window's own
                         // centre is (199, 149), so its corner goes to (760, 390).
                         if (s) w->move(s->availableGeometry().center() - w->rect().center());
                         w->show();
                         w->raise();
                         w->activateWindow();
                     });
}
