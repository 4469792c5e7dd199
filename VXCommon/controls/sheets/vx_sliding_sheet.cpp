/*
 * Runs a sheet as a child widget laid over a window's content. Set-up captures the blurred
 * content, puts it into the sheet, adds the view chosen by setupSheet and marks the sheet open. A
 * modal run then spins a local event loop while an application-wide filter drops input for other
 * widgets; a plain show returns at once. Both end in closeWithButton, which detaches the view and
 * the sheet, stores the result, ends the loop and tells the delegate. Widgets are held in
 * QPointers because the covered window may delete the sheet along with its own children.
 */
#include "VXCommon/controls/sheets/vx_sliding_sheet.h"

#include "VXCommon/controls/layout/vx_animation_helper.h"
#include "VXCommon/controls/layout/vx_layout_manager.h"
#include "VXCommon/controls/sheets/vx_blur.h"
#include "VXCommon/controls/statusbar/vx_status_bar_manager.h"
#include "VXCommon/controls/views/vx_image_views.h"
#include "VXCommon/foundation/vx_cfuncs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>

namespace {

const char *const kKeyEquivalent = "vxKeyEquivalent";

// Set once the application has begun to quit: no sheet runs after that.
bool g_quitting = false;

void watchQuit() {
    static bool connected = false;
    // Without an application object nothing is marked as connected, so the next controller tries
    // again.
    if (connected || !qApp) return;
    connected = true;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { g_quitting = true; });
}

// Everything not listed, such as paint and timer events, still reaches the windows below during a
// modal run.
bool isInputEvent(QEvent::Type t) {
    switch (t) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::Close:
            return true;
        default:
            return false;
    }
}

}  // namespace

void VXSetKeyEquivalent(QAbstractButton *button, const QString &key) {
    if (button) button->setProperty(kKeyEquivalent, key);
}

QString VXKeyEquivalent(const QAbstractButton *button) {
    return button ? button->property(kKeyEquivalent).toString() : QString();
}

VXHSlidingSheetWindow::VXHSlidingSheetWindow(QWidget *parent) : QWidget(parent) {
    setFocusPolicy(Qt::ClickFocus);
    setContentView(new QWidget);
}

VXHSlidingSheetWindow::~VXHSlidingSheetWindow() {
    // The base destructor deletes the child widgets after this body, so the view has to be out of
    // the sheet by then.
    if (shown_ && isAncestorOf(shown_)) {
        shown_->hide();
        shown_->setParent(nullptr);
    }
}

void VXHSlidingSheetWindow::setContentView(QWidget *view) {
    // Without this test, setting the current view again would delete it and then use it.
    if (content_ == view) return;
    // The shown view sits inside the old content and would be deleted with it.
    if (shown_ && content_ && content_->isAncestorOf(shown_)) {
        shown_->hide();
        shown_->setParent(nullptr);
    }
    delete content_;
    content_ = view;
    if (!view) return;
    view->setParent(this);
    view->setGeometry(rect());
    // A child added to a parent that is already visible stays hidden until it is shown.
    view->show();
}

bool VXHSlidingSheetWindow::performKeyEquivalent(const QString &key) {
    // Buttons without an equivalent report an empty string, so an empty key would click the first
    // of them. keyPressEvent passes an empty key for everything but a plain Return, Enter or
    // Escape.
    if (key.isEmpty()) return false;
    for (QAbstractButton *b : findChildren<QAbstractButton *>())
        if (b->isVisibleTo(this) && b->isEnabled() && VXKeyEquivalent(b) == key) {
            // The search ends with the first match, as the click may close the sheet and change
            // its children.
            b->click();
            return true;
        }
    return false;
}

void VXHSlidingSheetWindow::keyPressEvent(QKeyEvent *ev) {
    // Enter on the number pad carries the keypad modifier, which must not count as a modifier
    // here. Shift+Return leaves the key empty and goes to the base class.
    const auto mods = ev->modifiers() & ~Qt::KeypadModifier;
    QString key;
    if (mods == Qt::NoModifier) {
        if (ev->key() == Qt::Key_Return || ev->key() == Qt::Key_Enter) key = "\r";
        if (ev->key() == Qt::Key_Escape) key = "\x1b";
    }
    if (performKeyEquivalent(key)) return;
    QWidget::keyPressEvent(ev);
}

