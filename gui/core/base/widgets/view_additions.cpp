/*
 * Crops and copies images, finds a window's frame and reads controls. A view's snapshot is cut out
 * of a picture of its window's whole content, so the view's position is first mapped into that
 * content. The path functions compare files rather than texts, and selecting an item relies on the
 * index search.
 */
#include "gui/core/base/widgets/view_additions.h"

#include "VXCommon/controls/categories/vx_windows.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/foundation/misc/paths.h"

#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPainter>
#include <QScreen>
#include <QVariant>
#include <QWindow>

namespace {

QWidget *contentViewOf(QWidget *window) {
    if (auto *main = qobject_cast<QMainWindow *>(window); main && main->centralWidget())
        return main->centralWidget();
    return window;
}

}  // namespace

QImage SKSnapshotImage(QWidget *view) {
    if (!view) return QImage();
    QWidget *window = view->window();
    const QImage shot = VXSnapshotImageForContentView(window);
    if (shot.isNull()) return QImage();
    QWidget *content = contentViewOf(window);
    // A view can belong to the window yet lie outside its central widget, as a menu bar does; the
    // picture doesn't show it, and mapTo needs an ancestor.
    if (view != content && !content->isAncestorOf(view)) return QImage();
    return SKImageForRect(shot, QRectF(view->mapTo(content, QPoint(0, 0)), view->size()));
}

QImage SKImageForRect(const QImage &image, const QRectF &rect) {
    if (image.isNull() || rect.isEmpty()) return QImage();
    // rect is in device-independent pixels, the bitmap in real ones: at ratio 2 a 100 by 50 rect
    // reads and fills 200 by 100 pixels.
    const double s = image.devicePixelRatio();
    QImage out((rect.size() * s).toSize(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(s);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(QPointF(0, 0), image, QRectF(rect.topLeft() * s, rect.size() * s));
    return out;
}

QImage SKCopyImage(const QImage &image) {
    if (image.isNull()) return QImage();
    // The copy has ratio 1: a 200 by 100 image at ratio 2 is scaled down to 100 by 50.
    const QSize size = image.deviceIndependentSize().toSize();
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return QImage();
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), image);
    return out;
}

QRectF SKTrueFrame(QWidget *window) {
    QScreen *primary = QGuiApplication::primaryScreen();
    if (!window) return QRectF();
    if (!primary) {
        VXLog("CGWindowListCopyWindowInfo failed.");
        // With no screen height to flip against, this result stays y down.
        return QRectF(window->geometry());
    }
    const double height = primary->geometry().height();
    QRectF r(window->geometry());
    if (QWindow *w = window->windowHandle(); w && w->handle()) r = QRectF(w->frameGeometry());
    // On a screen 1080 high, a window at y 100 with height 300 gets y 1080 - 400 = 680.
    return QRectF(r.x(), height - (r.y() + r.height()), r.width(), r.height());
}

QByteArray SKCStr(const QWidget *control) {
    if (!control) return QByteArray();
    if (auto *combo = qobject_cast<const QComboBox *>(control)) return combo->currentText().toUtf8();
    for (const char *name : {"text", "plainText"}) {
        const QVariant v = control->property(name);
        // A control without the named property gives an invalid QVariant, and the next name is
        // tried; an empty text is still valid and ends the search.
        if (v.isValid()) return v.toString().toUtf8();
    }
    return QByteArray();
}

int SKIndexOfPath(const QComboBox *popup, const QString &path) {
    if (!popup) return -1;
    const QByteArray p = QFile::encodeName(path);
    for (int i = 0; i < popup->count(); ++i)
        if (path_same_file(QFile::encodeName(popup->itemText(i)).constData(), p.constData()) == 1)
            return i;
    return -1;
}

void SKSelectItemWithPath(QComboBox *popup, const QString &path) {
    if (popup) popup->setCurrentIndex(SKIndexOfPath(popup, path));
}
