/*
 * Mirrors the state held by run_ into the panel's widgets. start() sets run_ going and starts
 * timer_; a tick calls update_progress(), which polls run_, refreshes the status line and, after a
 * full read, redraws through apply() and passes the poll's HUD part to the small window. Setters
 * such as setProgress() change run_ first and then call apply(), so a value written straight into
 * a bar is lost at the next apply(). The main bar and the status line can be lent to a caller's
 * widgets with setAltProgress(). stop_action() turns the user's choice into a call on run_ and
 * reports it to the app delegate.
 */
#include "gui/results/progress/widgets/sk_progress_panel.h"

#include "ui_StatusProgress.h"

#include "VXCommon/controls/hud_alert/vx_hud_alert.h"
#include "VXCommon/controls/hud_alert/vx_hud_alert_views.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/results/progress/widgets/sk_progress_hud.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/core/base/app_delegate.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

#include <cmath>

namespace {

// QProgressBar counts in integers: a determinate bar runs over this many
// steps between its minimum and maximum.
constexpr int kBarSteps = 10000;

}  // namespace

// Never deleted, so its widgets are not torn down during static destruction, when QApplication may
// be gone. The first call needs a live QApplication, since the constructor makes widgets.
Progress *Progress::sharedProgress() {
    static Progress *shared = new Progress();
    return shared;
}

Progress::Progress(std::function<double()> clock, std::function<bool()> attach, QObject *parent)
    : QObject(parent),
      run_(std::move(clock), std::move(attach)),
      ui_(std::make_unique<Ui_StatusProgress>()) {
    view_ = new QWidget;
    ui_->setupUi(view_);
    ui_->detailField1->setText("");
    ui_->detailField2->setText("");
    ui_->percentageField->setText("");
    setTitle(QString());
    setStatus(QString());
    connect(ui_->showDetails, &QAbstractButton::clicked, this, [this] { toggleDetails(); });
    // Applies the saved choice through showDetailView(), not toggleDetails(), so that reading the
    // setting does not write it back.
    showDetailView(SKUserDefaults::standardUserDefaults()->boolForKey(kShowDetailKey));
    // 15 polls a second; a Qt timer also fires while menus and drags track.
    timer_.setInterval(1000 / 15);
    // The integer division gives 66 ms. A precise timer keeps to the millisecond, where Qt's
    // default coarse type may be off by 5 percent.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { update_progress(); });
    apply();
}

Progress::~Progress() {
    // view_ has no parent at first, so it is deleted here. If a window that took it in has already
    // deleted it, the QPointer is null and this does nothing.
    delete view_;
}

QLabel *Progress::percentageField() const {
    return ui_->percentageField;
}
QLabel *Progress::detailField1() const {
    return ui_->detailField1;
}
QLabel *Progress::detailField2() const {
    return ui_->detailField2;
}
QProgressBar *Progress::progressBar() const {
    return ui_->progressBar;
}
QProgressBar *Progress::detailProgressBar() const {
    return ui_->detailProgressBar;
}
QAbstractButton *Progress::showDetailsButton() const {
    return ui_->showDetails;
}

void Progress::start(const QString &title, int options) {
    run_.start(options);
    setTitle(title);
    // A start during a run begins a full interval again, so the first poll comes about 66 ms after
    // this call.
    timer_.stop();
    timer_.start();
}

// Leaves timer_ alone: unless a run is already being polled, the busy bar and title stay until the
// caller changes them.
void Progress::animateProgressWithTitle(const QString &title) {
    setIndeterminate(true);
    startAnimation();
    setTitle(title);
}

void Progress::end() {
    timer_.stop();
    run_.end();
    setTitle(QString());
    // Asked after run_.end(), so the state that end() leaves decides. During a suspend the last
    // status text stays readable.
    if (!run_.isSuspending()) setStatus(QString());
    apply();
}

void Progress::setTitle(const QString &title) {
    ui_->titleField->setText(title.isNull() ? QString("") : title);
    // An empty title also hides the details button, which is how end() and the constructor put it
    // away.
    ui_->showDetails->setHidden(title.isEmpty());
}

QString Progress::title() const {
    return ui_->titleField->text();
}

void Progress::setStatus(const QString &status) {
    if (run_.isSuspending()) return;
    QLabel *field = currentStatusField();
    const QString text = status.isNull() ? QString("") : status;
    if (field->text() != text) field->setText(text);
}

QString Progress::status() const {
    return currentStatusField()->text();
}

void Progress::setIndeterminate(bool on) {
    run_.setIndeterminate(on);
    apply();
}

void Progress::startAnimation() {
    run_.setAnimating(true);
    apply();
}

void Progress::stopAnimation() {
    run_.setAnimating(false);
    apply();
}

void Progress::setProgress(double percent) {
    run_.setProgress(percent);
    apply();
}

// Falls back to the panel's own bar when no other is set, and also when the lent bar has been
// destroyed, since altBar_ is a QPointer. currentStatusField() does the same on its own, so a
// caller may lend just one of the two.
QProgressBar *Progress::currentProgressBar() const {
    return altBar_ ? altBar_.data() : ui_->progressBar;
}

QLabel *Progress::currentStatusField() const {
    return altStatus_ ? altStatus_.data() : ui_->statusField;
}

void Progress::setAltProgress(QProgressBar *bar, QLabel *statusField) {
    altBar_ = bar;
    altStatus_ = statusField;
    // Brings the lent bar up to date at once; a lent status field gets its text at the next
    // setStatus().
    apply();
}

