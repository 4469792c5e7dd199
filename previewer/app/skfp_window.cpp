#include "previewer/app/skfp_window.h"

#include "previewer/link/skfp_window_control.h"

#include <QApplication>
#include <QKeyEvent>

SKFPWindow::SKFPWindow(QWidget *parent) : VXHUDWindow(parent) {
    // A panel that never takes the focus from the application when shown.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Keys reach the focused child first: the window sees them before it.
    qApp->installEventFilter(this);
}

SKFPWindow::~SKFPWindow() {
    qApp->removeEventFilter(this);
}

bool SKFPWindow::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type t = event->type();
    if (t != QEvent::KeyPress && t != QEvent::ShortcutOverride) return false;
    auto *w = qobject_cast<QWidget *>(watched);
    if (!w || w->window() != this) return false;
    return handleKey(event);
}

bool SKFPWindow::handleKey(QEvent *event) {
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->modifiers() & Qt::ControlModifier) {
        // Every Ctrl key counts as the window's, also when nothing is done.
        if (event->type() == QEvent::KeyPress) {
            if (key->key() == Qt::Key_W) close();
            else if (key->key() == Qt::Key_Q && delegate_) delegate_->quit();
        }
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress && key->text().contains(QLatin1Char(' '))) {
        if (delegate_) delegate_->hidePreviewWindow();
        return true;
    }
    return false;
}

void SKFPWindow::closeEvent(QCloseEvent *event) {
    emit aboutToClose();
    VXHUDWindow::closeEvent(event);
}
