/*
 * Runs a preferences window in which checkable toolbar actions stand for panes and one pane's view
 * shows at a time. A click, selectController, the first showWindow and the removal of the shown
 * pane all lead to itemAction, which takes the old view out, builds a new container, sizes the
 * window and checks the item. Panes are held through guarded pointers and are not owned here, so
 * an item can outlive its pane and then carries null. An event filter on the window saves its
 * position as it moves and tells the panes when it closes.
 */
#include "VXCommon/controls/preferences/vx_preferences.h"

#include "VXCommon/controls/categories/vx_text.h"
#include "VXCommon/foundation/vx_cfuncs.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QToolBar>

#include <algorithm>
#include <cmath>

namespace {

// The smallest toolbar item: its 32-point image.
constexpr double kItemMinWidth = 32;

}  // namespace

// view_ is a QPointer, so a view that was already deleted along with its parent reads as null here
// and is not deleted twice.
VXPreferencesItemViewController::~VXPreferencesItemViewController() {
    delete view_;
}

// Deletes the previous view. Setting the same view again must return early, or the view being kept
// would be deleted. A new view appears in the window only when itemAction next runs for this pane.
void VXPreferencesItemViewController::setView(QWidget *view) {
    if (view_ == view) return;
    delete view_;
    view_ = view;
}

QString VXPreferencesItemViewController::identifier() const {
    return QString::asprintf("<%p>", static_cast<const void *>(this));
}

VXPreferencesWindowController::VXPreferencesWindowController(const QString &toolbarIdentifier,
                                                             unsigned options, QSettings *settings,
                                                             QObject *parent)
    : QObject(parent),
      toolbar_identifier_(toolbarIdentifier),
      options_(options),
      settings_(settings),
      window_(std::make_unique<QMainWindow>()) {
    window_->setGeometry(0, 0, 100, 100);
    window_->setContextMenuPolicy(Qt::PreventContextMenu);  // no toolbar customisation
    content_ = new QWidget;
    window_->setCentralWidget(content_);
    toolbar_ = new QToolBar(window_.get());
    toolbar_->setObjectName(toolbarIdentifier);
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar_->setIconSize(QSize(32, 32));
    toolbar_->toggleViewAction()->setVisible(false);
    window_->addToolBar(Qt::TopToolBarArea, toolbar_);
    group_ = new QActionGroup(this);
    group_->setExclusive(true);
    window_->installEventFilter(this);
}

VXPreferencesWindowController::~VXPreferencesWindowController() {
    // items_ is declared after window_ and so is destroyed before it; with the filter gone, no
    // event from the closing window can reach eventFilter and read that list.
    if (window_) window_->removeEventFilter(this);
    // The panes own their views: they leave before the window goes.
    if (shown_view_) shown_view_->setParent(nullptr);
}

// The caller's settings are used but not owned. The fallback is created on first use and kept for
// the controller's lifetime.
QSettings &VXPreferencesWindowController::settings() {
    if (settings_) return *settings_;
    if (!own_settings_) own_settings_ = std::make_unique<QSettings>();
    return *own_settings_;
}

VXObjToolbarItem *VXPreferencesWindowController::itemFor(
    const VXPreferencesItemViewController *pane) const {
    // The items hold guarded pointers, so a null pane would otherwise match an item whose pane has
    // been destroyed.
    if (!pane) return nullptr;
    for (VXObjToolbarItem *i : items_)
        if (i->representedObject() == pane) return i;
    return nullptr;
}

// The label and icon are copied into the item once, while itemAction asks the pane for its label
// afresh for the window title. items_ and identifiers_ grow together and must keep the same order,
// since removeController uses one index for both.
void VXPreferencesWindowController::addController(VXPreferencesItemViewController *pane) {
    if (!pane) return;
    auto *item = new VXObjToolbarItem(pane->identifier(), this);
    item->setText(pane->label());
    item->setIcon(pane->icon());
    item->setCheckable(true);
    item->setRepresentedObject(pane);
    group_->addAction(item);
    connect(item, &QAction::triggered, this, [this, item] { itemAction(item); });
    items_.append(item);
    identifiers_.append(item->itemIdentifier());
    toolbar_->addAction(item);
}