void Progress::clearAltProgressAndStatusField() {
    altBar_ = nullptr;
    altStatus_ = nullptr;
}

void Progress::applyBar(QProgressBar *bar, const SKBarState &s) {
    if (!bar) return;
    // Qt's bar shows (and animates) its busy state for an empty range.
    if (s.indeterminate) {
        // A maximum of 0 marks a bar that is already busy; its range is then left alone on
        // repeated calls.
        if (bar->maximum() != 0) bar->setRange(0, 0);
        return;
    }
    if (bar->maximum() != kBarSteps) bar->setRange(0, kBarSteps);
    const double span = s.max - s.min;
    // An empty, negative or NaN span leaves the bar at its last value instead of dividing by it.
    // Otherwise min 0, max 200 and value 50 give f = 0.25 and a bar value of 2500; values outside
    // the range stop at 0 or 10000.
    if (!(span > 0)) return;
    const double f = std::clamp((s.value - s.min) / span, 0.0, 1.0);
    bar->setValue(int(std::lround(f * kBarSteps)));
}

void Progress::apply() {
    applyBar(currentProgressBar(), run_.mainBar());
    applyBar(ui_->detailProgressBar, run_.detailBar());
    ui_->percentageField->setText(run_.percentage());
    ui_->detailField1->setText(run_.minorPhase());
    ui_->detailField2->setText(run_.detailText());
}

void Progress::update_progress() {
    // Asked once, before the poll, because poll() is told whether a HUD update is wanted; the same
    // answer decides below whether hud is used.
    const bool hudVisible = SKProgressHUD::isVisible();
    SKHudUpdate hud;
    const SKProgressRun::Poll r = run_.poll(hudVisible, &hud);
    // An unreadable poll leaves the widgets as they were. Results other than read go no further
    // than the status line.
    if (r == SKProgressRun::Poll::unreadable) return;
    setStatus(run_.status());
    if (r != SKProgressRun::Poll::read) return;
    apply();
    if (hudVisible) updateHUDWithProgress(hud);
}

void Progress::updateHUDWithProgress(const SKHudUpdate &u) {
    SKProgressHUD *hud = SKProgressHUD::sharedProgressHUD();
    switch (u.kind) {
        case SKHudUpdate::setFraction:
            hud->setProgress(u.fraction);
            break;
        case SKHudUpdate::clearSubtitle:
            hud->setSubtitle(QString());
            break;
        case SKHudUpdate::setSubtitle:
            hud->setSubtitle(u.subtitle);
            break;
        case SKHudUpdate::none:
            break;
    }
}

int Progress::runStopDialog() {
    const SKStopDialogPlan plan = run_.stopDialogPlan();
    auto alert = VXHUDAlertController::alertWithTitle(VXLocalizedString("Cancel"));
    alert->setMessageText(VXLocalizedString("Do you want to stop the current operation?"));
    alert->setDescription(plan.description);
    for (const QString &title : plan.buttons) alert->addButtonWithTitle(title);
    alert->setCancelButton(0);
    SKAppDelegate *d = SKAppDelegate::shared();
    QWidget *window = view_->window();
    const bool animate = d && d->showAnimations();
    // The plan's buttons and results are parallel lists: button 1 gives results[1]. The range
    // check below turns a negative or too large answer into -1.
    const qint64 button = alert->runModalForWindow(window, animate);
    // A dialog that could not be shown is no consent to anything.
    return button >= 0 && button < plan.results.size() ? plan.results[int(button)] : -1;
}

// A sender with tag 1 stops at once and is reported as result 1. Other senders, and null, get the
// dialog, and its result goes to the delegate even when it is -1.
void Progress::stop_action(QObject *sender) {
    int result = 1;
    if (sender && sender->property("tag").toInt() == 1) {
        run_.abortNow();
    } else {
        result = runStopDialog();
        if (run_.applyStopResult(result)) QApplication::beep();
        // Written straight into the field, because setStatus() ignores text while a suspend is
        // under way.
        if (run_.isSuspending()) currentStatusField()->setText(run_.status());
    }
    if (SKAppDelegate *d = SKAppDelegate::shared()) d->cancelAlertDidClose(this, result);
}

bool Progress::showingDetailView() const {
    // Visibility relative to view_, so the answer is right even while the panel itself is not on
    // screen, as in the constructor.
    return ui_->detailView->isVisibleTo(view_);
}

void Progress::showDetailView(bool show) {
    // The layout moves the content and grows the panel by the detail
    // area's height.
    ui_->detailView->setVisible(show);
    // Set here and not left to the click, since the constructor and Shift-Z come without one.
    ui_->showDetails->setChecked(show);
    ui_->showDetails->setArrowType(show ? Qt::DownArrow : Qt::RightArrow);
}

void Progress::toggleDetails() {
    const bool show = !showingDetailView();
    showDetailView(show);
    SKUserDefaults::standardUserDefaults()->setBool(show, kShowDetailKey);
}

bool Progress::windowPerformKeyEquivalent(QWidget *window, QKeyEvent *event) {
    // Returning false lets the key go on to others, so Shift-Z in another window, or with the
    // panel hidden, is not taken.
    if (!event || !view_->isVisible() || window != view_->window()) return false;
    if (event->key() == Qt::Key_Z && (event->modifiers() & Qt::ShiftModifier)) {
        toggleDetails();
        return true;
    }
    return false;
}
