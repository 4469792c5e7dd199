/*
 * Gives windows key handling through a delegate, a size lock, a borderless variant and a backdrop
 * behind the desktop's other windows. VXWindow filters the whole application's events and acts on
 * key events for widgets inside it. VXDesktopPictureWindow keeps one bottom-most window per
 * screen, found by screen name: the setters go through cover, which finds or makes the window,
 * then fit its content and fill it. Screen changes run the same path without a new picture.
 */
#include "VXCommon/controls/windows/vx_windows.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>

namespace {

bool isModifierKey(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_CapsLock:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
            return true;
        default:
            return false;
    }
}

// Shift alone is not enough, since it is part of plain typing: Ctrl+Shift+A qualifies, Shift+A
// does not.
bool isKeyEquivalent(const QKeyEvent *e) {
    return (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
           !isModifierKey(e->key());
}

VXDesktopPictureWindow *g_shared = nullptr;

}  // namespace

VXWindow::VXWindow(QWidget *parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
    // Key events go to the focus widget: watch them all, keep this window's.
    qApp->installEventFilter(this);
}

VXWindow::~VXWindow() {
    qApp->removeEventFilter(this);
}

void VXWindow::preventResizing() {
    // Limits are saved only on the first call; a second one would otherwise save the locked size
    // as the original. With limits 100 to 800 and a width of 400, two calls and one allowResizing
    // still give 100 to 800.
    if (!saved_) {
        min_ = minimumSize();
        max_ = maximumSize();
        saved_ = true;
    }
    setMinimumSize(size());
    setMaximumSize(size());
}

void VXWindow::allowResizing() {
    // Without a saved pair there is nothing to restore, and the present limits stay.
    if (!saved_) return;
    setMinimumSize(min_);
    setMaximumSize(max_);
    saved_ = false;
}

bool VXWindow::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type t = event->type();
    if (!delegate_ ||
        (t != QEvent::KeyPress && t != QEvent::KeyRelease && t != QEvent::ShortcutOverride))
        return false;
    // The filter also sees objects that are not widgets, such as the native window's QWindow, and
    // widgets of other windows; those pass untouched.
    auto *w = qobject_cast<QWidget *>(watched);
    if (!w || w->window() != this) return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (isModifierKey(key->key())) {
        // A key press follows its ShortcutOverride, so skipping the override keeps one press from
        // being reported twice.
        if (t == QEvent::ShortcutOverride || !delegate_->implementsFlagsChanged()) return false;
        delegate_->windowFlagsChanged(this, key);
        return true;
    }
    if (!isKeyEquivalent(key) || t == QEvent::KeyRelease) return false;
    if (t == QEvent::ShortcutOverride) {
        const std::optional<bool> r = delegate_->windowPerformKeyEquivalent(this, key);
        // Qt sends ShortcutOverride ahead of shortcuts and the key press, so the delegate is asked
        // here and its answer kept. Ctrl+S taken stores {Key_S, true}, and the press that follows
        // is swallowed; refused or no answer stores false, and the press goes on without a second
        // question.
        asked_ = std::pair{key->key(), r.value_or(false)};
        if (r == true) {
            // Taken: no shortcut fires, and the press that follows is dropped.
            event->accept();
            return true;
        }
        return false;
    }
    if (asked_ && asked_->first == key->key()) {
        const bool taken = asked_->second;
        asked_.reset();
        return taken;
    }
    // Reached by a press with no stored answer for its key, for example one sent by code.
    return delegate_->windowPerformKeyEquivalent(this, key) == true;
}

VXBorderlessWindow::VXBorderlessWindow(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
}

VXBorderlessWindow::VXBorderlessWindow(const QRect &content, QWidget *parent)
    : VXBorderlessWindow(parent) {
    setGeometry(content);
}

void VXDesktopPictureColorView::paintEvent(QPaintEvent *e) {
    if (!color_) return;
    QPainter p(this);
    p.fillRect(e->rect(), *color_);
}

VXDesktopPictureWindow *VXDesktopPictureWindow::sharedDesktop() {
    return sharedDesktopWithWindowLevel(DesktopLevel);
}

VXDesktopPictureWindow *VXDesktopPictureWindow::sharedDesktopWithWindowLevel(int level) {
    // The level counts only on the call that creates the instance. qApp owns it, so the
    // application object must exist first.
    if (!g_shared) g_shared = new VXDesktopPictureWindow(level, qApp);
    return g_shared;
}