void VXPreferencesWindowController::removeController(VXPreferencesItemViewController *pane) {
    VXObjToolbarItem *item = itemFor(pane);
    if (!item) return;
    // The window does not keep showing a pane that has left: another one
    // (the first that stays) takes its place.
    if (item->isChecked() && items_.size() > 1)
        for (VXObjToolbarItem *other : items_)
            if (other != item) {
                // Runs while the leaving item is still in the list. With panes A, B and C and B
                // showing, removing B shows A, and removing A while it shows brings up B.
                // itemAction also takes the leaving pane's view out of the container, so the pane
                // gets it back undamaged.
                itemAction(other);
                break;
            }
    const qsizetype at = items_.indexOf(item);
    identifiers_.removeAt(at);
    items_.removeAt(at);
    toolbar_->removeAction(item);
    group_->removeAction(item);
    delete item;
}

void VXPreferencesWindowController::selectController(VXPreferencesItemViewController *pane) {
    if (VXObjToolbarItem *item = itemFor(pane)) itemAction(item);
}

// In toolbar order. An entry is null when its pane has been destroyed without being removed, so
// callers have to check.
QList<VXPreferencesItemViewController *> VXPreferencesWindowController::controllers() const {
    QList<VXPreferencesItemViewController *> out;
    for (VXObjToolbarItem *i : items_) out.append(i->representedObject());
    return out;
}

VXPreferencesItemViewController *VXPreferencesWindowController::selectedController() const {
    for (VXObjToolbarItem *i : items_)
        if (i->isChecked()) return i->representedObject();
    return nullptr;
}

// isHidden is false for a toolbar whose window has not been shown yet, so its height counts before
// the first show, when isVisible would still say no. The size hint serves because the toolbar may
// not have been laid out by then.
int VXPreferencesWindowController::toolbarExtent() const {
    return toolbar_ && !toolbar_->isHidden() ? toolbar_->sizeHint().height() : 0;
}

QSize VXPreferencesWindowController::contentSize() const {
    return container_ ? container_->size() : QSize();
}

void VXPreferencesWindowController::itemAction(VXObjToolbarItem *item) {
    if (!item || !item->representedObject()) return;
    VXPreferencesItemViewController *pane = item->representedObject();
    QWidget *view = pane->view();
    // A view 300 wide under labels that need 340 gives a width of 340, and the view is later
    // placed 20 points in. The view and its size are read before willSelect, so a pane must have
    // both ready by then. A pane without a view gets height 0.
    const int w = int(std::max(view ? double(view->width()) : 0.0, minimumViewWidth()));
    const int h = view ? view->height() : 0;

    pane->willSelect();
    // The shown pane's view is its own: it leaves the container before the
    // container goes, also when the same pane is chosen again.
    if (shown_view_) {
        shown_view_->hide();
        shown_view_->setParent(nullptr);
    }
    delete container_;
    auto *container = new QWidget(content_);
    container->setGeometry(0, 0, w, h);
    window_->setWindowTitle(pane->label());

    // With one item the toolbar is hidden and the window called Preferences.
    const bool one = items_.size() == 1;
    // Decided before the frame is computed, because toolbarExtent counts a hidden toolbar as 0. A
    // view 200 high under a toolbar of 60 makes a window 260 high, or 200 when it is the only
    // pane.
    toolbar_->setHidden(one);
    if (one) window_->setWindowTitle(VXLocalizedString("Preferences"));

    resizable_now_ = (options_ & Resizable) && pane->canResizeWindow();
    min_content_.reset();
    // The top edge stays where it is: a y-down window keeps its origin.
    const QSize frame(w, h + toolbarExtent());
    if (resizable_now_) {
        // Recorded only the first time, so a view that has grown since does not raise its own
        // minimum. The minimum is that of the content; the window's adds the toolbar.
        if (pane->viewOriginalSize().isNull() && view) pane->setViewOriginalSize(view->size());
        min_content_ = pane->viewOriginalSize();
        window_->setMinimumSize(int(min_content_->width()),
                                int(min_content_->height()) + toolbarExtent());
        window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        window_->resize(frame);
    } else {
        // Lifts the limits the previous pane left behind, which would otherwise clamp the resize;
        // setFixedSize then locks the new size.
        window_->setMinimumSize(0, 0);
        window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        window_->resize(frame);
        window_->setFixedSize(frame);
    }

    if (view) {
        view->setParent(container);
        view->move(int(std::floor((w - view->width()) / 2.0)),
                   int(std::floor((h - view->height()) / 2.0)));
        // Changing a widget's parent hides it, so the view has to be shown again in its new
        // container.
        view->show();
    }
    container->show();
    container_ = container;
    shown_view_ = view;
    // Needed when the call did not come from a click. setChecked does not emit triggered, so this
    // does not call itemAction again, and the exclusive group unchecks the previous item.
    item->setChecked(true);
    validateToolbarItems();
}

