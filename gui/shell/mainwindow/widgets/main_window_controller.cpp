/*
 * Drives the main window: it asks the step machine whether a move is allowed, gathers the page,
 * buttons and status text for the step, and hands them to the layout manager. When the layout
 * reports that it has finished, the page's own work runs, then the machine's, and the elapsed-time
 * timer starts if an operation step is shown. Pages are made on first use and kept by name, while
 * buttons are either kept for reuse or dropped at the next move. setupSK3UI has to run before a
 * step can appear on screen. Setters that feed the machine must be followed by
 * updateUIWithSelectedSource, which copies its answers to Next and Start.
 */
#include "gui/shell/mainwindow/widgets/main_window_controller.h"

#include "ui_SKMainWindow.h"

#include "VXCommon/controls/buttons/vx_textured_button.h"
#include "VXCommon/controls/layout/vx_layout_manager.h"
#include "VXCommon/controls/statusbar/vx_status_bar_manager.h"
#include "VXCommon/controls/views/vx_image_views.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/backend/status_block.h"
#include "gui/settings/gfm/widgets/auto_gfm.h"
#include "gui/shell/mainwindow/scan_types.h"
#include "gui/shell/mainwindow/widgets/operation_view_controller.h"
#include "gui/results/progress/widgets/sk_progress_panel.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/core/base/widgets/page_registry.h"
#include "gui/drives/sources/widgets/sk_drives_detail_view_controller.h"
#include "gui/settings/workspace/scan.h"

#include <QApplication>
#include <QAbstractSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>

SKMainWindowController::SKMainWindowController(QObject *parent)
    : QObject(parent), window_(std::make_unique<QMainWindow>()),
      ui_(std::make_unique<Ui::SKMainWindow>()) {
    ui_->setupUi(window_.get());
    // The default test for a busy backend reads the shared status block. If the block cannot be
    // updated the answer is 0, which isBackendIdle takes as idle.
    busyCode_ = [] {
        auto &status = BackendStatus::shared_status();
        return status.update() ? int(status.copy().state) : 0;
    };
    elapsed_.setInterval(1000);
    connect(&elapsed_, &QTimer::timeout, this, [this] { updateElapsedTime(&elapsed_); });
    window_->installEventFilter(this);
    // The target lists are made again each time their step is entered.
    model_.setReleaseOnLeaving(8, [this] { pages_.remove(kCloneTargetPage); });
    // The release runs from runAfterLayout, once the next step's layout has finished, so the list
    // is not dropped while it may still be sliding out. With the entry gone, page() asks the
    // registry for a new one.
    model_.setReleaseOnLeaving(13, [this] { pages_.remove(kWayfoldTargetPage); });
    // An application-wide filter sees the events of all widgets, dialogs included, so eventFilter
    // has to check for itself that an event belongs to this window.
    qApp->installEventFilter(this);
    SKAppDelegate::setShared(this);
}

SKMainWindowController::~SKMainWindowController() {
    qApp->removeEventFilter(this);
    // Another delegate may have been set in the meantime; that one must not be cleared.
    if (SKAppDelegate::shared() == this) SKAppDelegate::setShared(nullptr);
    // The pages' views live in the window's tree while shown: take them
    // out so each is deleted once, by its controller.
    if (layout_) layout_->setCurrentViews(nullptr, nullptr, nullptr, nullptr);
    for (auto &p : pages_)
        if (p->view()) p->view()->setParent(nullptr);
    // The task and operation pages are held outside pages_, so the loop above does not reach them
    // and they need the same detaching.
    if (tasks_ && tasks_->view()) tasks_->view()->setParent(nullptr);
    if (operation_ && operation_->view()) operation_->view()->setParent(nullptr);
    // Kept buttons not shown at the moment have no parent to delete them.
    for (QPointer<VXTexturedButton> *b : {&next_, &cancel_, &start_, &clone_, &wayfoldStart_})
        if (*b && !(*b)->parentWidget()) delete b->data();
}

QWidget *SKMainWindowController::mainWindow() { return window_.get(); }

