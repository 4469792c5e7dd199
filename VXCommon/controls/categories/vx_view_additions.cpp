#include "VXCommon/controls/categories/vx_view_additions.h"

#include "VXCommon/foundation/vx_geometry.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cmath>

void VXBringSubviewToFront(QWidget *parent, QWidget *child) {
    if (parent && child && child->parentWidget() == parent) child->raise();
}

void VXRemoveAllSubviews(QWidget *parent) {
    if (!parent) return;
    for (QWidget *w : parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        w->hide();
        w->setParent(nullptr);
    }
}

QImage VXTakeScreenshot(QWidget *view) {
    if (!view) return QImage();
    return view->grab().toImage();
}

bool VXIsInactive(const QWidget *view) {
    return !view || !view->window()->isActiveWindow();
}

bool VXIsActive(const QWidget *window) {
    return window && QApplication::applicationState() == Qt::ApplicationActive &&
           window->isActiveWindow();
}

QRect VXTrueFrame(const QWidget *window) {
    return window ? window->frameGeometry() : QRect();
}

QRect VXFrameCenteredAbove(const QRect &frame, const QRect &other) {
    QSizeF size = frame.size();
    if (size.width() > other.width() || size.height() > other.height())
        size = VXSizeScaledToFit(size, other.size());
    const double x = other.x() + std::floor((other.width() - size.width()) / 2);
    const double y = other.y() + std::floor((other.height() - size.height()) / 2);
    return QRect(int(x), int(y), int(size.width()), int(size.height()));
}

void VXCenterAboveWindow(QWidget *window, const QWidget *other) {
    if (!window || !other) return;
    window->setGeometry(VXFrameCenteredAbove(window->geometry(), other->geometry()));
}

void VXFadeOut(QWidget *window) {
    if (!window) return;
    auto *timer = new QTimer(window);
    timer->setInterval(50);
    QPointer<QWidget> w(window);
    QObject::connect(timer, &QTimer::timeout, timer, [w, timer] {
        if (!w) return;
        const float alpha = float(w->windowOpacity());
        if (alpha <= 0) {
            timer->stop();
            timer->deleteLater();
            w->hide();
        } else {
            w->setWindowOpacity(std::max(0.0f, alpha - 0.2f));
        }
    });
    timer->start();
}