// An item whose pane is gone keeps its state. itemAction does not look at the enabled state, so
// selectController can still show a pane whose item is disabled.
void VXPreferencesWindowController::validateToolbarItems() {
    for (VXObjToolbarItem *i : items_)
        if (VXPreferencesItemViewController *p = i->representedObject())
            i->setEnabled(p->validateToolbarItem());
}

// Each label counts for at least the image's width: labels of 50.4, 20 and 40.3 give 50.4 + 32 +
// 40.3 = 122.7, rounded up to 123. Without items the result is 0.
double VXPreferencesWindowController::minimumViewWidth() const {
    QFont font = QApplication::font("QToolButton");
    font.setPointSizeF(14);
    double sum = 0;
    for (VXObjToolbarItem *i : items_)
        sum += std::max(VXProperSize(VXAttributedString{i->text(), font}).width(), kItemMinWidth);
    return std::ceil(sum);
}

void VXPreferencesWindowController::showWindow() {
    // A pane is chosen first because it sets the window's size, which the centring below depends
    // on. The centring happens on the first call only and is the fallback: a stored position then
    // replaces it. Later calls leave the window where it is.
    if (!selectedController() && !items_.isEmpty()) itemAction(items_.first());
    if (!set_window_frame_) {
        set_window_frame_ = true;
        if (QScreen *s = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen()) {
            QRect f = window_->frameGeometry();
            f.moveCenter(s->availableGeometry().center());
            window_->move(f.topLeft());
        }
        restoreWindowPosition();
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

QString VXPreferencesWindowController::windowPositionKey() const {
    return QStringLiteral("VXPrefWindow-%1").arg(toolbar_identifier_);
}

// On a screen whose top is at 1080, a window at y 1180 is stored with y 100, and
// restoreWindowPosition adds the top of the window's current screen back. x is stored without such
// an offset.
void VXPreferencesWindowController::saveWindowPosition() {
    QScreen *s = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect f = window_->frameGeometry();
    // x: the left edge; y: from the top of the screen to the top of the window.
    settings().setValue(windowPositionKey(),
                        QStringLiteral("{%1, %2}").arg(f.x()).arg(f.y() - s->geometry().y()));
}

void VXPreferencesWindowController::restoreWindowPosition() {
    static const QRegularExpression point(
        QStringLiteral("^\\{\\s*(-?[0-9.]+)\\s*,\\s*(-?[0-9.]+)\\s*\\}$"));
    const QRegularExpressionMatch m = point.match(settings().value(windowPositionKey()).toString());
    // A missing or malformed value leaves the window where it is. Fractions are accepted and cut
    // off, so 12.7 becomes 12.
    if (!m.hasMatch()) return;
    QScreen *s = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    window_->move(int(m.captured(1).toDouble()), s->geometry().y() + int(m.captured(2).toDouble()));
}

bool VXPreferencesWindowController::eventFilter(QObject *o, QEvent *ev) {
    if (o == window_.get()) {
        // The visibility test keeps the moves made in showWindow before the first show from being
        // stored as the user's choice.
        if (ev->type() == QEvent::Move && window_->isVisible()) saveWindowPosition();
        if (ev->type() == QEvent::Close)
            for (VXPreferencesItemViewController *p : controllers())
                if (p) p->windowWillClose();
    }
    // The filter only watches; returning false lets the window handle the move or close itself.
    return false;
}