void SKMainWindowController::setupSK3UI() {
    // The regions keep the margins they are made with: the content must
    // have the window's size first, or the north region reaches above it.
    if (window_->layout()) window_->layout()->activate();
    layout_ = std::make_unique<VXLayoutManager>(window_.get(), VXLayoutManager::WithStatusBar{});
    layout_->statusBarManager()->setHelpButtonHidden(false);
    // This notification is what starts the after-layout work. Without it a step would appear but
    // its work, the release of the last step and the elapsed time would not run.
    connect(layout_.get(), &VXLayoutManager::VXLayoutManagerDidFinishLayoutNotification, this,
            [this] { layoutManagerDidFinishAnimating(); });
    connect(SKUserDefaults::standardUserDefaults(), &SKUserDefaults::valueChanged, this,
            [this](const QString &key) {
                if (key == "ShowWelcome")
                    model_.setShowWelcome(SKUserDefaults::standardUserDefaults()->boolForKey(key));
            });
    // The signal reports later changes, so the present value has to be read once by hand.
    model_.setShowWelcome(SKUserDefaults::standardUserDefaults()->boolForKey("ShowWelcome"));
}

// Returns null when the registry makes no page for the name, which is why callers test the result.
// The map keeps the reference, so the plain pointer should not be held across a move: the two
// target pages are removed from the map after their step is left.
SKBaseViewController *SKMainWindowController::page(const char *name) {
    auto it = pages_.find(name);
    if (it == pages_.end()) {
        std::shared_ptr<SKBaseViewController> made = SKPageRegistry::shared().makePage(name);
        if (!made) return nullptr;
        it = pages_.insert(name, made);
    }
    return it->get();
}

// Title and tooltip apply just when the slot is empty; for a button that exists they are ignored,
// and a caller that needs other text must set it itself. The slot is a QPointer, so if the button
// was deleted elsewhere it reads as null and a new one is made.
VXTexturedButton *SKMainWindowController::makeButton(QPointer<VXTexturedButton> &slot,
                                                     const QString &title,
                                                     const QString &toolTip) {
    if (!slot) {
        slot = VXStatusBarManager::createStatusBarButtonWithTitle(title);
        slot->setToolTip(toolTip);
        slot->setFocusPolicy(Qt::StrongFocus);
    }
    return slot;
}

VXTexturedButton *SKMainWindowController::nextButton() {
    // Noted before makeButton fills the slot. Connecting on each call instead would make one click
    // fire the action several times after the step had been entered repeatedly.
    const bool made = !next_;
    auto *b = makeButton(next_, VXLocalizedString("Next"),
                         VXLocalizedString("Continue to next step."));
    if (made) {
        b->setEnabled(false);
        connect(b, &QAbstractButton::clicked, this, [this] { sourceViewSelect(next_); });
    }
    return b;
}

VXTexturedButton *SKMainWindowController::startScanButton() {
    const bool made = !start_;
    auto *b = makeButton(start_, QString(), QString());
    if (made) {
        // setScanType updates just an existing button, so a new one has to take its wording from
        // the current type here.
        b->setText(SKScanTypes::startButtonTitle(model_.scanType()));
        b->setToolTip(SKScanTypes::startButtonToolTip(model_.scanType()));
        connect(b, &QAbstractButton::clicked, this, [this] { startScan(start_); });
        // Until this is set, startEnabled answers false whatever the task.
        model_.setStartButtonExists(true);
    }
    return b;
}

VXTexturedButton *SKMainWindowController::statusCancelButton() {
    const bool made = !cancel_;
    auto *b = makeButton(cancel_, model_.cancelTitle(),
                         VXLocalizedString("Cancel the current operation."));
    if (made) {
        // The tag rides on the button itself, which cancelOperation passes on to stop_action as
        // the sender.
        b->setProperty("tag", model_.cancelTag());
        connect(b, &QAbstractButton::clicked, this, [this] { cancelOperation(cancel_); });
    }
    return b;
}

// Makes a new button on each call and lists it as transient, so it lives until the next accepted
// move. Don't keep the pointer beyond that.
VXTexturedButton *SKMainWindowController::backButton(const QString &toolTip,
                                                     std::function<void()> action) {
    auto *b = VXStatusBarManager::createStatusBarButtonWithTitle(VXLocalizedString("Back"));
    b->setToolTip(toolTip);
    b->setFocusPolicy(Qt::StrongFocus);
    connect(b, &QAbstractButton::clicked, this, std::move(action));
    transientButtons_.append(b);
    return b;
}