bool VXHSlidingSheetWindow::focusNextPrevChild(bool next) {
    // Tab goes round the sheet's own controls, never out to the window below.
    QList<QWidget *> chain;
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
        if (isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) &&
            w->isEnabled())
            chain.append(w);
    // Returning true tells Qt that the Tab is dealt with, so focus stays put even when there is no
    // control to move to.
    if (chain.isEmpty()) return true;
    // No widget has application focus while the application is inactive; the window still
    // remembers its own.
    const qsizetype at = chain.indexOf(QApplication::focusWidget() ? QApplication::focusWidget()
                                                                   : window()->focusWidget());
    // Adding size - 1 steps back without going negative: of three controls, going back from 0
    // gives (0 + 2) % 3 = 2, and going on from 2 gives 0. If focus is on none of them, the first
    // or last is taken.
    qsizetype to;
    if (at < 0)
        to = next ? 0 : chain.size() - 1;
    else
        to = (at + (next ? 1 : chain.size() - 1)) % chain.size();
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void VXHSlidingSheetWindow::resizeEvent(QResizeEvent *) {
    if (content_) content_->setGeometry(rect());
}

// Drops input meant for anything but the sheet while it runs modally.
class VXSlidingSheetController::ModalFilter : public QObject {
  public:
    explicit ModalFilter(VXSlidingSheetController *c) : c_(c) {}
    bool eventFilter(QObject *o, QEvent *ev) override {
        if (!isInputEvent(ev->type())) return false;
        // The window manager's close button; the program may still close.
        if (ev->type() == QEvent::Close && !ev->spontaneous()) return false;
        auto *w = qobject_cast<QWidget *>(o);
        if (!w) {
            // Window-level deliveries reach the widgets next; shortcuts of
            // actions are not the sheet's.
            return ev->type() == QEvent::Shortcut;
        }
        // The sheet is looked up for each event, since it may be deleted during the run; after
        // that, only pop-ups and tool tips still get input.
        VXHSlidingSheetWindow *sheet = c_->sheet_;
        if (sheet && (w == sheet || sheet->isAncestorOf(w))) return false;
        // Pop-ups and tool tips of the sheet's controls are windows of their own.
        const Qt::WindowType type = w->window()->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip) return false;
        // True stops the event before the widget sees it.
        return true;
    }

  private:
    VXSlidingSheetController *c_;
};

VXSlidingSheetController::VXSlidingSheetController(QObject *parent)
    : QObject(parent), sheet_(new VXHSlidingSheetWindow) {
    sheet_->hide();
    watchQuit();
}

VXSlidingSheetController::~VXSlidingSheetController() {
    if (covered_) covered_->removeEventFilter(this);
    if (loop_) loop_->exit();
    // This is a no-op if a parent window has already deleted the sheet. Otherwise the sheet's
    // destructor releases the shown view first.
    delete sheet_;
}

QWidget *VXSlidingSheetController::setupSheet(VXHSlidingSheetWindow *, QWidget *view, QWidget *) {
    return view;
}

void VXSlidingSheetController::sizeChild(QWidget *child, QWidget *parent) {
    if (!child || !parent) return;
    QWidget *content = VXContentView(parent);
    if (child->parentWidget() != content) child->setParent(content);
    // Child coordinates start at the content's own corner, so a content at (0, 22) of 400 x 300
    // needs (0, 0, 400, 300), which is rect() and not geometry().
    child->setGeometry(content->rect());
    child->update();
}

VXHSlidingSheetWindow *VXSlidingSheetController::setupChildWindowForWindow(QWidget *parent,
                                                                           QWidget *view,
                                                                           bool animate) {
    // The previous sheet may have been deleted together with the window it covered.
    if (!sheet_) sheet_ = new VXHSlidingSheetWindow;
    parent_ = parent;
    covered_ = VXContentView(parent);
    // The copy is taken before the sheet is in the content.
    VXAccessibleImageView *blurred =
        blur_ ? VXGaussianBlur::blurImageViewForWindow(parent) : nullptr;
    sizeChild(sheet_, parent);
    if (blurred) {
        auto *content = new VXAccessibleImageView;
        // Only the image is kept; setContentView sizes the new view to the sheet, and the captured
        // view is deleted. A null capture leads to the clear view below, just as with blurring
        // off.
        content->setImage(blurred->image());
        sheet_->setContentView(content);
        delete blurred;
    } else {
        sheet_->setContentView(new QWidget);
    }
    // The hook runs before the sheet is shown and may return another view, or null for a sheet
    // without one.
    QWidget *shown = setupSheet(sheet_, view, parent);
    sheet_->show();
    sheet_->raise();
    QWidget *content = sheet_->contentView();
    if (shown) {
        // Reparenting moves a widget to (0, 0), so the frame chosen by the hook is saved and put
        // back.
        const QRect frame = shown->geometry();
        shown->setParent(content);
        shown->setGeometry(frame);
        if (animate) {
            // The animation swaps one view for another, so an empty widget with the same frame
            // plays the outgoing one.
            auto *placeholder = new QWidget(content);
            placeholder->setGeometry(frame);
            placeholder->show();
            VXReplaceSubview(content, placeholder, shown, -2, true, 0.3);
            delete placeholder;
        }
        shown->show();
    }
    sheet_view_ = shown;
    sheet_->setShownView(shown);
    ani_ = animate;
    // Until this is set, closeWithButton returns without doing anything. Focus is given
    // afterwards, so a close caused by it does count.
    open_ = true;
    covered_->installEventFilter(this);
    if (QWidget *f = initialFocusWidget())
        f->setFocus(Qt::OtherFocusReason);
    else
        sheet_->setFocus(Qt::OtherFocusReason);
    return sheet_;
}

