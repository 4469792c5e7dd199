#include "VXCommon/controls/hud/vx_hud_window.h"

#include "VXCommon/controls/categories/vx_paths.h"
#include "VXCommon/controls/windows/vx_settings_hook.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_geometry.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <cmath>

namespace {

QColor grey(double g) {
    return QColor::fromRgbF(g, g, g, 1.0);
}

}  // namespace

VXStopButton::VXStopButton(QWidget *parent) : QAbstractButton(parent) {}

void VXStopButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    cell_.drawBezel(p, QRectF(rect()), isDown());
}

VXHUDContentView::VXHUDContentView(VXHUDWindow *window) : QWidget(window), window_(window) {
    close_button_ = new VXStopButton(this);
    close_button_->cell().setFillColor(grey(0.828));
    close_button_->cell().setHighlightedFillColor(grey(0.628));
    close_button_->cell().setStrokeColor(grey(0.23));
    close_button_->setToolTip(VXLocalizedString("Close Preview"));
    close_button_->setAccessibleName(VXLocalizedString("Close Preview"));
    connect(close_button_, &QAbstractButton::clicked, window, &QWidget::close);

    title_field_ = new QLabel(this);
    // Sizes are in the same points as the geometry: one point a pixel.
    QFont font = title_field_->font();
    font.setPixelSize(11);
    title_field_->setFont(font);
    title_field_->setAlignment(Qt::AlignCenter);
    QPalette pal = title_field_->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    title_field_->setPalette(pal);
    title_field_->setAutoFillBackground(false);
    title_field_->setTextInteractionFlags(Qt::NoTextInteraction);
    title_field_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layoutChildren();
}

void VXHUDContentView::setHUDContent(QWidget *content) {
    if (content_ == content) return;
    if (content_) content_->setParent(nullptr);
    content_ = content;
    if (content) {
        content->setParent(this);
        content->show();
    }
    layoutChildren();
}

void VXHUDContentView::titleChanged(const QString &title) {
    title_field_->setText(title);
    layoutChildren();
    update();
}

void VXHUDContentView::layoutChildren() {
    const QRectF bounds(rect());
    close_button_->setGeometry(VXHUDGeometry::closeButtonRect(bounds).toRect());
    const QRectF close = close_button_->geometry();
    const double textHeight = QFontMetricsF(title_field_->font()).height();
    const QSizeF size(std::max(0.0, bounds.width() - 2 * (close.x() + close.width())),
                      std::ceil(textHeight));
    title_field_->setGeometry(VXRectCenteredInRect(true, size, titleBarRect()).toRect());
    if (content_) content_->setGeometry(frameForHUDContentView().toRect());
}

void VXHUDContentView::drawChrome(QPainter &p, const QRectF &b, bool key, bool resizable) {
    using namespace VXHUDGeometry;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Widgets paint y down: the bottom corners are the ones at max y.
    const QRectF below = VXHUDGeometry::frameForHUDContentView(b);
    p.fillPath(
        VXBezierPathWithRoundedRect(below, kCornerRadius, VXCornerMinXMaxY | VXCornerMaxXMaxY),
        grey(0.1));
    const QRectF bar = VXHUDGeometry::titleBarRect(b);
    const unsigned top = VXCornerMinXMinY | VXCornerMaxXMinY;
    if (key) {
        p.fillPath(VXBezierPathWithRoundedRect(upperKeyBand(bar), kCornerRadius, top), grey(0.3));
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(lowerKeyBand(bar), grey(0.25));
    } else {
        p.fillPath(VXBezierPathWithRoundedRect(bar, kCornerRadius, top), grey(0.25));
    }
    p.restore();
    if (!resizable) return;
    // Three short diagonal strokes in the square 5 points up from the corner.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(grey(0.6562), 1));
    const QRectF r(b.x() + b.width() - kResizeGrip, b.y() + b.height() - 5 - 10, 10, 10);
    p.drawLine(QPointF(r.right() - 1, r.top()), QPointF(r.left() - 1, r.bottom()));
    p.drawLine(QPointF(r.right() - 1, r.top() + r.height() * 0.5),
               QPointF(r.left() + r.width() * 0.5 - 1, r.bottom()));
    p.drawPoint(QPointF(r.right() - 1, r.bottom()));
    p.restore();
}

void VXHUDContentView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    drawChrome(p, QRectF(rect()), window_->isActiveWindow(), window_->isResizable());
}

void VXHUDContentView::resizeEvent(QResizeEvent *) {
    layoutChildren();
}

