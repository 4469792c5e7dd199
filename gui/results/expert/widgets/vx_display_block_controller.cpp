/*
 * Puts a BlockViewer into a Qt main window. Toolbar actions, paging keys, the pin check box and
 * the shared notices go into the viewer, and its signals come back to redraw the text, set the
 * title, beep or show the window. The constructor makes all connections before a medium or file is
 * set, so signals sent while one is being set already arrive. The frame is stored on each move,
 * resize and close once the constructor has got as far as restoring it. The two functions at the
 * end create such windows on the heap.
 */
#include "gui/results/expert/widgets/vx_display_block_controller.h"

#include "ui_VXDisplayBlock.h"

#include "VXCommon/controls/text_prompt/vx_text_input_alert.h"
#include "VXCommon/controls/toolbar/vx_toolbar_item.h"
#include "VXCommon/foundation/vx_byte_value.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/results/expert/expert_notices.h"
#include "gui/results/expert/widgets/window_frames.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QStyle>
#include <QToolBar>

#include <climits>

VXDisplayBlockController::VXDisplayBlockController(ExpertEngine *engine, QWidget *parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::VXDisplayBlock>()), viewer_(engine) {
    setAttribute(Qt::WA_DeleteOnClose);
    auto *central = new QWidget(this);
    ui_->setupUi(central);
    setCentralWidget(central);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSize(9);
    ui_->blockTextView->setFont(fixed);
    // The busy text is set once; redraw() only switches its visibility.
    ui_->busyLine->setText(BlockViewer::busyText());

    toolbar_ = addToolBar(VXLocalizedString("Block"));
    toolbar_->setObjectName(kToolbarIdentifier);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar_->setIconSize(QSize(16, 16));
    QStyle *st = style();
    // The slots are named by strings here, so renaming nextBlockMenuAction() or its neighbours
    // means changing these texts too; the compiler does not check them.
    VXAddToolbarItem(items_, "nextBlockIdentifier", VXLocalizedString("Next"),
                     VXLocalizedString("Next"), VXLocalizedString("Go to next block"), this, "icon",
                     QIcon(st->standardIcon(QStyle::SP_ArrowForward)), "nextBlockMenuAction",
                     nullptr, this);
    VXAddToolbarItem(items_, "previousBlockIdentifier", VXLocalizedString("Previous"),
                     VXLocalizedString("Previous"), VXLocalizedString("Go to previous block"), this,
                     "icon", QIcon(st->standardIcon(QStyle::SP_ArrowBack)),
                     "previousBlockMenuAction", nullptr, this);
    VXAddToolbarItem(items_, "blockNumberIdentifier", VXLocalizedString("Go to Block…"),
                     VXLocalizedString("Go to Block…"),
                     VXLocalizedString("Go to specified block number"), this, "icon",
                     QIcon(st->standardIcon(QStyle::SP_FileDialogContentsView)),
                     "goToBlockMenuAction", nullptr, this);
    // Default order: block number, flexible space, previous, next.
    toolbar_->addAction(items_.value("blockNumberIdentifier"));
    // An empty expanding widget takes up the spare width and so pushes Previous and Next to the
    // far end of the bar.
    auto *flexible = new QWidget(toolbar_);
    flexible->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(flexible);
    toolbar_->addAction(items_.value("previousBlockIdentifier"));
    toolbar_->addAction(items_.value("nextBlockIdentifier"));

    connect(ui_->pin_button, &QCheckBox::toggled, this,
            &VXDisplayBlockController::pin_button_action);
    connect(&viewer_, &BlockViewer::changed, this, &VXDisplayBlockController::redraw);
    connect(&viewer_, &BlockViewer::titleChanged, this,
            &VXDisplayBlockController::set_window_title);
    connect(&viewer_, &BlockViewer::beep, this, [] { QApplication::beep(); });
    connect(&viewer_, &BlockViewer::showRequested, this, [this] {
        show();
        raise();
    });
    ExpertNotices *n = ExpertNotices::shared();
    // With this as the context object, Qt drops the connection when the window is destroyed,
    // although the notices object is shared and may outlive it.
    connect(n, &ExpertNotices::ablChanged, this, [this] { viewer_.ablChanged(); });
    connect(n, &ExpertNotices::nodeSelected, this,
            [this](int count, CatItem::Ptr item) { viewer_.nodeSelectionChanged(count, item); });
    // Paging keys reach the viewer before the text view scrolls with them.
    ui_->blockTextView->installEventFilter(this);
    ui_->blockTextView->viewport()->installEventFilter(this);
    // The window filters its own events too, so keys pressed while the focus is outside the text
    // view reach the same handler.
    installEventFilter(this);
    // Unpinned windows go with the application: hidden while it is inactive.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState st) {
        if (viewer_.is_pinned()) return;
        if (st == Qt::ApplicationActive && hidden_inactive_) {
            // The flag marks windows that this handler hid. Only those are shown again on
            // activation; a window hidden for another reason stays hidden.
            hidden_inactive_ = false;
            show();
        } else if (st != Qt::ApplicationActive && isVisible()) {
            hidden_inactive_ = true;
            hide();
        }
    });
    // This size stands only when no stored frame is applied below. It is set before
    // frame_restored_, so the default cannot overwrite the stored frame.
    resize(660, 600);
    frame_restored_ = true;
    expert_restore_frame(this, kAutosaveName);
    // The check box signals only changes, so its initial state has to be applied to the viewer and
    // the window flags by hand.
    pin_button_action();
}