void SKMainWindowController::setHasSource(bool has) {
    model_.setHasSource(has);
    updateUIWithSelectedSource();
}

// Just stores the values. The task page takes them when step 6 is entered and the operation page
// on 9, 12 and 14, so a change made while one of these is showing does not appear at once.
void SKMainWindowController::setSourceDisplay(const QString &name, const QImage &icon) {
    sourceName_ = name;
    sourceIcon_ = icon;
}

// Steps other than 4 and 5 are ignored here and give null in sourceBottomPanel. A panel stored
// while its step is showing is put in place the next time the step is entered.
void SKMainWindowController::setSourceBottomPanel(int step, QWidget *panel) {
    if (step == 4) raidPanel_ = panel;
    if (step == 5) parametersPanel_ = panel;
}

QWidget *SKMainWindowController::sourceBottomPanel(int step) const {
    return step == 4 ? raidPanel_.data() : step == 5 ? parametersPanel_.data() : nullptr;
}

// Use this instead of the machine's own setter once the window is up: it also keeps Start's
// wording and enabled state in step. Type 5 turns the button to "Continue", type 1 back to
// "Start".
void SKMainWindowController::setScanType(uint64_t type) {
    model_.setScanType(type);
    if (start_) {
        start_->setText(SKScanTypes::startButtonTitle(type));
        start_->setToolTip(SKScanTypes::startButtonToolTip(type));
    }
    updateUIWithSelectedSource();
}

void SKMainWindowController::updateUIWithSelectedSource() {
    if (next_) next_->setEnabled(model_.nextEnabled());
    if (start_) start_->setEnabled(model_.startEnabled());
}

void SKMainWindowController::set_processing_state(int state) {
    model_.setProcessingState(state);
    updateUIWithSelectedSource();
}

// Before the application is ready the status is not consulted at all and the answer is true, so a
// caller that needs a working backend must test appReady as well. After that, both the backend's
// code and the window's own processing state have to be 0.
bool SKMainWindowController::isBackendIdle() {
    if (!model_.appReady()) return true;
    return busyCode_() == 0 && model_.processingState() == 0;
}

