#include "VXCommon/controls/statusbar/vx_status_bar_manager.h"

#include "VXCommon/controls/buttons/vx_textured_button.h"
#include "VXCommon/controls/layout/vx_layout_geometry.h"

#include <QAbstractButton>
#include <QMainWindow>
#include <QStyle>

#include <cmath>

std::vector<QPointF> VXDrawerLayout(const std::vector<VXDrawerItem> &items, bool isLeft,
                                    double drawerWidth) {
    const double band = isLeft ? drawerWidth - 137 : 2;
    const double bandW = kVXDrawerOpen, barH = kVXStatusBarHeight;
    std::vector<QPointF> out;
    const size_t n = items.size();
    auto floorX = [&](const VXDrawerItem &i) {
        return band + std::floor((bandW - i.size.width()) / 2);
    };
    if (n == 1 && items[0].textured && items[0].size.height() == 23) {
        out.push_back({floorX(items[0]), 19});
    } else if (n == 2 && items[0].textured && items[1].textured) {
        out.push_back({floorX(items[0]), 50});
        out.push_back({floorX(items[1]), 19});
    } else if (n >= 3) {
        // Spaced evenly over the bar's height, the first on top.
        double total = 0;
        for (const VXDrawerItem &i : items) total += i.size.height();
        const double gap = (barH - total) / double(n + 1);
        double top = barH;
        for (const VXDrawerItem &i : items) {
            top -= gap + i.size.height();
            out.push_back({band + (bandW - i.size.width()) / 2, top});
        }
    } else {
        for (size_t k = 0; k < n; ++k) {
            const VXDrawerItem &i = items[k];
            const double y = i.button ? 16 + 30.0 * double(k) : (barH - i.size.height()) / 2;
            out.push_back({band + (bandW - i.size.width()) / 2, y});
        }
    }
    return out;
}

QWidget *VXContentView(QWidget *window) {
    auto *mw = qobject_cast<QMainWindow *>(window);
    if (!mw) return window;
    if (!mw->centralWidget()) mw->setCentralWidget(new QWidget);
    return mw->centralWidget();
}

namespace {

void takeOut(QWidget *view) {
    if (view && view->parentWidget()) {
        view->hide();
        view->setParent(nullptr);
    }
}

QRectF movedBelow(QRectF r) {
    r.moveTop(-r.height());
    return r;
}

}  // namespace

VXStatusBarManager::VXStatusBarManager(VXAnimationHelper *helper, QObject *parent)
    : QObject(parent), helper_(helper) {
    QWidget *content = helper->window() ? VXContentView(helper->window()) : nullptr;
    if (!content) return;
    VXEnableAutoresizing(content);
    const double w = content->width();
    main_ = new VXStatusBarMidView(content);
    VXSetFrame(main_, QRectF(0, 0, w, kVXStatusBarHeight));
    VXSetAutoresizingMask(main_, VXResizeWidth | VXResizeMaxYMargin);
    VXEnableAutoresizing(main_);
    left_ = new VXStatusBarLeftSideView(main_);
    VXSetFrame(left_, QRectF(-123, 0, kVXDrawerWidth, kVXStatusBarHeight));
    right_ = new VXStatusBarRightSideView(main_);
    VXSetFrame(right_, QRectF(w - 27, 0, kVXDrawerWidth, kVXStatusBarHeight));
    VXSetAutoresizingMask(right_, VXResizeMinXMargin);

    help_view_ = new QWidget;
    help_view_->resize(200, int(kVXStatusBarHeight));
    VXSetAutoresizingMask(help_view_, VXResizeWidth);
    VXEnableAutoresizing(help_view_);
    help_text_ = new VXStatusTextField(help_view_);
    const QRectF textFrame(14, 14, 200 - 28, kVXStatusBarHeight - 28);
    VXSetFrame(help_text_, textFrame);
    VXSetAutoresizingMask(help_text_, VXResizeWidth);
    help_button_ = new QToolButton(help_view_);
    help_button_->setIcon(QIcon::fromTheme(
        "help-browser", help_button_->style()->standardIcon(QStyle::SP_TitleBarContextHelpButton)));
    help_button_->setAutoRaise(true);
    VXSetFrame(help_button_, QRectF(textFrame.right() - 25, textFrame.y(), 25, 25));
    VXSetAutoresizingMask(help_button_, VXResizeMinXMargin | VXResizeMaxYMargin);
    help_button_->raise();
    help_button_->hide();
    connect(help_text_, &URLTextField::urlTextDidClickLink, this,
            [this](QWidget *, const QString &link) {
                emit statusBarManagerDidClickLinkURL(this, QUrl(link));
            });
    main_->show();
}

VXStatusBarManager::~VXStatusBarManager() {
    // The help view is ours whether or not it is shown.
    if (help_view_ && !help_view_->parentWidget()) delete help_view_;
}

void VXStatusBarManager::setHelp(const QString &text) {
    if (!help_text_) return;
    help_text_->setText(text);
}

