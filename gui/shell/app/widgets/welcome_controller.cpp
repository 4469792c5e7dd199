/*
 * Builds the welcome page and keeps its menu buttons in step with the drives and scans. The
 * constructor sets up the form and connects the refresh signals; startReadingDrives() then runs
 * the elapsed counter until setDoneReadingDrives() stops it and sets initialized_. Until that flag
 * is set, remakeLayout() makes no buttons; afterwards it gathers the inputs, lets
 * SKWelcomeLayoutMaker turn them into rows and replaces the whole set of buttons. A click travels
 * by the button's tag to buttonAction(), which hands most of the work to the shared delegate.
 */
#include "gui/shell/app/widgets/welcome_controller.h"

#include "ui_Welcome.h"

#include "VXCommon/foundation/vx_bundle.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_file_manager.h"
#include "VXCommon/foundation/vx_strings.h"
#include "gui/shell/app/startup_checks.h"
#include "gui/drives/media/media_list.h"
#include "gui/core/base/app_delegate.h"
#include "gui/settings/workspace/scan.h"
#include "gui/settings/workspace/sk_workspace.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>

SKWelcomeMenuButton::SKWelcomeMenuButton(QWidget *parent) : QAbstractButton(parent) {
    resize(int(SKWelcomeLayoutMaker::kButtonWidth), int(SKWelcomeLayoutMaker::kButtonHeight));
    setFocusPolicy(Qt::StrongFocus);
}

void SKWelcomeMenuButton::setImage(const QImage &image, const QImage &altImage) {
    image_ = image;
    altImage_ = altImage;
    update();
}

void SKWelcomeMenuButton::setInfo(const QString &info) {
    info_ = info;
    // Screen readers read the information line as the button's description.
    setAccessibleDescription(info);
    update();
}

void SKWelcomeMenuButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF f = rect();
    // QAbstractButton repaints itself when pressed and released, so choosing the image here is
    // enough to swap it. With a null altImage_ the picture vanishes while the button is held, but
    // the text stays.
    const QImage &img = isDown() ? altImage_ : image_;
    // The image takes the largest square that fits, centred vertically at the left edge. In a
    // button 300 wide and 60 high the side is 60, and the text starts at x = 62.
    const double side = std::min(f.height(), f.width());
    const QRectF square(f.x(), f.y() + (f.height() - side) / 2, side, side);
    if (!img.isNull()) {
        if (isEnabled()) {
            p.drawImage(square, img);
        } else {
            // Washed out: half-transparent white over the image's own pixels.
            QImage washed(img.size(), QImage::Format_ARGB32_Premultiplied);
            washed.fill(Qt::transparent);
            QPainter w(&washed);
            w.drawImage(0, 0, img);
            // SourceAtop keeps the alpha already in the picture, so transparent corners stay
            // transparent; the default mode would paint a pale square over them.
            w.setCompositionMode(QPainter::CompositionMode_SourceAtop);
            w.fillRect(washed.rect(), QColor(255, 255, 255, 128));
            // The painter has to let go of the image before the image is drawn by the other
            // painter.
            w.end();
            p.drawImage(square, washed);
        }
    }
    const double x = f.x() + square.width() + 2;
    const double h0 = std::floor((f.height() - 45) * 0.5);
    const QColor colour = isEnabled() ? Qt::black : Qt::gray;
    p.setPen(colour);
    QFont title = font();
    title.setBold(true);
    title.setPixelSize(18);
    p.setFont(title);
    // Top-down: the title's 22 points, 6 apart, then the 17-point line.
    p.drawText(QRectF(x, f.y() + h0, f.right() - x, 22), Qt::AlignLeft | Qt::AlignVCenter, text());
    QFont info = font();
    info.setBold(false);
    info.setPixelSize(13);
    p.setFont(info);
    p.drawText(QRectF(x, f.y() + h0 + 28, f.right() - x, 17), Qt::AlignLeft | Qt::AlignVCenter,
               info_);
    if (hasFocus()) {
        p.setPen(QPen(palette().highlight().color(), 1, Qt::DotLine));
        // A one-pixel outline is drawn one pixel beyond the rectangle's width and height, so it is
        // shrunk to keep the right and bottom edges visible.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void SKWelcomeWFMessageView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // Extended past the bottom edge so that the bottom border line is hidden.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, 2);
    p.fillRect(r, Qt::white);
    p.setPen(QPen(QColor(0, 0, 190, 64), 2));
    p.drawRect(r);
}

