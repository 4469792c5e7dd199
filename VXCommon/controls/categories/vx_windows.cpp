#include "VXCommon/controls/categories/vx_windows.h"

#include "VXCommon/controls/categories/vx_paths.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <cmath>

VXBestFrame VXBestFrameForScreen(const QRectF &frame, const QRectF &visible) {
    const double w = frame.width(), h = frame.height();
    const bool landscape = w > h;
    const double r = landscape ? w / h : h / w;
    const double mw = std::floor(0.3 * visible.width()), mh = std::floor(0.3 * visible.height());
    const double aw = visible.width() - mw, ah = visible.height() - mh;
    QSizeF size(aw, ah);
    if (landscape) {
        if (aw > r * ah) size = QSizeF(std::floor(r * ah), ah);
    } else if (ah > r * aw) {
        size = QSizeF(aw, std::floor(r * aw));
    }
    const double x = visible.x() + std::floor((visible.width() - size.width()) * 0.5);
    const double y =
        visible.y() + std::floor((visible.height() - size.height()) * 0.5) + std::floor(mh / 10);
    VXBestFrame best;
    best.frame = QRectF(QPointF(x, y), size);
    best.apply = size.height() > h && size.width() > w;
    return best;
}

namespace {

QScreen *screenOr(QScreen *screen) {
    return screen ? screen : QGuiApplication::primaryScreen();
}

}  // namespace

void VXSetFrameUsingBestSize(QWidget *window, QScreen *screen) {
    screen = screenOr(screen);
    if (!window || !screen) return;
    // Screens are y down: the visible frame and the window are turned y up
    // inside the screen's whole geometry and back.
    const QRectF whole = screen->geometry();
    const QRectF visible = screen->availableGeometry();
    auto up = [&](QRectF r) {
        r.translate(-whole.topLeft());
        r = VXFlippedRect(r, whole.height());
        return r;
    };
    auto down = [&](QRectF r) {
        r = VXFlippedRect(r, whole.height());
        return r.translated(whole.topLeft());
    };
    const VXBestFrame best = VXBestFrameForScreen(up(QRectF(window->geometry())), up(visible));
    if (best.apply) {
        window->setGeometry(down(best.frame).toRect());
    } else {
        QRect g = window->geometry();
        g.moveCenter(visible.toRect().center());
        window->move(g.topLeft());
    }
}

QString VXDefaultSizedKey(const QString &autosaveName) {
    return QStringLiteral("com.quorbitlabs.defaultSized.%1").arg(autosaveName);
}

void VXSetDefaultFrameUsingBestSize(QWidget *window, const QString &autosaveName,
                                    QSettings &settings, QScreen *screen) {
    if (!autosaveName.isEmpty()) {
        const QString key = VXDefaultSizedKey(autosaveName);
        if (settings.contains(key)) return;
        settings.setValue(key, true);
    }
    VXSetFrameUsingBestSize(window, screen);
}

void VXSetDefaultFrameUsingBestSize(QWidget *window, const QString &autosaveName, QScreen *screen) {
    QSettings settings;
    VXSetDefaultFrameUsingBestSize(window, autosaveName, settings, screen);
}

QImage VXSnapshotImageForFrame(QWidget *window) {
    if (!window || window->size().isEmpty()) return QImage();
    return window->grab().toImage();
}

QImage VXSnapshotImageForContentView(QWidget *window) {
    if (!window) return QImage();
    QWidget *content = window;
    if (auto *main = qobject_cast<QMainWindow *>(window); main && main->centralWidget())
        content = main->centralWidget();
    if (content->size().isEmpty()) return QImage();
    return content->grab().toImage();
}

QMessageBox *VXAlertWithStyle(QMessageBox::Icon style, const QString &message,
                              const QString &informativeText, const QStringList &buttonTitles) {
    auto *alert = new QMessageBox;
    alert->setIcon(style);
    alert->setText(message);
    if (!informativeText.isNull()) alert->setInformativeText(informativeText);
    for (int i = 0; i < buttonTitles.size(); ++i) {
        QPushButton *b = alert->addButton(buttonTitles[i], QMessageBox::ActionRole);
        b->setProperty("vx_returnCode", 1000 + i);
    }
    return alert;
}

void VXBeginSheetForWindow(QMessageBox *alert, QWidget *window, std::function<void(int)> done) {
    if (!alert) return;
    if (window && alert->parentWidget() != window) alert->setParent(window, alert->windowFlags());
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(alert, &QMessageBox::buttonClicked, alert,
                     [alert, done](QAbstractButton *button) {
                         const QVariant code = button->property("vx_returnCode");
                         if (done) done(code.isValid() ? code.toInt() : alert->result());
                     });
    alert->open();
}

QWidget *VXManagedController(QWidget *window) {
    if (window) window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
}