void VXStatusBarManager::setHelpRichText(const QString &html) {
    if (!help_text_) return;
    help_text_->setHtml(html);
}

void VXStatusBarManager::setHelp(const QString &text, const Items &left, const Items &right,
                                 bool layoutDrawer) {
    setHelp(text);
    setStatusContent(help_view_, left, right, layoutDrawer);
}

void VXStatusBarManager::setHelpButtonHidden(bool hidden) {
    if (help_button_) help_button_->setHidden(hidden);
}

void VXStatusBarManager::arrange(const QList<QWidget *> &items, bool isLeft) {
    std::vector<VXDrawerItem> model;
    for (QWidget *w : items)
        model.push_back({QSizeF(w->size()), qobject_cast<VXTexturedButton *>(w) != nullptr,
                         qobject_cast<QAbstractButton *>(w) != nullptr});
    const std::vector<QPointF> origins =
        VXDrawerLayout(model, isLeft, (isLeft ? left_ : right_)->width());
    for (qsizetype i = 0; i < items.size(); ++i) {
        QWidget *w = items[i];
        const QPointF o = origins[size_t(i)];
        // y up inside the drawer's height.
        w->move(int(o.x()), int(kVXStatusBarHeight - o.y() - w->height()));
    }
}

void VXStatusBarManager::replaceItems(QWidget *drawer, const QList<QWidget *> &items) {
    for (QObject *c : drawer->children())
        if (auto *w = qobject_cast<QWidget *>(c); w && !items.contains(w)) takeOut(w);
    for (QWidget *w : items) {
        const QPoint at = w->pos();
        w->setParent(drawer);
        w->move(at);
        w->show();
    }
}

void VXStatusBarManager::setStatusContent(QWidget *content, const Items &left, const Items &right,
                                          bool layoutDrawer) {
    if (!main_) return;
    bool leftOpen = left_open_, rightOpen = right_open_;
    if (left) {
        if (layoutDrawer) arrange(*left, true);
        pending_left_.reset();
        if (!left->isEmpty()) {
            replaceItems(left_, *left);
            leftOpen = true;
        } else {
            pending_left_ = *left;
            leftOpen = false;
        }
    }
    if (right) {
        if (layoutDrawer) arrange(*right, false);
        pending_right_.reset();
        if (!right->isEmpty()) {
            replaceItems(right_, *right);
            rightOpen = true;
        } else {
            pending_right_ = *right;
            rightOpen = false;
        }
    }
    const double barW = main_->width();
    const double leftShown = leftOpen ? kVXDrawerOpen : kVXDrawerClosed;
    const double rightShown = rightOpen ? kVXDrawerOpen : kVXDrawerClosed;
    QList<QWidget *> views;
    QList<QRectF> frames;
    if (content) {
        const QRectF end(leftShown, 0, barW - leftShown - rightShown, kVXStatusBarHeight);
        if (content->parentWidget() != main_.data()) {
            content->setParent(main_);
            VXSetFrame(content, movedBelow(end));
            VXSetAutoresizingMask(content, VXResizeWidth | VXResizeMaxYMargin);
            content->show();
        }
        content->raise();
        if (VXFrameOf(content) != end) {
            views.append(content);
            frames.append(end);
        }
    }
    if (content != current_.data()) {
        if (old_ && old_ != current_) takeOut(old_);
        old_ = current_;
        current_ = content;
    }
    if (old_) {
        views.append(old_);
        frames.append(movedBelow(VXFrameOf(old_)));
    }
    const QRectF lf = VXFrameOf(left_), rf = VXFrameOf(right_);
    if (lf.x() != leftShown - left_->width()) {
        views.append(left_);
        frames.append(lf.translated(leftShown - left_->width() - lf.x(), 0));
    }
    if (rf.x() != barW - rightShown) {
        views.append(right_);
        frames.append(rf.translated(barW - rightShown - rf.x(), 0));
    }
    if (!views.isEmpty())
        helper_->animateViews(views, frames, {{VXDisableAnimationOption, disable_animation_}});
    left_open_ = leftOpen;
    right_open_ = rightOpen;
}

void VXStatusBarManager::animationHelperDidAnimate(VXAnimationHelper *) {
    if (old_ && old_ != current_) takeOut(old_);
    old_ = nullptr;
    if (pending_left_) replaceItems(left_, *pending_left_);
    if (pending_right_) replaceItems(right_, *pending_right_);
    pending_left_.reset();
    pending_right_.reset();
}

VXTexturedButton *VXStatusBarManager::createStatusBarButtonWithHeight(bool tall) {
    auto *b = new VXTexturedButton;
    b->resize(103, tall ? 64 : 23);
    return b;
}

VXTexturedButton *VXStatusBarManager::createStatusBarButtonWithTitle(const QString &title) {
    VXTexturedButton *b = createStatusBarButtonWithHeight(false);
    b->setText(title);
    return b;
}