// A refused move returns before anything is touched, so the buttons and page on screen stay as
// they are. An accepted one goes in a fixed order: drop the old transient buttons, move the
// machine, collect views and texts, then lay out. The work that needs the finished layout is left
// to layoutManagerDidFinishAnimating.
void SKMainWindowController::selectStep(int step, const QString &statusText) {
    const bool animating = layout_ && layout_->isAnimating();
    const int old = model_.currentStep();
    if (step == old) {
        model_.selectStep(step);  // logs
        return;
    }
    if (animating) {
        // Passing true makes the machine log its warning and stay on the current step.
        model_.selectStep(step, true);
        return;
    }
    QWidget *north = nullptr, *south = nullptr, *statusView = nullptr;
    QList<QWidget *> left, right;
    QString help = statusText;
    // Buttons made for the last step only are dropped once it is left.
    for (auto &b : transientButtons_)
        if (b) b->deleteLater();
    // The buttons above go through deleteLater because this method often runs inside the click of
    // one of them, such as Back; deleting it on the spot would destroy the sender during its own
    // signal.
    transientButtons_.clear();
    // The machine moves first, so the step's own buttons see its state.
    model_.selectStep(step);
    // These two helpers fill in steps 0 to 3 and 6; the switch below adds the rest and may replace
    // the help text.
    getNorthSouthForStep(&north, &south, step);
    getLeftRightHelpTextForStep(&left, &right, &help, step);
    switch (step) {
    case 1: Progress::sharedProgress()->view()->ensurePolished(); break;
    case 0:
        if (model_.step0ShowsSkip()) {
            auto *skip = VXStatusBarManager::createStatusBarButtonWithTitle(VXLocalizedString("Skip"));
            transientButtons_.append(skip);
            right << skip;
        }
        {
            auto *choose =
                VXStatusBarManager::createStatusBarButtonWithTitle(VXLocalizedString("Choose"));
            transientButtons_.append(choose);
            right << choose;
        }
        help = VXLocalizedString(
            "Choose a Home Folder above to begin. Do not select a drive you want to scan. If "
            "you're unsure, choose Skip and a temporary location will be used instead.");
        break;
    case 3:
        // Set on each entry, so a changed expert mode takes effect the next time the source list
        // is shown.
        if (auto *list = dynamic_cast<SKDrivesDetailViewController *>(page(kSourcesPage)))
            list->setAllowsMultipleSelection(is_expert());
        break;
    case 4:
    case 5:
        if (step == 5)
            help = VXLocalizedString("Manually set parameters for the selected drive/volume.  "
                                     "Affects scans, analyze and cloning. (Does not modify the "
                                     "drive/volume.)");
        // north stays null for 4 and 5: the source list remains on screen and just gets the step's
        // panel beneath it.
        if (auto *list = dynamic_cast<SKDrivesDetailViewController *>(page(kSourcesPage))) {
            list->setupLayoutManager();
            list->setBottomView(sourceBottomPanel(step));
        }
        break;
    case 7: {
        auto *learning = page(kLearnedTypesPage);
        if (learning) north = learning->view();
        auto *back = backButton(VXLocalizedString("Go back to previous step."),
                                [this] { goBack(nullptr); });
        // The Back button is a new one on each entry, so the page has to be given it again.
        if (auto *agfm = dynamic_cast<AutoGFM *>(learning)) agfm->setBackButton(back);
        right << back;
        help = SKScanTypes::helpSummaryForScanType(SKScanTypes::kTypelore);
        auto *icon = new VXImageView;
        icon->setObjectName(QStringLiteral("learnedTypesIcon"));
        icon->setImage(scan_type_icon(int32_t(SKScanTypes::kTypelore)));
        icon->setFixedSize(64, 64);
        typeloreIcon_ = icon;
        // Listing the icon with the transient buttons gets it deleted at the next move too.
        transientButtons_.append(icon);
        left << icon;
        break;
    }
    case 8: {
        if (auto *p = page(kCloneTargetPage)) north = p->view();
        right << backButton(VXLocalizedString("Go back to previous step."), [this] { goBack(nullptr); });
        makeButton(clone_, VXLocalizedString("Start Clone"), VXLocalizedString("Start the clone."));
        // The button is kept between visits and may still be enabled from the last one. It goes
        // off here to match the selection, which is cleared just below.
        clone_->setEnabled(false);
        if (auto *list = dynamic_cast<SKDrivesDetailViewController *>(page(kCloneTargetPage))) {
            list->refreshMedia();
            // Cleared after the refresh, so entering the step starts with no destination chosen,
            // even if one was picked before.
            list->selectMedia(nullptr);
        }
        right << clone_;
        help = VXLocalizedString("Select a clone destination drive or volume. Remember, cloning "
                                 "in Skarvel should only be used for data recovery, not "
                                 "managing your drives.");
        setScanType(SKScanTypes::kClone);
        break;
    }
    case 9:
    case 12:
    case 14: {
        // One operation page serves all three steps, so title, images, text and time must each be
        // set again or the last operation's would remain.
        if (!operation_) operation_ = std::make_unique<SKOperationViewController>();
        operation_->setTitle(sourceName_);
        operation_->setImage(sourceIcon_);
        const auto type = int32_t(model_.scanType());
        operation_->operationTextField()->setText(
            step == 12   ? VXLocalizedString("Recover")
            : step == 14 ? VXLocalizedString("Creating Wayfold Drive")
                         : scan_type_name(type));
        // Recover and Wayfold pass an empty image, which replaces the icon a scan may have left.
        operation_->setOperationImage(step == 9 ? scan_type_icon(type) : QImage());
        operation_->setElapsedTime(QString());
        north = operation_->view();
        // The progress view reaches the status bar just when there is no help text. A caller that
        // passes statusText for this step gets that text in its place.
        statusView = Progress::sharedProgress()->view();
        right << statusCancelButton();
        break;
    }
    case 10:
        // A view that already has a parent is taken to be in place, as after a search, and north
        // stays null so that it is not laid out again.
        if (auto *p = page(kResultsPage)) {
            if (!p->view()->parentWidget()) north = p->view();
        }
        // The hook's buttons are not added to the transient list: they belong to whoever supplied
        // them and survive the move.
        if (const QList<QWidget *> kept = resultsButtons_ ? resultsButtons_() : QList<QWidget *>();
            !kept.isEmpty()) {
            right << kept;
        } else {
            // No browser to recover from: a Recover that cannot act stays off.
            right << backButton(VXLocalizedString("Go back to previous step."),
                                [this] { goBackFromScanResults(nullptr); });
            auto *recover =
                VXStatusBarManager::createStatusBarButtonWithTitle(VXLocalizedString("Recover\u2026"));
            recover->setToolTip(VXLocalizedString("Start recovering the selected items."));
            recover->setEnabled(false);
            transientButtons_.append(recover);
            right << recover;
        }
        // Text passed in by the caller wins over this default.
        if (help.isEmpty()) help = VXLocalizedString("Mark files to recover, then choose Recover to begin.");
        break;
    case 11:
        // A search leaves the results page where it is and changes just the status bar, which now
        // shows progress and Cancel.
        if (auto *p = page(kResultsPage))
            if (!p->view()->parentWidget()) north = p->view();
        statusView = Progress::sharedProgress()->view();
        right << statusCancelButton();
        break;
    case 13:
        if (auto *p = page(kWayfoldTargetPage)) north = p->view();
        right << backButton(VXLocalizedString("Go back to previous step."), [this] { goBack(nullptr); });
        makeButton(wayfoldStart_, VXLocalizedString("Start\u2026"), QString());
        // Off again on each entry, as with the clone button, because the selection is cleared
        // below.
        wayfoldStart_->setEnabled(false);
        right << wayfoldStart_;
        if (auto *list = dynamic_cast<SKDrivesDetailViewController *>(page(kWayfoldTargetPage))) {
            list->refreshMedia();
            list->expandAllItems();
            list->selectMedia(nullptr);
        }
        help = SKStepMachine::wayfoldTargetHelp(wayfoldVersion_);
        break;
    default: break;
    }
    // The machine resets its type on these steps without knowing of the button. Passing the value
    // through setScanType brings Start's title along: coming back to step 6 after choosing Clone,
    // it changes from "Continue" to "Start".
    if (step == 3 || step == 6 || step == 8) setScanType(model_.scanType());
    // Without a layout manager the machine has moved and the views exist, but nothing is shown.
    if (!layout_) return;
    // Has to precede beginAnimations, so that the changes up to commitAnimations follow this
    // step's setting.
    layout_->setAnimationEnabled(model_.animationEnabled());
    updateUIWithSelectedSource();
    layout_->beginAnimations();
    // Help text comes first, then the progress view; with neither, the status bar's content is not
    // set.
    auto *sb = layout_->statusBarManager();
    if (!help.isEmpty())
        sb->setHelp(help, left, right, true);
    else if (statusView)
        sb->setStatusContent(statusView, left, right, true);
    // A page already in the north region needs no layout. With south null as well the call below
    // is skipped, so the page does not slide in over itself.
    if (layout_->currentNorth() == north) north = nullptr;
    if (north || south)
        layout_->layout(nullptr, north, south, nullptr, SKStepMachine::direction(old, step));
    layout_->commitAnimations();
    sb->setHelpButtonHidden(false);
}

