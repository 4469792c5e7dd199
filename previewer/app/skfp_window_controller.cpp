/*
 * Turns the delegate's calls and the user's clicks into a choice of page, mode and hex offset. A
 * new selection enters through newFileSelection, which goes back to the mode the user last chose,
 * stores the record in fileProp_ and then picks a page by code; previews report back through
 * previewSucceeded and previewFailed. Page and mode are separate: the pop-up holds the mode (0
 * preview, 1 data fork, 2 resource fork), while the tab view may show a message page in the same
 * mode. File bytes and recovery are asked of the delegate by fileProp_.keyref, so fileProp_ has to
 * be set before those calls.
 */
#include "previewer/app/skfp_window_controller.h"

#include "VXCommon/controls/windows/vx_settings_hook.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/foundation/loc/loc.h"
#include "VXCommon/foundation/vx_size_text.h"
#include "previewer/app/skfp_window.h"
#include "previewer/views/skfp_hex_view.h"
#include "previewer/views/skfp_seg_cell.h"
#include "ui_PreviewerWindow.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QMimeDatabase>
#include <QPainter>
#include <QScreen>
#include <QStandardItemModel>
#include <QStyle>

namespace {

// Looks the key up in the string table and reads the result as UTF-8.
QString T(const char *key) {
    return QString::fromUtf8(loc_str(key));
}

// Passes the length along, so a name with a zero byte in it is not cut there.
QString text(const std::string &s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

}  // namespace

SKFPWindowController::SKFPWindowController(QObject *parent)
    : QObject(parent), ui_(std::make_unique<Ui::PreviewerWindow>()) {
    // Made without a parent, so the destructor has to delete it.
    window_ = new SKFPWindow;
    auto *content = new QWidget;
    ui_->setupUi(content);
    // The content takes the window's size once placed: the designed one first.
    const QSize designed = content->size();
    window_->setHUDContentView(content);
    window_->setTitle(content->windowTitle());
    // The title bar's height is added on top, so the content keeps the designed size below it.
    window_->resize(designed + QSize(0, int(VXHUDGeometry::kTitleBarHeight)));

    preview_ = new SKFPPreView;
    preview_->setDelegate(this);
    // Inserting at index 0 moves the form's own pages up by one, which is what makes their indexes
    // agree with the Page enum.
    ui_->mainTabView->insertWidget(kPreview, preview_);
    // The page names, for what reads the tab view.
    const char *const ids[] = {"preview", "data", "rsrc", "stat", "msg", "progress"};
    // ids has six entries in the order of the Page enum; the tab view must not hold more pages
    // than that, or the loop reads past the array.
    for (int i = 0; i < ui_->mainTabView->count(); i++)
        ui_->mainTabView->widget(i)->setProperty("identifier", ids[i]);

    ui_->messageProgressBar->setUsesThreadedAnimation(true);
    ui_->messageProgressBar->setColor(Qt::white);
    connect(ui_->mainTabView, &QStackedWidget::currentChanged, this,
            [this](int index) { startSpinner(index == kProgress); });

    // Each item's data is its own row, so mode, item index and the first three page indexes are
    // the same number. currentMode, popUpItemEnabled and switchToView depend on this.
    for (int i = 0; i < ui_->popUp->count(); i++) ui_->popUp->setItemData(i, i);
    // activated fires for a choice by the user and not for setCurrentIndex, so switchToView can
    // move the pop-up without running popUpAction.
    connect(ui_->popUp, qOverload<int>(&QComboBox::activated), this,
            &SKFPWindowController::popUpAction);
    ui_->lrHexView->cell().setLabel(0, QStringLiteral("<"));
    ui_->lrHexView->cell().setLabel(1, QStringLiteral(">"));
    connect(ui_->lrHexView, &SKFPSegControl::segmentClicked, this,
            &SKFPWindowController::lrHexViewSegmentControl);
    connect(ui_->showPreviewMsgButton, &QPushButton::clicked, this,
            &SKFPWindowController::beginRecovery);
    connect(window_, &SKFPWindow::aboutToClose, this, [this] {
        if (currentPage() == kPreview) preview_->stopAnyPreview();
    });

    switchToView(0);
    window_->setFrameAutosaveName(QStringLiteral("PreviewWindow"));
    // The window is centred just when no frame was stored under this name; otherwise the user's
    // last position would be lost.
    if (!VXControlsSettingsStore().value(VXHUDWindow::frameKey("PreviewWindow")).isValid()) {
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect f = window_->geometry();
            f.moveCenter(screen->availableGeometry().center());
            window_->setGeometry(f);
        }
    }
    clearPropFields();
    setNavigationVisible();
}