void VXHUDContentView::mousePressEvent(QMouseEvent *e) {
    using VXHUDGeometry::Tracking;
    tracking_ =
        VXHUDGeometry::trackingForPress(QRectF(rect()), e->position(), window_->isResizable());
    if (tracking_ == Tracking::None || e->button() != Qt::LeftButton) {
        tracking_ = Tracking::None;
        e->ignore();
        return;
    }
    const bool system =
        tracking_ == Tracking::Move ? window_->startSystemMove() : window_->startSystemResize();
    if (system) {
        tracking_ = Tracking::None;
        return;
    }
    s0_ = e->globalPosition();
    f0_ = window_->geometry();
}

void VXHUDContentView::track(QPointF globalPos) {
    const QPointF d = globalPos - s0_;
    std::optional<int> top;
    QScreen *screen = window_->screen();
    if (screen && screen == QGuiApplication::primaryScreen())
        top = screen->availableGeometry().top();
    window_->setFrame(
        VXHUDGeometry::trackedFrame(tracking_, f0_, QPoint(qRound(d.x()), qRound(d.y())), top));
}

void VXHUDContentView::mouseMoveEvent(QMouseEvent *e) {
    if (tracking_ == VXHUDGeometry::Tracking::None) return e->ignore();
    track(e->globalPosition());
}

void VXHUDContentView::mouseReleaseEvent(QMouseEvent *e) {
    if (tracking_ == VXHUDGeometry::Tracking::None) return e->ignore();
    track(e->globalPosition());
    tracking_ = VXHUDGeometry::Tracking::None;
}

VXHUDWindow::VXHUDWindow(QWidget *parent, bool resizable)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      content_view_(new VXHUDContentView(this)),
      resizable_(resizable) {
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowOpacity(VXHUDGeometry::kWindowAlpha);
    setMinimumSize(60, int(VXHUDGeometry::kTitleBarHeight) + 20);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (!hides_on_deactivate_) return;
        if (s == Qt::ApplicationActive) {
            if (hidden_by_deactivation_) show();
            hidden_by_deactivation_ = false;
        } else if (s == Qt::ApplicationInactive && isVisible()) {
            hidden_by_deactivation_ = true;
            hide();
        }
    });
}

void VXHUDWindow::setResizable(bool on) {
    resizable_ = on;
    content_view_->update();
}

void VXHUDWindow::setFrame(const QRect &frame) {
    if (!VXHUDGeometry::acceptsFrame(frame, minimumSize())) return;
    setGeometry(frame);
    saveFrame();
}

void VXHUDWindow::setFrameAutosaveName(const QString &name) {
    autosave_name_ = name;
    if (name.isEmpty()) return;
    const QRect saved = VXControlsSettingsStore().value(frameKey(name)).toRect();
    if (saved.isValid()) setFrame(saved);
}

void VXHUDWindow::saveFrame() {
    if (autosave_name_.isEmpty()) return;
    VXControlsSettingsStore().setValue(frameKey(autosave_name_), geometry());
}

bool VXHUDWindow::startSystemMove() {
    return windowHandle() && windowHandle()->startSystemMove();
}

bool VXHUDWindow::startSystemResize() {
    return windowHandle() && windowHandle()->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
}

void VXHUDWindow::changeEvent(QEvent *e) {
    if (e->type() == QEvent::ActivationChange) content_view_->update();
    if (e->type() == QEvent::WindowTitleChange) content_view_->titleChanged(windowTitle());
    QWidget::changeEvent(e);
}

void VXHUDWindow::moveEvent(QMoveEvent *) {
    // Moves of the window system's own bypass setFrame.
    if (isVisible()) saveFrame();
}

void VXHUDWindow::resizeEvent(QResizeEvent *) {
    content_view_->setGeometry(rect());
    if (isVisible()) saveFrame();
}

VXHUDLine::VXHUDLine(QWidget *parent) : QWidget(parent) {
    setFixedHeight(1);
}

void VXHUDLine::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setPen(QPen(Qt::white, 1));
    const double y = height() - 0.5;
    p.drawLine(QPointF(0, y), QPointF(width(), y));
}

VXHUDScrollView::VXHUDScrollView(QWidget *parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(1, 1, 1, 1);
}

bool VXHUDScrollView::event(QEvent *e) {
    if (e->type() != QEvent::Paint) return QScrollArea::event(e);
    QPainter p(this);
    p.setPen(QPen(backgroundColor(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    return true;
}