void SKMainWindowController::getNorthSouthForStep(QWidget **north, QWidget **south, int step) {
    *north = nullptr;
    if (south) *south = nullptr;
    switch (step) {
    case 0:
        if (auto *p = page(kHomeFolderPage)) *north = p->view();
        break;
    case 1:
    case 2:
        if (auto *p = page(kWelcomePage)) *north = p->view();
        break;
    case 3:
        // From 4 or 5 the list stays; only its bottom panel goes.
        if (model_.onlyRemovesBottomPanel()) {
            // The bottom panel is managed by the list's own layout manager, which is set up before
            // the panel is removed. The break then leaves north null, so the list itself does not
            // move.
            if (auto *list = dynamic_cast<SKDrivesDetailViewController *>(page(kSourcesPage))) {
                list->setupLayoutManager();
                list->resetBottomView();
            }
            break;
        }
        // A widget without a parent is its own window in Qt, so the test means that the view is
        // not yet placed inside another one.
        if (auto *p = page(kSourcesPage))
            if (!p->view()->window() || p->view()->window() == p->view()) *north = p->view();
        break;
    case 6:
        if (!tasks_) {
            tasks_ = std::make_unique<SKTasksSelectionController>();
            tasks_->setDelegate(this);
        }
        // Clearing the selection matches the machine's reset of the scan type for step 6.
        // Otherwise a task could look chosen while Start stays off. The bottom view goes as well,
        // so a storage panel from an earlier visit is not left standing.
        tasks_->clearSelection();
        tasks_->setEnabled(true);
        tasks_->setTitle(sourceName_);
        tasks_->setImage(sourceIcon_);
        tasks_->setBottomView(nullptr);
        *north = tasks_->view();
        break;
    default: break;
    }
}