SKFPWindowController::~SKFPWindowController() {
    // The document goes before the views that show it.
    preview_->setVisibleView(nullptr);
    // Takes the content and the pages in it along, preview_ included, as they are children of the
    // window. ui_ holds plain pointers to them and is released afterwards.
    delete window_;
}

// The window gets the same delegate for its keys. It is not owned here and may be null, which is
// why calls to it are guarded.
void SKFPWindowController::setDelegate(SKFPWindowDelegate *d) {
    delegate_ = d;
    window_->setDelegate(d);
}

SKFPHexView *SKFPWindowController::dataHexView() const {
    return ui_->dataScrollView->hexView();
}

SKFPHexView *SKFPWindowController::rsrcHexView() const {
    return ui_->rsrcScrollView->hexView();
}

int SKFPWindowController::currentPage() const {
    return ui_->mainTabView->currentIndex();
}

// Reads the mode from the item's data, not from the visible page: during a message page this still
// tells which mode is chosen.
int SKFPWindowController::currentMode() const {
    return ui_->popUp->currentData().toInt();
}

// ---- pages

void SKFPWindowController::showTab(int index) {
    // An index outside the tab view leaves the current page as it is.
    if (index >= 0 && index < ui_->mainTabView->count()) ui_->mainTabView->setCurrentIndex(index);
}

void SKFPWindowController::startSpinner(bool on) {
    if (on) ui_->messageProgressBar->startAnimation();
    else ui_->messageProgressBar->stopAnimation();
}

// By default the pop-up is locked, as with no file or several files there is no mode to choose.
void SKFPWindowController::showStaticMessage(const QString &text, bool enablePopUp) {
    ui_->staticMsg->setText(text);
    showTab(kStat);
    ui_->popUp->setEnabled(enablePopUp);
}

void SKFPWindowController::showStaticMessageWithButton(const QString &text, bool enablePopUp) {
    ui_->staticMsgWithButton->setText(text);
    showTab(kMsg);
    ui_->mainTabView->update();
    ui_->popUp->setEnabled(enablePopUp);
}

void SKFPWindowController::showStaticMessageWithProgress(const QString &text) {
    ui_->messageProgressField->setText(text);
    showTab(kProgress);
    // Started by hand too, because currentChanged is not sent when the progress page is already
    // the current one.
    startSpinner(true);
    // The mode cannot be changed by hand while loading; a later message, a started preview or a
    // switch to a hex mode unlocks the pop-up.
    ui_->popUp->setEnabled(false);
}

// Changes the mode without touching userSelection_, so an automatic switch is forgotten at the
// next selection. popUpAction is the counterpart that records the choice.
void SKFPWindowController::switchToView(int index) {
    if (index < 0 || index >= ui_->popUp->count()) {
        VXLog("Invalid popup index %d", index);
        return;
    }
    if (ui_->popUp->currentIndex() != index) ui_->popUp->setCurrentIndex(index);
    ui_->popUp->update();
    const int mode = currentMode();
    showTab(mode);
    // Mode 0 leaves the pop-up's state alone; the caller decides it there.
    if (mode == 1 || mode == 2) ui_->popUp->setEnabled(true);
    setNavigationVisible();
}

// ---- the selection