QImage SKWelcomeController::imageNamed(const QString &name) {
    return QImage(VXBundle::mainBundle().resourcesPath() + "/welcome/" + name + ".png");
}

// Works without a delegate or a workspace: the flags that need the delegate become false, and the
// scan fields keep their defaults.
SKWelcomeInputs sk_welcome_inputs_from_application(const QRectF &contentBounds) {
    SKWelcomeInputs in;
    SKAppDelegate *d = SKAppDelegate::shared();
    in.expert = d && d->is_expert();
    in.recoveryEnvironment = SKStartup::recoveryEnvironment();
    in.wayfoldOffered = d && d->canCreateWayfoldDrive();
    // Both paths are reduced to their whole disk before they are compared, so an application on
    // another slice of the startup disk does not count as running from a different drive.
    const QString rootDisk = VXFileManager::diskIDByStrippingSlice(VXFileManager::diskIDAtPath("/"));
    const QString appDisk = VXFileManager::diskIDByStrippingSlice(
        VXFileManager::diskIDAtPath(QCoreApplication::applicationFilePath()));
    // The delegate is asked last, and only about a known disk other than the one that holds "/".
    in.fromRecoveryDrive = !appDisk.isEmpty() && appDisk != rootDisk && d &&
                           d->isRecoveryDisk("/dev/" + appDisk);
    in.mediaCount = int(MediaList::sharedList()->media().size());
    if (SKWorkspace *ws = SKWorkspace::workspace()) {
        in.suspendedScans = ws->numberOfSuspendedScans();
        in.completedScans = ws->numberOfCompletedScans();
        if (ScanPtr s = ws->firstSuspendedScan())
            in.firstSuspended = std::make_pair(scan_type_name(s->type()), s->media_name());
        if (ScanPtr s = ws->firstCompletedScan()) in.firstCompletedMedium = s->media_name();
    }
    in.rootVolumeName = VXFileManager::volumeNameAtPath("/");
    in.contentBounds = contentBounds;
    return in;
}

SKWelcomeController::SKWelcomeController(Sources sources)
    : ui_(std::make_unique<Ui::Welcome>()), sources_(std::move(sources)) {
    setDrawsLogo(true);
    setContentViewFillsTop(true);
    auto *content = new QWidget;
    ui_->setupUi(content);
    // The recovery system's panel draws its own white box.
    auto *panel = new SKWelcomeWFMessageView(content);
    // The panel replaces the form's own view in the same place. The text moves to the panel before
    // the old view is scheduled for deletion, since a widget deletes its remaining children with
    // it. From here on the view is reached through wfPanel_, because the form's pointer is
    // cleared.
    panel->setGeometry(ui_->wayfoldMessageView->geometry());
    ui_->wayfoldMessageText->setParent(panel);
    ui_->wayfoldMessageView->hide();
    ui_->wayfoldMessageView->deleteLater();
    ui_->wayfoldMessageView = nullptr;
    panel->setObjectName("wayfoldMessageView");
    panel->setVisible(SKStartup::recoveryEnvironment());
    wfPanel_ = panel;
    ui_->nodrivesView->hide();
    setContentView(content);
    setTitle(VXLocalizedString("Welcome"));
    ui_->progressBar->setRange(0, 0);  // indeterminate, animating
    elapsedTimer_.setInterval(1000);
    connect(&elapsedTimer_, &QTimer::timeout, this, &SKWelcomeController::updateElapsed);
    // Refreshes may arrive while the drives are still being read; remakeLayout() then leaves the
    // page without buttons.
    connect(MediaList::sharedList(), &MediaList::didRefresh, this, &SKWelcomeController::remakeLayout);
    if (SKWorkspace *ws = SKWorkspace::workspace())
        connect(ws, &SKWorkspace::scansDidChange, this, [this] { remakeLayout(); });
}

// A button already destroyed along with its parent leaves a null QPointer, and deleting null does
// nothing.
SKWelcomeController::~SKWelcomeController() {
    for (auto &b : buttons_) delete b.data();
}