qint64 VXSlidingSheetController::runModalForWindow(QWidget *parent, bool animate) {
    return runModalForWindow(parent, nullptr, animate);
}

qint64 VXSlidingSheetController::runModalForWindow(QWidget *parent, QWidget *view, bool animate) {
    if (loop_) {
        VXLog("The sheet is already running.");
        return -1;
    }
    if (!parent) {
        VXLog("The sheet has no window to show over.");
        return -1;
    }
    if (g_quitting || QCoreApplication::closingDown()) {
        VXLog("The sheet is not shown: the application is quitting.");
        return -1;
    }
    // These are reset before set-up because the sheet can already be closed during it.
    closed_ = false;
    result_ = -1;
    modal_ = true;
    if (parent->isMinimized()) parent->showNormal();
    setupChildWindowForWindow(parent, view, animate);
    parent->raise();
    parent->activateWindow();
    // Such an early close found no loop to exit and only stored its result; entering the loop now
    // would wait for a close that has already happened.
    if (closed_) return result_;

    QEventLoop loop;
    // A set loop_ marks the run as active: it turns away a second run and gives closeWithButton
    // the loop to end.
    loop_ = &loop;
    ModalFilter filter(this);
    qApp->installEventFilter(&filter);
    // A parent deleted under the run ends it without a button.
    const QMetaObject::Connection gone =
        connect(parent, &QObject::destroyed, &loop, [&loop] { loop.exit(); });
    loop.exec(QEventLoop::DialogExec);
    disconnect(gone);
    qApp->removeEventFilter(&filter);
    loop_ = nullptr;
    // The loop can also end because the parent was destroyed or the application quit; then closed_
    // is still false.
    if (!closed_) {
        VXLog("The sheet's run ended without a button.");
        return -1;
    }
    return result_;
}

void VXSlidingSheetController::showForWindow(QWidget *parent, QWidget *view, bool animate) {
    if (!parent) return;
    // With modal_ off, closing stores no result, so the button number reaches the caller only
    // through the delegate.
    modal_ = false;
    setupChildWindowForWindow(parent, view, animate);
    parent->raise();
    parent->activateWindow();
}

void VXSlidingSheetController::closeWithButton(qint64 n, bool quitting) {
    if (!open_) return;
    // Cleared first, so that a second close from the animation, the hook or the delegate returns
    // at once and nothing is reported twice.
    open_ = false;
    if (!quitting) {
        QWidget *content = sheet_ ? sheet_->contentView() : nullptr;
        // The view slides out only if it slid in and is still in the sheet's content.
        if (ani_ && content && sheet_view_ && sheet_view_->parentWidget() == content)
            VXReplaceSubview(content, sheet_view_, nullptr, 2, true, 0.3);
        // The sheet's view is the caller's (or the subclass's): it leaves the
        // sheet, so that a new content view does not take it along.
        if (sheet_view_ && sheet_view_->parentWidget()) {
            sheet_view_->hide();
            sheet_view_->setParent(nullptr);
        }
        if (sheet_) {
            sheet_->hide();
            // Once detached, the sheet survives the deletion of the window it covered and can be
            // used for the next run.
            sheet_->setParent(nullptr);
        }
    }
    sheetDidClose();
    if (covered_) covered_->removeEventFilter(this);
    if (modal_ && loop_) {
        // The result is stored before the exit because runModalForWindow reads it once the loop
        // has returned.
        result_ = n;
        closed_ = true;
        loop_->exit();
    } else if (modal_) {
        result_ = n;
        closed_ = true;
    }
    // exit() only asks the loop to end, so in a modal run the delegate hears of the close before
    // runModalForWindow returns.
    if (delegate_) delegate_->slidingSheetDidClose(this, n);
}

bool VXSlidingSheetController::isOpen() const {
    // This asks for actual visibility, so it is also false while the covered window is hidden.
    return sheet_ && sheet_->isVisible();
}

bool VXSlidingSheetController::eventFilter(QObject *o, QEvent *ev) {
    // The parent test matters because sizeChild would put a detached sheet back into the content.
    if (o == covered_ && ev->type() == QEvent::Resize && sheet_ &&
        sheet_->parentWidget() == covered_)
        sizeChild(sheet_, parent_);
    return false;
}