// Covers steps 1, 2, 3 and 6. For the others the lists and the text pass through unchanged and
// selectStep fills them.
void SKMainWindowController::getLeftRightHelpTextForStep(QList<QWidget *> *left,
                                                         QList<QWidget *> *right,
                                                         QString *helpText, int step) {
    switch (step) {
    case 1: {
        SKUserDefaults *ud = SKUserDefaults::standardUserDefaults();
        *helpText = SKStepMachine::startupHelp(ud->objectForKey(kRecoveryServiceNameKey).toString(),
                                               ud->objectForKey(kRecoveryServicePhoneKey).toString(),
                                               ud->objectForKey(kRecoveryServiceURLKey).toString());
        break;
    }
    case 2: *helpText = VXLocalizedString("Welcome! Please choose an option above to get started."); break;
    case 3:
        left->clear();
        right->clear();
        if (model_.step3ShowsBack())
            *right << backButton(VXLocalizedString("Go back to Welcome."),
                                 [this] { goBackToWelcome(nullptr); });
        *right << nextButton();
        // The hook may return an empty string; the default line then steps in, so the bar has a
        // text for this step.
        if (chooseMediaHelp_) *helpText = chooseMediaHelp_();
        if (helpText->isEmpty()) *helpText = VXLocalizedString("Select the drive or volume to be scanned.");
        break;
    case 6:
        left->clear();
        right->clear();
        *right << backButton(VXLocalizedString("Go back to previous step."),
                             [this] { showSourceMedia(nullptr); })
               << startScanButton();
        *helpText = VXLocalizedString("Select a task to learn more.");
        break;
    default: break;
    }
}

// Step 1's work runs at once, the others' about 10 ms later from the event loop. The controller is
// the timer's context object, so the call is dropped if the controller is gone by then. The
// delayed method reads the current step when it runs, not the one whose layout ended.
void SKMainWindowController::layoutManagerDidFinishAnimating() {
    if (model_.currentStep() == 1)
        layoutManagerDidFinishAnimatingDelayed();
    else
        QTimer::singleShot(10, this, [this] { layoutManagerDidFinishAnimatingDelayed(); });
}

void SKMainWindowController::layoutManagerDidFinishAnimatingDelayed() {
    if (layout_) layout_->setAnimationEnabled(showAnimations());
    pageWorkAfterLayout(model_.currentStep());
    // Comes before the elapsed-time test, because this call is what starts the machine's clock on
    // steps 9, 12 and 14.
    model_.runAfterLayout();
    // Can still be true just after an operation step has been left, for instance from 9 to 10.
    // updateElapsedTime then gets an empty text from the machine, which clears the flag, and the
    // timer started here is stopped again.
    if (model_.elapsedRunning()) {
        elapsed_.start();
        // Shows the first time value now instead of a second later, when the timer first fires.
        updateElapsedTime(&elapsed_);
        // Known only once the operation has started: what stopping offers.
        statusCancelButton()->setToolTip(Progress::sharedProgress()->cancelButtonToolTip());
    }
}

void SKMainWindowController::pageWorkAfterLayout(int step) {
    switch (step) {
    case 3:
        updateUIWithSelectedSource();
        if (auto *list = dynamic_cast<SKDrivesDetailViewController *>(page(kSourcesPage))) {
            // Puts the selection back on the current source, if there is one, so returning to the
            // list shows what Next will act on.
            if (auto m = src_media()) list->selectMedia(m);
            list->setupLayoutManager();
            list->setFocus();
        }
        break;
    case 7:
        if (auto *agfm = dynamic_cast<AutoGFM *>(page(kLearnedTypesPage))) agfm->show();
        break;
    case 8:
    case 13: {
        auto *list = dynamic_cast<SKDrivesDetailViewController *>(
            page(step == 8 ? kCloneTargetPage : kWayfoldTargetPage));
        if (list) list->setFocus();
        break;
    }
    default: break;
    }
}