QProgressBar *SKWelcomeController::progressBar() const { return ui_->progressBar; }
QLabel *SKWelcomeController::progressStatusField() const { return ui_->progressStatusField; }
QLabel *SKWelcomeController::progressElapsedField() const { return ui_->progressElapsedField; }
QWidget *SKWelcomeController::progressView() const { return ui_->progressView; }
QWidget *SKWelcomeController::nodrivesView() const { return ui_->nodrivesView; }
QWidget *SKWelcomeController::wayfoldMessageView() const { return wfPanel_; }

void SKWelcomeController::startReadingDrives() {
    startTime_ = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    elapsedTimer_.start();
    // Shows the counter at once instead of after the timer's first 1000 ms.
    updateElapsed();
}

void SKWelcomeController::updateElapsed() {
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    ui_->progressElapsedField->setText(VXString::stringWithTimeInterval(now - startTime_, 0));
}

void SKWelcomeController::setDoneReadingDrives() {
    elapsedTimer_.stop();
    ui_->progressView->hide();
    // Must be set before remakeLayout(), which otherwise returns without making a button.
    initialized_ = true;
    remakeLayout();
}

QList<SKWelcomeMenuButton *> SKWelcomeController::buttons() const {
    QList<SKWelcomeMenuButton *> out;
    for (const auto &b : buttons_)
        if (b) out << b.data();
    return out;
}

// The bounds are taken from the live content view even when a custom source supplies the inputs,
// so whatever bounds that source fills in are overwritten.
SKWelcomeInputs SKWelcomeController::currentInputs() const {
    const QRectF bounds = contentView() ? QRectF(contentView()->rect()) : QRectF();
    if (sources_.inputs) {
        SKWelcomeInputs in = sources_.inputs();
        in.contentBounds = bounds;
        return in;
    }
    return sk_welcome_inputs_from_application(bounds);
}

// Starts from an empty page every time: the old buttons are deleted at once and the no-drives
// panel is hidden before any early return, so nothing from the previous layout remains. Pointers
// obtained earlier from buttons() are invalid after this call.
void SKWelcomeController::remakeLayout() {
    for (auto &b : buttons_) delete b.data();
    buttons_.clear();
    ui_->nodrivesView->hide();
    if (!initialized_) return;
    const SKWelcomeLayout layout = SKWelcomeLayoutMaker::make(currentInputs());
    if (layout.noDrives) {
        ui_->nodrivesView->setGeometry(contentView()->rect());
        ui_->nodrivesView->show();
        // The panel covers the whole content area and has to lie above its sibling widgets to be
        // seen.
        ui_->nodrivesView->raise();
        return;
    }
    for (const SKWelcomeButton &row : layout.buttons) {
        auto *b = new SKWelcomeMenuButton(contentView());
        b->setTag(row.tag);
        b->setObjectName(QString("welcomeButton%1").arg(row.tag));
        b->setText(row.title);
        b->setInfo(row.info);
        b->setImage(imageNamed(row.image), imageNamed(row.altImage));
        b->setEnabled(row.enabled);
        b->setGeometry(row.frame.toRect());
        // Capturing b is sound because the connection ends when the button is destroyed.
        connect(b, &QAbstractButton::clicked, this, [this, b] { buttonAction(b); });
        b->show();
        buttons_ << b;
    }
}

void SKWelcomeController::buttonAction(SKWelcomeMenuButton *sender) {
    SKAppDelegate *d = SKAppDelegate::shared();
    // Without a delegate no tag has any effect, not even the restart instructions, which do not
    // use it.
    if (!d || !sender) return;
    switch (sender->tag()) {
    case SKWelcomeButton::Start: d->showSourceMedia(nullptr); break;
    case SKWelcomeButton::Resume: d->resumeScan(); break;
    case SKWelcomeButton::Browse: d->showScanResults(nullptr); break;
    case SKWelcomeButton::CreateWayfold: d->showWayfold2(); break;
    case SKWelcomeButton::RestartWayfold: {
        // No restart into another drive from here: only how to start it.
        const QString message = VXLocalizedString(
            "To restart into the Wayfold drive:\n\n1. Insert the Wayfold drive into the computer "
            "you want to recover from.\n2. Turn on, or restart the computer.\n3. Immediately press "
            "and hold the Option key.\n4. Select \"Prepare Skarvel\" when it appears.");
        // When confirm_ is set it receives the text in place of the modal box, which would block
        // here until the user closes it.
        if (confirm_)
            confirm_(message);
        else
            QMessageBox::information(view()->window(), QString(), message);
        break;
    }
    default: break;
    }
}
