/*
 * Shows the workspace's logs in one text view, with the tab index choosing the log. Tab changes,
 * workspace moves, new engine messages, activation and the reload button all lead to
 * refreshContents, which reads the log afresh and replaces the whole text. Saving takes another
 * path: it passes the tab index and the target path to the workspace, not the text on view.
 */
#include "gui/results/expert/widgets/scan_engine_log.h"

#include "ui_ScanLog.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/backend/engine_messages.h"
#include "gui/results/expert/widgets/window_frames.h"
#include "gui/settings/workspace/sk_workspace.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMessageBox>

ScanEngineLog *ScanEngineLog::sharedLog() {
    static ScanEngineLog *log = new ScanEngineLog;
    return log;
}

ScanEngineLog::ScanEngineLog(SKWorkspace *workspace, QWidget *parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::ScanLog>()), workspace_(workspace) {
    ui_->setupUi(this);
    // The order of the tabs matters: their index goes unchanged to contentsOfLog and copyLog, and
    // index 0 is the one that gets the received messages appended.
    ui_->tab_view->addTab(VXLocalizedString("Current Log"));
    ui_->tab_view->addTab(VXLocalizedString("Previous Log"));
    // The system's fixed-pitch font stands for the log's "Monaco".
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSize(10);
    ui_->reportTextView->setFont(fixed);
    // Connected after the tabs are added, since QTabBar already emits currentChanged when the
    // first tab arrives.
    connect(ui_->tab_view, &QTabBar::currentChanged, this, &ScanEngineLog::refreshContents);
    connect(ui_->reloadButton, &QPushButton::clicked, this, &ScanEngineLog::reload);
    connect(ui_->saveButton, &QPushButton::clicked, this, &ScanEngineLog::saveAs);
    if (SKWorkspace *w = this->workspace())
        connect(w, &SKWorkspace::locationDidChange, this, &ScanEngineLog::refreshContents);
    // The engine's error texts as they arrive.
    connect(SKEngineMessages::shared(), &SKEngineMessages::linesChanged, this, [this] {
        // A hidden window skips the work; showWindow reads everything again.
        if (isVisible()) refreshContents();
    });
    expert_restore_frame(this, kAutosaveName);
}

ScanEngineLog::~ScanEngineLog() = default;

SKWorkspace *ScanEngineLog::workspace() const {
    return workspace_ ? workspace_ : SKWorkspace::workspace();
}

void ScanEngineLog::showWindow() {
    show();
    raise();
    activateWindow();
    // Called explicitly because a window that is already active gets no new activation event.
    refreshContents();
}

void ScanEngineLog::refreshContents() {
    SKWorkspace *w = workspace();
    QString text = w ? w->contentsOfLog(ui_->tab_view->currentIndex()) : QString();
    // The current log ends with the error texts this run received.
    const QString received = SKEngineMessages::shared()->text();
    // A line break is put in only where the log lacks one at its end: "a" with received "b" gives
    // "a\nb\n", and an empty log gives just "b\n".
    if (ui_->tab_view->currentIndex() == 0 && !received.isEmpty())
        text += (text.isEmpty() || text.endsWith('\n') ? "" : "\n") + received + "\n";
    ui_->reportTextView->setPlainText(text);
}

void ScanEngineLog::reload() {
    refreshContents();
}

bool ScanEngineLog::saveTo(const QString &path, bool quiet) {
    SKWorkspace *w = workspace();
    // Without a workspace, ok is false and copyLog is not called, so this case takes the same
    // error path as a failed copy.
    const bool ok = w && w->copyLog(ui_->tab_view->currentIndex(), path);
    if (!ok && !quiet)
        QMessageBox::warning(
            this, VXLocalizedString("Error"),
            VXLocalizedString("An error occurred while saving the scan log. Please try again."));
    return ok;
}

void ScanEngineLog::saveAs() {
    auto *dialog = new QFileDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(VXLocalizedString("Text files (*.txt)"));
    dialog->setDefaultSuffix("txt");
    dialog->selectFile("ScanLog.txt");
    dialog->setWindowModality(Qt::WindowModal);
    // Cancelling emits no fileSelected, so nothing is saved and no alert appears. open() returns
    // at once, and the dialog deletes itself when closed.
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString &path) { saveTo(path); });
    dialog->open();
}

bool ScanEngineLog::event(QEvent *event) {
    if (event->type() == QEvent::WindowActivate) refreshContents();
    return QWidget::event(event);
}

void ScanEngineLog::closeEvent(QCloseEvent *event) {
    expert_save_frame(this, kAutosaveName);
    QWidget::closeEvent(event);
}