// Defined here, where the Ui class is complete, because the unique_ptr member needs the full type
// to delete it.
VXDisplayBlockController::~VXDisplayBlockController() = default;

void VXDisplayBlockController::set_window_title(const QString &title) {
    setWindowTitle(title);
}

void VXDisplayBlockController::redraw() {
    const bool busy = viewer_.engineBusy();
    ui_->busyLine->setVisible(busy);
    // Actions stay disabled while the engine is busy and come back with the next redraw that finds
    // it idle, so the viewer has to signal changed when the engine is done.
    for (VXToolbarItem *item : items_) item->setEnabled(!busy);
    if (busy) return;  // what is shown stays
    ui_->blockNumberFieldOutlet->setText(viewer_.statusText());
    ui_->blockTextView->setPlainText(viewer_.dump());
}

void VXDisplayBlockController::nextBlockMenuAction() {
    viewer_.nextBlock();
}

void VXDisplayBlockController::previousBlockMenuAction() {
    viewer_.previousBlock();
}

void VXDisplayBlockController::goToBlockMenuAction() {
    if (viewer_.engineBusy()) return;
    VXIntegerFormatter formatter;
    formatter.setMinimum(0);
    // The limit is narrowed to int: with 3000000000 blocks on the medium the formatter gets
    // 2147483647 instead of a wrapped negative number.
    const int64_t blocks = viewer_.mediumBlocks();
    // Without a known medium the fork has no upper limit here.
    if (blocks > 0) formatter.setMaximum(blocks > INT_MAX ? INT_MAX : int(blocks));
    const std::optional<QString> answer = VXTextInputAlert::doAlert(
        VXLocalizedString("Block #:"), QString::asprintf("%lld", (long long)viewer_.blockNumber()),
        QString(), VXLocalizedString("Cancel"), &formatter, this);
    // No value means the prompt was cancelled, and the current block stays.
    if (!answer) return;
    bool ok = false;
    // The answer is parsed as 64 bits; text that is not a decimal number leaves the current block
    // as it is.
    const qlonglong block = answer->trimmed().toLongLong(&ok, 10);
    if (ok) viewer_.goToBlock(block);
}

void VXDisplayBlockController::pin_button_action() {
    const bool pinned = ui_->pin_button->isChecked();
    viewer_.setPinned(pinned);
    // Pinned windows stay as ordinary windows; unpinned ones float as tool
    // windows that hide with the application.
    const bool visible = isVisible();
    // Qt hides a window when its flags change. The visibility is therefore read beforehand and
    // show() called only if it was visible, which also keeps the call from the constructor from
    // opening the window early.
    setWindowFlag(Qt::Tool, !pinned);
    if (visible) show();
}

bool VXDisplayBlockController::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(event);
        // Returning true stops the event here, so a key the viewer has used does not scroll the
        // text as well. Other keys continue on their normal way.
        if (viewer_.handleKey(k->key())) return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void VXDisplayBlockController::closeEvent(QCloseEvent *event) {
    // The frame has to be saved while the window is still visible, since saveFrame() ignores a
    // hidden one.
    saveFrame();
    // Receivers get a pointer that is valid during the notice, but the window is deleted after
    // closing, so they must not keep it.
    emit ExpertNotices::shared()->blockWindowIsClosing(this);
    QMainWindow::closeEvent(event);
}

void VXDisplayBlockController::moveEvent(QMoveEvent *event) {
    QMainWindow::moveEvent(event);
    saveFrame();
}

void VXDisplayBlockController::resizeEvent(QResizeEvent *event) {
    QMainWindow::resizeEvent(event);
    saveFrame();
}

void VXDisplayBlockController::saveFrame() {
    // Move and resize events can arrive during construction or while the window is hidden; neither
    // may replace the stored frame.
    if (frame_restored_ && isVisible()) expert_save_frame(this, kAutosaveName);
}

VXDisplayBlockController *expert_display_blocks(const QString &name, int32_t mediaID,
                                                int64_t keyref, int32_t fork, QWidget *parent) {
    // The window belongs to its parent, if any, and deletes itself on close, so a caller must not
    // delete the result or rely on it after that.
    auto *c = new VXDisplayBlockController(nullptr, parent);
    c->set_file_start(name, mediaID, keyref, fork, true);
    return c;
}

VXDisplayBlockController *expert_display_media_blocks(const MediaPtr &media, int64_t start,
                                                      QWidget *parent) {
    auto *c = new VXDisplayBlockController(nullptr, parent);
    // Nothing is shown directly here: the window appears when the viewer emits showRequested or
    // the caller shows it.
    c->set_media(media, start);
    return c;
}