VXDesktopPictureWindow::VXDesktopPictureWindow(int level, QObject *parent)
    : QObject(parent), level_(level) {
    // Used for the screens present now and for those added later; with this as context, the
    // connections end with the object.
    auto follow = [this](QScreen *s) {
        connect(s, &QScreen::geometryChanged, this, &VXDesktopPictureWindow::screensChanged);
    };
    for (QScreen *s : QGuiApplication::screens()) follow(s);
    connect(qApp, &QGuiApplication::screenAdded, this, [this, follow](QScreen *s) {
        follow(s);
        screensChanged();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, &VXDesktopPictureWindow::screensChanged);
}

VXDesktopPictureWindow::~VXDesktopPictureWindow() {
    // Comes before the early return, so the global never points to a destroyed object.
    if (g_shared == this) g_shared = nullptr;
    // The shared instance goes with the application object, when widgets
    // can no longer be deleted; the process is ending anyway.
    if (!QCoreApplication::instance()) return;
    for (const QPointer<QWidget> &w : windows_)
        if (w) delete w.data();
}

void VXDesktopPictureWindow::screensChanged() {
    // No image means keep the present picture: each label is refitted and its stored image scaled
    // to the new size.
    setImage(std::nullopt);
}

QWidget *VXDesktopPictureWindow::windowForScreen(QScreen *screen) const {
    return screen ? windows_.value(screen->name()).data() : nullptr;
}

QWidget *VXDesktopPictureWindow::makeWindowForScreen(QScreen *screen) {
    auto *w = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint |
                                       Qt::WindowStaysOnBottomHint | Qt::WindowDoesNotAcceptFocus |
                                       Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint);
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->setScreen(screen);
    w->setGeometry(screen->geometry());
    return w;
}

QWidget *VXDesktopPictureWindow::cover(QScreen *screen, bool colour) {
    QWidget *w = windowForScreen(screen);
    if (w) {
        if (w->geometry() != screen->geometry()) w->setGeometry(screen->geometry());
        return w;
    }
    w = makeWindowForScreen(screen);
    QWidget *content;
    if (colour) {
        content = new VXDesktopPictureColorView(w);
    } else {
        auto *label = new QLabel(w);
        label->setAlignment(Qt::AlignCenter);
        label->setScaledContents(false);
        content = label;
    }
    content->setObjectName("VXDesktopContent");
    content->setGeometry(w->rect());
    // Stored as a QObject pointer because contentOf reads that exact type back. The content is a
    // child of w and lives as long as it does.
    w->setProperty("VXDesktopContent", QVariant::fromValue<QObject *>(content));
    w->show();
    windows_.insert(screen->name(), w);
    return w;
}

namespace {

QWidget *contentOf(QWidget *w) {
    return qobject_cast<QWidget *>(w->property("VXDesktopContent").value<QObject *>());
}

// There is no layout, so the content must follow the window by hand; this has to run before
// showImage, which scales to the label's size.
void fit(QWidget *w) {
    if (QWidget *c = contentOf(w)) c->setGeometry(w->rect());
}

// The picture scaled up or down to fit, centred.
void showImage(QLabel *label, const QImage &image) {
    // On a label of 1920 x 1080, an 800 x 800 image becomes 1080 x 1080.
    const QSize size = label->size();
    label->setPixmap(image.isNull() ? QPixmap()
                                    : QPixmap::fromImage(image.scaled(size, Qt::KeepAspectRatio,
                                                                      Qt::SmoothTransformation)));
}

}  // namespace

void VXDesktopPictureWindow::setImage(const std::optional<QImage> &image) {
    for (QScreen *s : QGuiApplication::screens()) {
        QWidget *w = cover(s, false);
        fit(w);
        auto *label = qobject_cast<QLabel *>(contentOf(w));
        if (label && image) {
            // The unscaled original is kept, so a later refit doesn't scale an already scaled
            // picture.
            label->setProperty("VXDesktopImage", *image);
            showImage(label, *image);
        } else if (label) {
            showImage(label, label->property("VXDesktopImage").value<QImage>());
        }
        if (QWidget *c = contentOf(w)) c->update();
    }
}

void VXDesktopPictureWindow::setColor(const QColor &color) {
    for (QScreen *s : QGuiApplication::screens()) {
        QWidget *w = cover(s, true);
        fit(w);
        // No rescaling is needed here: the view fills whatever area it is asked to repaint.
        if (auto *v = qobject_cast<VXDesktopPictureColorView *>(contentOf(w))) v->setColor(color);
        if (QWidget *c = contentOf(w)) c->update();
    }
}
