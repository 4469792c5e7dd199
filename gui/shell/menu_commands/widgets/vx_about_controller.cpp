/*
 * Builds the about window and keeps its size fitted to its text. Setters that change the text or
 * its look store the value and run layout(), which rebuilds the label's HTML, resizes the view and
 * the window and, until the window has first been shown, centres it. The background view paints
 * colour, gradient and icon; icon and gradient setters have no effect on a content view of another
 * class. AboutController holds one shared window on top of this.
 */
#include "gui/shell/menu_commands/widgets/vx_about_controller.h"

#include "VXCommon/foundation/vx_bundle.h"
#include "VXCommon/foundation/vx_cfuncs.h"

#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QtMath>

VXAboutBackgroundView::VXAboutBackgroundView(QWidget *parent) : QWidget(parent) {}

QRectF VXAboutBackgroundView::imageRect() const {
    const QRectF b = rect();
    QSizeF s = icon_.size();
    // Shrinks the icon only when it exceeds the view in either direction; a smaller one keeps its
    // size. A 192 by 192 icon in a view 232 high with spacing 20 lands at x 20, y 20.
    if (s.width() > b.width() || s.height() > b.height()) s.scale(b.size(), Qt::KeepAspectRatio);
    return QRectF(b.x() + spacing_, b.y() + (b.height() - s.height()) / 2, s.width(), s.height());
}

void VXAboutBackgroundView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QRectF b = rect();
    if (background_.isValid()) p.fillRect(b, background_);
    if (!gradient_.isEmpty()) {
        // The line through the centre at the angle (y grows downwards).
        const double r = qDegreesToRadians(angle_);
        // d reaches from the centre to the end of the gradient. At -90 degrees it is (0, height /
        // 2), so the first stop lies at the top edge and the last at the bottom. The sine is
        // negated because y grows downwards.
        const QPointF c = b.center(), d(std::cos(r) * b.width() / 2, -std::sin(r) * b.height() / 2);
        QLinearGradient g(c - d, c + d);
        g.setStops(gradient_);
        p.fillRect(b, g);
    }
    if (!icon_.isNull() && drawsIcon_) p.drawImage(imageRect(), icon_);
}

VXAboutController::VXAboutController() : VXAboutController(new VXAboutBackgroundView) {}

std::unique_ptr<VXAboutController> VXAboutController::withView(std::function<QWidget *()> makeView) {
    QWidget *v = makeView ? makeView() : nullptr;
    if (!v) return nullptr;
    // The constructor taking a widget is private, so std::make_unique could not call it.
    return std::unique_ptr<VXAboutController>(new VXAboutController(v));
}

VXAboutController::VXAboutController(QWidget *content) : content_(content) {
    window_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                                     Qt::MSWindowsFixedSizeDialogHint);
    // window_ owns the widget, so closing must only hide it; deletion on close would leave the
    // pointer dangling.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    // From here the window owns the content view and deletes it with itself.
    content_->setParent(window_.get());
    content_->setGeometry(0, 0, 2 * kSpacing + kIconSize, 2 * kSpacing + kIconSize);
    window_->setFixedSize(content_->size());
    info_ = new QLabel(content_);
    info_->setObjectName("infoField");
    info_->setTextInteractionFlags(Qt::NoTextInteraction);
    info_->setAutoFillBackground(false);
    shortVersion_ = VXBundle::mainBundle().marketingVersionString();
    build_ = VXBundle::mainBundle().versionString();
    if (auto *bg = qobject_cast<VXAboutBackgroundView *>(content_)) {
        bg->setGradient({{0.0, Qt::black}, {1.0, QColor::fromRgbF(0.6, 0.6, 0.6, 1.0)}});
        bg->setGradientAngle(-90);
        const QString iconPath = VXBundle::mainBundle().iconPath();
        QImage icon = iconPath.isEmpty() ? QImage() : QImage(iconPath);
        // Falls back to the application's window icon when the bundle names no icon or its file
        // cannot be loaded.
        if (icon.isNull()) icon = qApp->windowIcon().pixmap(kIconSize, kIconSize).toImage();
        if (!icon.isNull()) bg->setIcon(icon.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        bg->setSpacing(kSpacing);
    }
    layout();
}

VXAboutController::~VXAboutController() = default;

