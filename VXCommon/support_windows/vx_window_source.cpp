/*
 * Lists the application's top-level widgets anew each time the returned function is called. An
 * entry carries a callback that renders its picture only when run, perhaps after the widget is
 * gone.
 */
#include "VXCommon/support_windows/vx_window_source.h"

#include <QApplication>
#include <QBuffer>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

VXWindowSource vxWidgetWindowSource() {
    return [] {
        QList<VXAppWindow> out;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!w->isWindow() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip)
                continue;
            // Turns null when the widget is deleted, so a late callback returns empty bytes
            // instead of using freed memory.
            QPointer<QWidget> p(w);
            out.push_back({w, w->windowTitle(), w->isVisible() && !w->isMinimized(), [p] {
                               QByteArray png;
                               if (!p) return png;
                               QBuffer buffer(&png);
                               buffer.open(QIODevice::WriteOnly);
                               p->grab().save(&buffer, "PNG");
                               return png;
                           }});
        }
        return out;
    };
}