void SKMainWindowController::updateElapsedTime(QTimer *timer) {
    const QString text = model_.elapsedTick();
    // Empty means that no operation step is on screen. The timer may be null; it is then simply
    // not stopped.
    if (text.isEmpty()) {
        if (timer) timer->stop();
        return;
    }
    if (operation_) operation_->setElapsedTime(text);
}

// Goes back one step and no further, since the machine remembers a single last step. After 6 to 7
// and back to 6, the last step is 7, so another call would lead there again.
void SKMainWindowController::goBack(QObject *) {
    if (layout_ && layout_->isAnimating()) return;
    // The learning page is told to cancel while it is still the current step.
    if (model_.currentStep() == 7)
        if (auto *agfm = dynamic_cast<AutoGFM *>(page(kLearnedTypesPage))) agfm->cancel();
    selectStep(model_.lastStep());
}

void SKMainWindowController::goBackToWelcome(QObject *) { selectStep(2); }

// The way back depends on the setting as it is now: Welcome if it is shown, else the task page,
// and from there the source list when no source is set.
void SKMainWindowController::goBackFromScanResults(QObject *sender) {
    if (SKUserDefaults::standardUserDefaults()->boolForKey("ShowWelcome"))
        goBackToWelcome(sender);
    else
        showTasks(sender);
}

void SKMainWindowController::showSourceMedia(QObject *) {
    if (model_.currentStep() != 3) selectStep(3);
}

// The task page needs a source; without one the user is sent to choose it first.
void SKMainWindowController::showTasks(QObject *sender) {
    if (model_.hasSource())
        selectStep(6);
    else
        showSourceMedia(sender);
}

void SKMainWindowController::showOverview(QObject *) {
    // Both tests are needed: isBackendIdle answers true while the application is not yet ready.
    if (model_.appReady() && isBackendIdle())
        selectStep(2);
    else
        QApplication::beep();
}

void SKMainWindowController::sourceViewSelect(QObject *sender) {
    // The button's enabled state serves as the test, so a call from elsewhere cannot get past a
    // Next that is off. Before step 3 has made the button, nothing happens.
    if (next_ && next_->isEnabled()) showTasks(sender);
}

void SKMainWindowController::select_home_action(QObject *) { selectStep(0); }

void SKMainWindowController::fileBrowserSearchStarted() {
    if (layout_) layout_->setAnimationEnabled(false);
    selectStep(11);
}

// Returns from 11 to 10, the one move for which runAfterLayout skips step 10's work.
void SKMainWindowController::fileBrowserSearchEnded() {
    if (layout_) layout_->setAnimationEnabled(false);
    selectStep(10);
}

void SKMainWindowController::cancelOperation(QObject *sender) {
    // Accepts just this window's own Cancel button as the sender; a null or foreign sender does
    // nothing.
    if (sender && sender == cancel_.data()) Progress::sharedProgress()->stop_action(sender);
}

bool SKMainWindowController::windowPerformKeyEquivalent(QWidget *window, QKeyEvent *event) {
    return Progress::sharedProgress()->windowPerformKeyEquivalent(window, event);
}

// Expects an event whose modifiers give the state after the key change, as eventFilter builds it.
// With Alt down the button reads "Cancel" with tag 1, with Alt up "Cancel…" with tag 0.
void SKMainWindowController::windowFlagsChanged(QWidget *, QKeyEvent *event) {
    if (!cancel_) return;
    model_.setAltHeld(event->modifiers() & Qt::AltModifier);
    cancel_->setText(model_.cancelTitle());
    cancel_->setProperty("tag", model_.cancelTag());
}

namespace {

// Keys typed into an editable field are its text, not window commands.
bool takesText(QWidget *w) {
    // Line edits and spin boxes count even when read-only; the two text editors below count just
    // while they can be edited.
    if (qobject_cast<QLineEdit *>(w) || qobject_cast<QAbstractSpinBox *>(w)) return true;
    if (auto *t = qobject_cast<QTextEdit *>(w)) return !t->isReadOnly();
    if (auto *t = qobject_cast<QPlainTextEdit *>(w)) return !t->isReadOnly();
    return false;
}

}  // namespace