void VXAboutController::setIcon(const QImage &icon) {
    if (auto *bg = qobject_cast<VXAboutBackgroundView *>(content_)) {
        bg->setIcon(icon.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        bg->update();
    }
}

void VXAboutController::setGradient(const QGradientStops &g, double angle) {
    auto *bg = qobject_cast<VXAboutBackgroundView *>(content_);
    if (!bg) return;
    bg->setGradient(g);
    if (angle != 0) bg->setGradientAngle(angle);
    bg->update();
}

void VXAboutController::setBackgroundColor(const QColor &c) {
    if (auto *bg = qobject_cast<VXAboutBackgroundView *>(content_)) {
        bg->setBackgroundColor(c);
        bg->update();
    }
}

void VXAboutController::setAncillaryInfo(const QString &text) {
    // Null and empty strings compare equal here, so clearing an already empty text returns early.
    // Once a text has been set the label stays selectable, even if the text is cleared later.
    if (text == ancillary_) return;
    if (!text.isNull()) info_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ancillary_ = text;
    layout();
}

void VXAboutController::setTextColor(const QColor &c) {
    textColor_ = c;
    layout();
}

void VXAboutController::setShows64Bit(bool shows) {
    show64Bit_ = shows;
    layout();
}

void VXAboutController::setVersion(const QString &shortVersion, const QString &build) {
    shortVersion_ = shortVersion;
    build_ = build;
    layout();
}

void VXAboutController::layout() {
    // Escaping comes first; done the other way round, the inserted line breaks would be escaped
    // too and show as text.
    auto esc = [](const QString &s) { return s.toHtmlEscaped().replace("\n", "<br>"); };
    QString version = VXLocalizedString(show64Bit_ ? "version %@ (%@) / 64-bit" : "version %@ (%@)");
    // Each pass fills the first placeholder left, so the order of the list matters: "1.2" and
    // "345" give "version 1.2 (345)".
    for (const QString &a : {shortVersion_, build_}) {
        const qsizetype at = version.indexOf("%@");
        if (at >= 0) version.replace(at, 2, a);
    }
    const QString name = QCoreApplication::applicationName();
    const QString rights = VXBundle::mainBundle().infoValue("NSHumanReadableCopyright");
    // All the texts go into a single arg call, so a "%1" inside the name or the rights notice is
    // not taken for a placeholder.
    QString html = QString("<div style=\"color:%1\"><span style=\"font-size:24pt; font-weight:bold\">%2</span><br>"
                           "<span style=\"font-size:14pt\">%3</span><br><br>"
                           "<span style=\"font-size:11pt\">%4<br>%5</span>")
                       .arg(textColor_.name(), esc(name), esc(version), esc(rights),
                            esc(VXLocalizedString("All rights reserved.")));
    if (!ancillary_.isEmpty()) html += QString("<br><br><span style=\"font-size:11pt\">%1</span>").arg(esc(ancillary_));
    html += "</div>";
    info_->setTextFormat(Qt::RichText);
    info_->setText(html);
    info_->adjustSize();
    const QSize field = info_->size();
    const int column = 2 * kSpacing + kIconSize;
    info_->move(column, (column - field.height()) / 2);
    // The label starts at x 232, after the icon column, and a last spacing closes the right side.
    // A label 300 wide gives 3 * 20 + 192 + 300 = 552.
    const QSize content(3 * kSpacing + kIconSize + field.width(), column);
    content_->resize(content);
    window_->setFixedSize(content);
    content_->update();
    // Once the window has been shown, a change of text resizes it but leaves it where the user put
    // it.
    if (!hasBeenVisible_) {
        if (QScreen *s = QGuiApplication::primaryScreen())
            window_->move(s->availableGeometry().center() - QPoint(content.width() / 2, content.height() / 2));
    }
}

void VXAboutController::showWindow() {
    // The qApp context makes the lambda run in the application's thread, where widgets must be
    // handled, whichever thread calls.
    QTimer::singleShot(0, qApp, [this] {
        window_->show();
        window_->raise();
        hasBeenVisible_ = true;
    });
}

AboutController &AboutController::sharedAbout() {
    // Made on the first call, which needs a running QApplication because it creates widgets. The
    // static holds a plain pointer, so no widget is destroyed during static destruction, after the
    // application object has gone.
    static AboutController *shared = new AboutController;
    return *shared;
}

AboutController::AboutController() : about_(std::make_unique<VXAboutController>()) { about_->setShows64Bit(true); }

void AboutController::showWindow() {
    QWidget *w = about_->window();
    // A hidden window is centred again at each opening, also after its first showing, when
    // layout() no longer moves it. A visible one stays in place and is only raised.
    if (!w->isVisible()) {
        if (QScreen *s = QGuiApplication::primaryScreen())
            w->move(s->availableGeometry().center() - QPoint(w->width() / 2, w->height() / 2));
    }
    about_->showWindow();
}