void SKFPWindowController::newFileSelection(const skfp::Selection *record, int code) {
    // The order matters: the mode is restored first, since the cases below branch on it, and
    // fileProp_ is replaced before clearPropFields, which enables the pop-up items from its sizes.
    // A null record becomes an empty Selection.
    switchToView(userSelection_);
    fileProp_ = record ? *record : skfp::Selection();
    clearPreview();
    clearPropFields();
    switch (code) {
    case 0: showStaticMessage(T("No file selected")); break;
    case 1:
        updatePropFields();
        if (!fileProp_.cache_path.empty()) startPreviewForPath(text(fileProp_.cache_path));
        // True when there was no cached copy to show. A cached path that turned out to be missing
        // was already stored in preview_, so that failure does not lead on to a recovery. A
        // suspect file waits for the button; others are recovered at once.
        if (currentMode() == 0 && preview_->previewPath().isEmpty()) {
            if (fileProp_.suspect != 0)
                showStaticMessageWithButton(
                    T("The file that you have selected may only be partially viewable. Click on "
                      "the Show Preview button to try to view the file."),
                    true);
            else
                beginRecovery();
        }
        break;
    case 2:
        updatePropFields();
        showStaticMessageWithButton(T("Click on the Show Preview button below to view the file"),
                                    true);
        break;
    case 3: showStaticMessage(T("Multiple files are selected")); break;
    case 4:
        updatePropFields();
        showStaticMessage(T("Directory was selected"));
        break;
    case 5: showStaticMessage(T("File inaccessible")); break;
    case 6:
        updatePropFields();
        showStaticMessage(QString());
        break;
    case 7:
        updatePropFields();
        // Takes the same way as a failed preview, which opens the data fork in hex.
        if (expert_ && autoSwitchToHex_) {
            previewFailed(preview_);
        } else if (!fileProp_.kind.empty() && fileProp_.kind != "Document") {
            showStaticMessage(QString::fromUtf8(loc_str("No preview available for type \"%s\""))
                                  .replace(QLatin1String("%s"), text(fileProp_.kind)),
                              true);
        } else {
            showStaticMessage(T("No preview available"), true);
        }
        break;
    case 8:
        updatePropFields();
        showStaticMessage(T("Preview unavailable"));
        break;
    default: break;
    }
    // The labels describe a named file, so they are shown after the cases above have filled or
    // left empty the name field.
    const bool labels = expert_ && !ui_->name->text().isEmpty();
    ui_->dataHexLabel->setVisible(labels);
    ui_->rsrcHexLabel->setVisible(labels);
}

void SKFPWindowController::clearPropFields() {
    ui_->name->clear();
    ui_->date->clear();
    ui_->dataForkSize->clear();
    ui_->resourceForkSize->clear();
    ui_->iconView->clear();
    ui_->iconView->setToolTip(QString());
    // Works from fileProp_, not from the cleared fields, so the items follow the record stored
    // last.
    updatePopUpItems();
}

// Zero and negative sizes both read "None"; the test also keeps a negative value from turning huge
// in the unsigned cast.
QString SKFPWindowController::stringWithFormattedSize(int64_t size) {
    if (size <= 0) return T("None");
    return VXStringWithFormattedSize(uint64_t(size), 1024);
}

void SKFPWindowController::updatePropFields() {
    ui_->name->setText(text(fileProp_.name));

    const QString name = text(fileProp_.name);
    QMimeDatabase db;
    // Matches by the name's extension alone, so the file's content is not opened. When that gives
    // nothing, or just the default type, the record's own type is tried as a MIME name.
    QMimeType mime = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if ((!mime.isValid() || mime.isDefault()) && !fileProp_.type.empty())
        mime = db.mimeTypeForName(text(fileProp_.type));
    const QIcon fallback = qApp->style()->standardIcon(QStyle::SP_FileIcon);
    QIcon icon = fallback;
    // Tries the exact icon, then the generic one of its family, then the style's plain file icon.
    if (mime.isValid())
        icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName(), fallback));
    const QSize side = ui_->iconView->maximumSize();
    QPixmap pixmap = icon.pixmap(side);
    QString tip;
    // States 1 and 2 get a green or red dot and a tooltip; any other state keeps the plain icon
    // and clears the tooltip.
    if (fileProp_.state == 1 || fileProp_.state == 2) {
        QPixmap marked = pixmap.copy();
        QPainter p(&marked);
        p.setRenderHint(QPainter::Antialiasing);
        QColor dot = fileProp_.state == 1 ? QColor(0, 200, 0) : QColor(220, 0, 0);
        dot.setAlphaF(0.8);
        p.setPen(Qt::NoPen);
        p.setBrush(dot);
        // The painter works in logical units, so the pixel size is divided by the ratio: 128
        // pixels at ratio 2 give 64, and the dot fills 52 to 64 in both directions.
        const QSizeF s = QSizeF(marked.size()) / marked.devicePixelRatio();
        p.drawEllipse(QRectF(s.width() - 12, s.height() - 12, 12, 12));
        p.end();
        pixmap = marked;
        tip = fileProp_.state == 1 ? T("File appears to be recoverable.")
                                   : T("File may be unrecoverable.");
    }
    ui_->iconView->setPixmap(pixmap);
    ui_->iconView->setToolTip(tip);

    // A date of 0 stands for no date and would otherwise be shown as the start of 1970.
    ui_->date->setText(fileProp_.modified_date == 0
                           ? T("Unknown")
                           : QLocale().toString(QDateTime::fromSecsSinceEpoch(fileProp_.modified_date),
                                                QLocale::LongFormat));
    ui_->dataForkSize->setText(stringWithFormattedSize(fileProp_.size));
    ui_->resourceForkSize->setText(stringWithFormattedSize(fileProp_.rsize));
    updatePopUpItems();
    // In a hex mode the page has to be loaded again from the start, as fileProp_ now names another
    // file.
    if (fileProp_.size > 0 && currentMode() == 1) hexviewOffsetRefresh(0, 0);
    if (fileProp_.rsize > 0 && currentMode() == 2) hexviewOffsetRefresh(0, 1);
}