bool SKMainWindowController::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress) {
        // Once per press: where the window delivers it first.
        auto *w = qobject_cast<QWidget *>(watched);
        // Qt offers an unaccepted key press to the parent widgets in turn, and the filter sees
        // each of these deliveries. Comparing with the focus widget, or the window when nothing
        // has focus, leaves the parents' turns out.
        QWidget *first = QApplication::focusWidget() ? QApplication::focusWidget() : window_.get();
        if (w && w == first && w->window() == window_.get() && !takesText(w) &&
            windowPerformKeyEquivalent(window_.get(), static_cast<QKeyEvent *>(event)))
            return true;
    }
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Alt) {
        auto *w = qobject_cast<QWidget *>(watched);
        if (w && w->window() == window_.get()) {
            auto *key = static_cast<QKeyEvent *>(event);
            // Qt reports a modifier key's own bit flipped; what counts is
            // whether Alt is down after this event, given as a plain event.
            const bool held = event->type() == QEvent::KeyPress;
            // Alt is removed first and then set by the event type, so the reported bit has no say:
            // a press always ends with Alt in mods, a release without it. Other modifiers are
            // kept.
            Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeyboardModifiers(Qt::AltModifier);
            if (held) mods |= Qt::AltModifier;
            QKeyEvent after(key->type(), Qt::Key_unknown, mods);
            windowFlagsChanged(window_.get(), &after);
        }
    }
    // Alt itself is not consumed, so menus and other handlers still receive it.
    return QObject::eventFilter(watched, event);
}

// The order matters: the type is set, the workspace check gets its chance to update
// workspaceValid_, and then the machine decides. Double-clicking Quick Scan with a valid location
// gives startScan true and leads to step 9; with an invalid one the panel appears and nothing
// starts.
void SKMainWindowController::taskSelectionDidChange(SKTasksSelectionController *page,
                                                    unsigned clickCount) {
    const uint64_t type = page->selectedScanType();
    setScanType(type);
    if (workspaceCheck_) workspaceCheck_();
    // Passed on after the check, so the machine judges this click by the latest result and knows
    // whether a panel exists at all.
    model_.setWorkspaceValidity(workspacePanel_ != nullptr, workspaceValid_);
    const auto change = model_.taskSelectionDidChange(type, clickCount);
    if (workspacePanel_) {
        // The panel is taken away just when it is the one showing; another bottom view is left
        // alone.
        if (change.showWorkspacePanel) {
            page->setBottomView(workspacePanel_);
        } else if (page->bottomView() == workspacePanel_) {
            page->setBottomView(nullptr);
        }
    }
    updateUIWithSelectedSource();
    // Comes last, because starting may leave the task page, whose panel and buttons are updated
    // above.
    if (change.startScan) startScan(start_);
}

void SKMainWindowController::autoWorkspaceValidationChanged(bool valid) {
    workspaceValid_ = valid;
    // Reaches the machine before the buttons are refreshed at the end, so Start goes off as soon
    // as the location stops being valid for a chosen scan.
    model_.setWorkspaceValidity(workspacePanel_ != nullptr, valid);
    // A location that stops suiting the chosen scan says why at once; the
    // panel stays after a change made it suit (its mark shows that).
    if (!valid && workspacePanel_ && tasks_ && model_.currentStep() == 6 &&
        SKScanTypes::isScan(model_.scanType()) && tasks_->bottomView() != workspacePanel_)
        tasks_->setBottomView(workspacePanel_);
    updateUIWithSelectedSource();
}

void SKMainWindowController::startScan(QObject *) {
    // Start acts just while the task page is visible, so a late call after the step has changed is
    // ignored.
    if (!tasks_ || !tasks_->view()->isVisible()) return;
    // A handler, when set, replaces the routing below completely, including the move to the next
    // step.
    if (startHandler_) {
        startHandler_();
        return;
    }
    // Type 15 goes to step 7 and type 5 to step 8, where more is asked first. Other types go
    // straight to the operation page at 9, and 999, no task, stays put.
    const uint64_t type = model_.scanType();
    if (type == SKScanTypes::kTypelore)
        selectStep(7);
    else if (type == SKScanTypes::kClone)
        selectStep(8);
    else if (type != SKScanTypes::kNone)
        selectStep(9);
}
