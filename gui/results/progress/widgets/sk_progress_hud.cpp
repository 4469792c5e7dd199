/*
 * Shows one shared frameless window with a title, a subtitle and either a spinner or a flat bar.
 * It is built at the first request and reused: close() stops the indicators, empties the texts and
 * hides it. The choice of indicator is stored nowhere but in the hidden flags of the two widgets,
 * which setStyle() sets and visibleProgress() reads for the other methods. While shown above a
 * given window it is that window's child, until close() detaches it.
 */
#include "gui/results/progress/widgets/sk_progress_hud.h"

#include "ui_ProgressHUD.h"

#include "VXCommon/controls/progress/vx_flat_progress_bar.h"
#include "VXCommon/controls/progress/vx_progress_spinner.h"
#include "gui/core/base/app_delegate.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace {

SKProgressHUD *g_hud = nullptr;

constexpr Qt::WindowFlags kFlags = Qt::Tool | Qt::FramelessWindowHint;

}  // namespace

SKProgressHUD *SKProgressHUD::sharedProgressHUD() {
    if (!g_hud) g_hud = new SKProgressHUD();
    return g_hud;
}

// Asks without creating the window, unlike sharedProgressHUD().
bool SKProgressHUD::isVisible() {
    return g_hud && g_hud->window_ && g_hud->window_->isVisible();
}

SKProgressHUD::SKProgressHUD() : ui_(std::make_unique<Ui_ProgressHUD>()) {
    window_ = new QWidget(nullptr, kFlags);
    ui_->setupUi(window_);
    window_->setAttribute(Qt::WA_TranslucentBackground);
    window_->setWindowOpacity(0.8);
    // The style sheet selects by object name, so this name has to match its "#contentView" rule,
    // which keeps the border off the labels.
    ui_->contentView->setObjectName("contentView");
    ui_->contentView->setStyleSheet(
        "#contentView { background: black; border: 2px solid white; border-radius: 10px; }"
        "QLabel { color: white; background: transparent; }"
        "#indicatorArea { background: transparent; }");
    ui_->titleField->setStyleSheet("font-weight: bold;");
    spinner_ = new VXProgressSpinner(ui_->indicatorArea);
    spinner_->setColor(Qt::white);
    spinner_->setUsesThreadedAnimation(true);
    spinner_->setAccessibleName("Progress");
    flat_ = new VXFlatProgressBar(ui_->indicatorArea);
    flat_->setAccessibleName("Progress");
    ui_->indicatorLayout->addStretch();
    ui_->indicatorLayout->addWidget(spinner_);
    ui_->indicatorLayout->addWidget(flat_);
    ui_->indicatorLayout->addStretch();
    // Leaves the spinner as the indicator until setStyle() is called.
    flat_->hide();
    setTitle(QString());
    setSubtitle(QString());
    window_->adjustSize();
}

SKProgressHUD::~SKProgressHUD() {
    delete window_;
    if (g_hud == this) g_hud = nullptr;
}

QLabel *SKProgressHUD::titleField() const {
    return ui_->titleField;
}
QLabel *SKProgressHUD::subtitleField() const {
    return ui_->subtitleField;
}

// Style 1 is the spinner; any other number gives the flat bar.
void SKProgressHUD::setStyle(int style) {
    spinner_->setHidden(style != 1);
    flat_->setHidden(style == 1);
}

// isHidden() tells whether the widget itself was hidden, so the answer is right even before the
// window is shown, when isVisible() would be false for both. With both hidden the flat bar is
// returned, never null.
VXProgressIndicator *SKProgressHUD::visibleProgress() const {
    if (!spinner_->isHidden()) return spinner_;
    return flat_;
}

void SKProgressHUD::setIndeterminate(bool on) {
    if (visibleProgress() != flat_) return;
    flat_->setIndeterminate(on);
    if (on)
        flat_->startAnimation();
    else
        flat_->stopAnimation();
}

// Takes a fraction of 0 to 1 and has no effect while the spinner is chosen, as it has no value to
// show.
void SKProgressHUD::setProgress(double fraction) {
    if (visibleProgress() != flat_) return;
    flat_->setIndeterminate(false);
    flat_->setMinValue(0);
    flat_->setMaxValue(1);
    flat_->setDoubleValue(fraction);
}

void SKProgressHUD::hideProgressIndicator() {
    visibleProgress()->hide();
}

void SKProgressHUD::setTitle(const QString &title) {
    ui_->titleField->setText(title.isNull() ? QString("") : title);
}

void SKProgressHUD::setSubtitle(const QString &subtitle) {
    ui_->subtitleField->setText(subtitle.isNull() ? QString("") : subtitle);
}

void SKProgressHUD::centreOver(QWidget *over) {
    // The size must fit the current texts before the frame is centred, or a longer title would
    // leave the window off centre.
    window_->adjustSize();
    QRect area;
    if (over)
        area = over->frameGeometry();
    else if (QScreen *s = QGuiApplication::primaryScreen())
        area = s->availableGeometry();
    QRect r = window_->frameGeometry();
    r.moveCenter(area.center());
    window_->move(r.topLeft());
}

void SKProgressHUD::showCenteredAboveWindow(QWidget *over) {
    if (over) {
        // Takes the top-level window, so a caller may pass any widget inside it.
        over = over->window();
        // A tool window with a parent stays above it and goes with it.
        window_->setParent(over, kFlags);
        parent_ = over;
        centreOver(over);
    } else {
        // Without a window given, the main window only sets the position and does not become the
        // parent.
        SKAppDelegate *d = SKAppDelegate::shared();
        centreOver(d ? d->mainWindow() : nullptr);
    }
    // Needed even if the window was already showing, because setParent() hides a widget.
    window_->show();
    window_->raise();
    VXProgressIndicator *p = visibleProgress();
    // The spinner always turns, while the flat bar moves by itself only when it has no value to
    // show.
    if (p == spinner_ || p->isIndeterminate()) p->startAnimation();
}

void SKProgressHUD::close() {
    if (parent_) {
        // The flags are passed again because setParent() without them would clear the tool and
        // frameless flags. Detached, the window no longer goes away with its former parent.
        window_->setParent(nullptr, kFlags);
        parent_ = nullptr;
    }
    spinner_->stopAnimation();
    flat_->stopAnimation();
    setTitle(QString());
    setSubtitle(QString());
    window_->hide();
}