QString SKFPWindowController::iconToolTip() const {
    return ui_->iconView->toolTip();
}

void SKFPWindowController::updatePopUpItems() {
    auto *model = qobject_cast<QStandardItemModel *>(ui_->popUp->model());
    if (!model) return;
    for (int i = 0; i < model->rowCount(); i++) {
        const int tag = ui_->popUp->itemData(i).toInt();
        // A fork without bytes cannot be chosen; the preview item stays enabled.
        const bool on = tag == 1 ? fileProp_.size > 0 : tag == 2 ? fileProp_.rsize > 0 : true;
        if (QStandardItem *item = model->item(i)) item->setEnabled(on);
    }
}

bool SKFPWindowController::popUpItemEnabled(int tag) const {
    auto *model = qobject_cast<QStandardItemModel *>(ui_->popUp->model());
    // Uses the tag as a row, which holds because the constructor gave each item its row as data.
    QStandardItem *item = model ? model->item(tag) : nullptr;
    return item && item->isEnabled();
}

// ---- previews

void SKFPWindowController::clearPreview() {
    // With the path empty, popUpAction knows it has to ask the delegate for a preview rather than
    // start the old one again.
    preview_->setVisibleView(nullptr);
    preview_->setPreviewPath(QString());
}

void SKFPWindowController::startPreviewForPath(const QString &path) {
    switch (currentMode()) {
    case 2:
    case 1: {
        const int mode = currentMode();
        // Mode 1 is fork 0 (data) and mode 2 is fork 1 (resource), hence mode - 1. The path plays
        // no part here, as hex bytes come from the delegate.
        hexviewOffsetRefresh(0, mode - 1);
        showTab(mode);
        setNavigationVisible();
        break;
    }
    case 0:
        // Stored before the check for the file, so previewPath is set even when the preview then
        // fails.
        preview_->setPreviewPath(path);
        if (!path.isEmpty() && QFileInfo::exists(path)) {
            preview_->startPreview();
            ui_->popUp->setEnabled(true);
        } else {
            previewFailed(preview_);
        }
        break;
    default: showStaticMessage(T("File inaccessible")); break;
    }
}

void SKFPWindowController::previewFailed(QWidget *) {
    // Switches the mode to the data fork but leaves userSelection_ at the user's choice, so the
    // next file is tried as a preview again.
    if (expert_ && autoSwitchToHex_) {
        switchToView(1);
        hexviewOffsetRefresh(0, 0);
        setNavigationVisible();
    } else if (currentMode() == 0) {
        showStaticMessage(T("Preview failed"), true);
    }
}

void SKFPWindowController::previewSucceeded(QWidget *) {
    // A preview that gets ready after the user went to a hex mode must not take the page over.
    if (currentMode() == 0) showTab(kPreview);
}

void SKFPWindowController::beginRecovery() {
    // The progress page comes first, so a delegate that answers within the call can replace it
    // with its result.
    showStaticMessageWithProgress(T("Loading preview…"));
    if (delegate_) delegate_->beginRecovery(fileProp_.keyref);
}

bool SKFPWindowController::canPreviewFileType(const QString &type) {
    return SKFPPreView::determineFileType(type) != 0;
}

// ---- modes and hex pages

void SKFPWindowController::popUpAction(int index) {
    if (index < 0 || index >= ui_->popUp->count()) return;
    if (ui_->popUp->currentIndex() != index) ui_->popUp->setCurrentIndex(index);
    const int mode = currentMode();
    // Remembered for the following selections; newFileSelection starts from it.
    userSelection_ = mode;
    if (mode == 1 || mode == 2) {
        clearPreview();
        hexviewOffsetRefresh(0, mode - 1);
        showTab(mode);
    } else {
        showTab(kPreview);
        // A path still set from this selection is played again; without one, as after a hex mode
        // cleared it, the delegate is asked to provide the preview.
        if (!preview_->previewPath().isEmpty()) preview_->startPreview();
        else if (delegate_) delegate_->beginPreview(fileProp_.keyref);
    }
    setNavigationVisible();
    if (delegate_) delegate_->updateMode(mode);
}

int64_t SKFPWindowController::forkSize(int fork) const {
    const int64_t s = fork == 1 ? fileProp_.rsize : fileProp_.size;
    // A negative size counts as empty, so the stepping below never works with a negative limit.
    return s < 0 ? 0 : s;
}

// Fork 1 is the resource fork and any other value the data fork. The view keeps the offset, and
// lrHexViewSegmentControl reads it back from there for the next step.
void SKFPWindowController::hexviewOffsetRefresh(int64_t offset, int fork) {
    SKFPHexView *view = fork == 1 ? rsrcHexView() : dataHexView();
    view->setOffset(offset);
    const QByteArray data =
        delegate_ ? delegate_->file_data(fileProp_.keyref, offset, kHexPage, fork) : QByteArray();
    view->updateText(data);
    hexViewOffsetChanged(offset, forkSize(fork));
}

void SKFPWindowController::hexViewOffsetChanged(int64_t offset, int64_t size) {
    segEnabled_[0] = offset > 0;
    // Forward needs at least one byte past this page. With 1300 bytes, offset 512 allows it (1024
    // < 1300) and offset 1024 does not (1536).
    segEnabled_[1] = offset + kHexPage < size;
    ui_->lrHexView->cell().setSegmentEnabled(0, segEnabled_[0]);
    ui_->lrHexView->cell().setSegmentEnabled(1, segEnabled_[1]);
    ui_->lrHexView->update();
}

void SKFPWindowController::lrHexViewSegmentControl(int segment) {
    const int mode = currentMode();
    if (mode != 1 && mode != 2) return;
    const int fork = mode - 1;
    const int64_t size = forkSize(fork);
    const int64_t offset = (fork == 1 ? rsrcHexView() : dataHexView())->offset();
    int64_t next = 0;
    if (segment == 1 && segEnabled_[1]) next = std::min(size, offset + kHexPage);
    else if (segment == 0 && segEnabled_[0]) next = offset < kHexPage ? 0 : std::min(size, offset - kHexPage);
    else return;
    hexviewOffsetRefresh(next, fork);
}

// ---- layout and window

void SKFPWindowController::setNavigationVisible() {
    ui_->lrHexView->setVisible(expert_ && currentMode() != 0);
}

void SKFPWindowController::updateLayout(bool expert) {
    // Set before the early return, as setNavigationVisible and the hex fallback read it.
    expert_ = expert;
    // popUpShown_ starts true while expert_ starts false, so a first call with false still hides
    // the expert controls.
    if (popUpShown_ == expert) return;
    // The hex modes have no controls in the simple layout, so the mode goes back to preview first.
    // popUpAction then starts the preview and tells the delegate.
    if (!expert && (currentMode() == 1 || currentMode() == 2)) {
        switchToView(0);
        userSelection_ = 0;
        popUpAction(0);
    }
    popUpShown_ = expert;
    // The pages take the bar's room when it goes.
    ui_->popUp->setVisible(expert);
    ui_->popUpLabel->setVisible(expert);
    ui_->dataHexLabel->setVisible(expert && !ui_->name->text().isEmpty());
    ui_->rsrcHexLabel->setVisible(expert && !ui_->name->text().isEmpty());
    ui_->dataForkSize->setVisible(expert);
    ui_->resourceForkSize->setVisible(expert);
    setNavigationVisible();
}

void SKFPWindowController::setAlwaysOnTop(bool on) {
    // Returns early because setting a flag hides the window even if its value stays the same.
    if (bool(window_->windowFlags() & Qt::WindowStaysOnTopHint) == on) return;
    // Read before the flag is changed; afterwards the window would report itself hidden.
    const bool shown = window_->isVisible();
    window_->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    // A change of flags takes the window off the screen.
    if (shown) orderFront();
}

void SKFPWindowController::setOpaque(bool on) {
    window_->setWindowOpacity(on ? 1.0 : 0.9);
}

bool SKFPWindowController::isWindowVisible() const {
    return window_->isVisible();
}

void SKFPWindowController::orderFront() {
    window_->show();
    window_->raise();
}

void SKFPWindowController::orderOut() {
    window_->hide();
}

void SKFPWindowController::setHidesOnDeactivate(bool on) {
    window_->setHidesOnDeactivate(on);
}
