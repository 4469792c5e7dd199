/*
 * Lists the workspace's scans and turns button and menu clicks into session commands. An action
 * reads the selected rows, asks through a hook if it needs a path or consent, and hands the work
 * to session_, whose signals come back to enableUI() and refresh(). refresh() refills the table
 * from the workspace and ends in updateUI(), which sets what the selection allows. Closing goes
 * through a hook as well, so the owner decides what each button code leads to.
 */
#include "gui/results/scanfiles/widgets/save_delete_scans.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/foundation/devices/mounts.h"
#include "gui/core/extensions/sk_extensions.h"
#include "gui/results/scanfiles/scan_file_actions.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/settings/workspace/sk_workspace.h"
#include "gui/results/progress/widgets/sk_progress_hud.h"
#include "gui/results/progress/widgets/sk_progress_panel.h"
#include "gui/results/scanfiles/widgets/import_scans_controller.h"
#include "gui/core/store/sk_home_directory.h"
#include "ui_ManageScans.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QFile>
#include <QItemSelectionModel>
#include <QMenu>

#include <algorithm>

SaveDeleteScans::SaveDeleteScans(ScanFileBackend *backend, QWidget *parent)
    : QWidget(parent), ui_(std::make_unique<Ui::ManageScans>()), session_(backend) {
    ui_->setupUi(this);
    ui_->table_view->setModel(&model_);
    auto *menu = new QMenu(this);
    save_ = menu->addAction(VXLocalizedString("Save…"), this, &SaveDeleteScans::save_action);
    load_ = menu->addAction(VXLocalizedString("Load…"), this, &SaveDeleteScans::load_scan_file_action);
    menu->addSeparator();
    delete_ = menu->addAction(VXLocalizedString("Delete…"), this, &SaveDeleteScans::delete_action);
    resume_ = menu->addAction(VXLocalizedString("Resume"), this, &SaveDeleteScans::resume_action);
    ui_->actionPopUpButton->setMenu(menu);
    // The selection model exists only once setModel() has run, so this connection has to follow
    // it.
    connect(ui_->table_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SaveDeleteScans::updateUI);
    connect(ui_->done_button, &QPushButton::clicked, this, &SaveDeleteScans::done_action);
    connect(ui_->cancel_button, &QPushButton::clicked, this, &SaveDeleteScans::cancel_action);
    connect(ui_->resume_button, &QPushButton::clicked, this, &SaveDeleteScans::resume_action);
    connect(&session_, &ScanFileSession::controlsEnabledChanged, this, &SaveDeleteScans::enableUI);
    connect(&session_, &ScanFileSession::processingStateChanged, this, &SaveDeleteScans::processingStateChanged);
    connect(&session_, &ScanFileSession::beep, this, &SaveDeleteScans::beep);
    connect(&session_, &ScanFileSession::refreshNeeded, this, &SaveDeleteScans::refresh);
    if (SKWorkspace *ws = SKWorkspace::workspace())
        connect(ws, &SKWorkspace::scansDidChange, this, &SaveDeleteScans::refresh);
    ui_->cancel_button->hide();
    hooks_ = defaultHooks();
    // Comes last, since refresh() ends in updateUI(), which uses the actions created above.
    refresh();
}

// close is left empty, so done, cancel and resume close nothing until the owner sets it.
// setHooks() replaces the whole set; to change a single hook, start from this one. The lambdas
// hold this and must not outlive the view.
SaveDeleteScans::Hooks SaveDeleteScans::defaultHooks() {
    Hooks h;
    auto home = [] {
        SKHomeDirectory *d = SKHomeDirectory::sharedInstance();
        return d && !d->location().isEmpty() ? d->location() : QDir::homePath();
    };
    h.savePath = [this, home](const QString &proposed) {
        QFileDialog panel(window(), QString(), home());
        panel.setAcceptMode(QFileDialog::AcceptSave);
        panel.setNameFilter("*.skscan");
        panel.setDefaultSuffix("skscan");
        panel.selectFile(proposed + ".skscan");
        return panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty() ? panel.selectedFiles().first()
                                                                                     : QString();
    };
    h.scansToLoad = [this, home]() -> std::pair<QString, ScanList> {
        QFileDialog panel(window(), VXLocalizedString("Choose a scan file to use"), home());
        panel.setFileMode(QFileDialog::ExistingFile);
        panel.setNameFilter("*.skscan");
        if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return {};
        const QString file = panel.selectedFiles().first();
        ImportScansController import(file, ImportSource::fromBackend(), window());
        // Only 1, the Load result, passes scans on. Anything else returns an empty path, on which
        // load_scan_file_action() gives up.
        if (import.exec() != 1) return {};
        return {import.file(), import.selectedScans()};
    };
    h.confirmDelete = [this](int count, bool *suppress) {
        QMessageBox box(window());
        box.setText(ScanFileActions::deleteMessage(count));
        box.setInformativeText(ScanFileActions::deleteInformativeText());
        QPushButton *cancel = box.addButton(VXLocalizedString("Cancel"), QMessageBox::RejectRole);
        box.addButton(VXLocalizedString("Delete"), QMessageBox::DestructiveRole);
        auto *check = new QCheckBox(VXLocalizedString("Do not show this message again"));
        // The message box takes ownership of the check box, so it needs no delete.
        box.setCheckBox(check);
        box.exec();
        *suppress = check->isChecked();
        // Cancel is the only button with the reject role, so closing the box with Escape counts as
        // Cancel too.
        return box.clickedButton() != cancel;
    };
    h.showErrors = [this](const QStringList &errors) {
        for (const QString &e : errors) QMessageBox::warning(window(), QString(), e);
    };
    return h;
}

// The table view is a child widget and outlives the member model_, so it is detached first.
SaveDeleteScans::~SaveDeleteScans() { ui_->table_view->setModel(nullptr); }

void SaveDeleteScans::setDoneButtonTitle(const QString &title) { ui_->done_button->setText(title); }

void SaveDeleteScans::setCancelButtonTitle(const QString &title) {
    ui_->cancel_button->setText(title);
    ui_->cancel_button->setVisible(!title.isEmpty());
}

void SaveDeleteScans::refresh() {
    // delete_action() sets this flag so that signals arriving in the middle of a deletion do not
    // rebuild the table.
    if (suppressRefresh_) return;
    SKWorkspace *ws = SKWorkspace::workspace();
    if (ws) {
        QString text = VXLocalizedString("%@ (%@)");
        // Both placeholders are %@, so the first is replaced by position; a plain replace would
        // put the display name into both.
        const qsizetype at = text.indexOf("%@");
        if (at >= 0) text.replace(at, 2, ws->displayName());
        text.replace("%@", ws->location());
        ui_->workspace_text->setText(text);
        const int64_t free = fs_free_bytes(QFile::encodeName(ws->location()).constData());
        // A negative byte count would turn into a huge unsigned size, so it is shown as zero.
        ui_->free_space_text->setText(SKExtensions::stringWithFormattedSize(uint64_t(std::max<int64_t>(free, 0))));
        model_.setScans(ws->scans());
    } else {
        ui_->workspace_text->clear();
        ui_->free_space_text->clear();
        model_.setScans({});
    }
    updateUI();
}

QList<int> SaveDeleteScans::selectedRows() const {
    QList<int> rows;
    for (const QModelIndex &i : ui_->table_view->selectionModel()->selectedRows()) rows.append(i.row());
    // The selection may list rows in another order: 5 and 2 come back as 2 and 5, so first() is
    // the topmost selected row.
    std::sort(rows.begin(), rows.end());
    return rows;
}

ScanList SaveDeleteScans::selectedScans() const {
    ScanList out;
    for (int r : selectedRows())
        if (ScanPtr s = model_.scanAt(r)) out.append(s);
    return out;
}

void SaveDeleteScans::updateUI() {
    const bool any = !selectedRows().isEmpty();
    save_->setEnabled(any);
    delete_->setEnabled(any);
    load_->setEnabled(true);
    // The menu item follows canResume_ alone, while the button below also depends on the
    // selection. That is why resume_action() checks the selection again.
    resume_->setEnabled(canResume_);
    SKUserDefaults *d = SKUserDefaults::standardUserDefaults();
    // The ellipsis promises a question, so it is dropped once the confirmation has been switched
    // off.
    delete_->setText(d && d->boolForKey(kSuppressDeleteKey) ? VXLocalizedString("Delete")
                                                            : VXLocalizedString("Delete…"));
    ui_->resume_button->setEnabled(ScanFileActions::canResumeSelection(canResume_, selectedScans()));
}

// Runs on the session's controlsEnabledChanged: false when a command takes over the controls, true
// when it gives them back. Disabling without a visible HUD only greys out the controls.
void SaveDeleteScans::enableUI(bool enabled) {
    // The progress window follows the running command: the bar while saving
    // (fed by the progress panel), the spinner while loading.
    SKProgressHUD *hud = SKProgressHUD::sharedProgressHUD();
    if (!enabled && session_.hudVisible()) {
        // Remembers whether this command started the shared progress, so that end() is called only
        // to match a start(). With style 0 both run; with another style neither does.
        progressStarted_ = session_.hudStyle() == 0;
        if (progressStarted_) Progress::sharedProgress()->start(QString());
        hud->setTitle(session_.hudTitle());
        hud->setSubtitle(session_.hudSubtitle());
        hud->setStyle(session_.hudStyle());
        hud->showCenteredAboveWindow(window());
    } else if (enabled) {
        if (progressStarted_) Progress::sharedProgress()->end();
        progressStarted_ = false;
        hud->close();
    }
    ui_->actionPopUpButton->setEnabled(enabled);
    ui_->done_button->setEnabled(enabled);
    ui_->cancel_button->setEnabled(enabled);
    // Clicks cannot change the selected rows while the controls are disabled.
    ui_->table_view->setSelectionMode(enabled ? QAbstractItemView::ExtendedSelection
                                              : QAbstractItemView::NoSelection);
}

void SaveDeleteScans::save_action() {
    const ScanList chosen = selectedScans();
    if (chosen.isEmpty() || !hooks_.savePath) return;
    const QString path = hooks_.savePath(ScanFileActions::proposedFileName(chosen));
    if (path.isEmpty()) return;
    // The session gets the full list plus row numbers into it. Both are read here together, so the
    // numbers fit the list.
    session_.save(path, model_.scans(), selectedRows());
}

void SaveDeleteScans::load_scan_file_action() {
    if (!hooks_.scansToLoad) return;
    const auto [path, scans] = hooks_.scansToLoad();
    if (path.isEmpty() || scans.isEmpty()) return;
    session_.load(path, scans);
}

// Returns whether the deletion may go ahead. A stored suppression answers yes without asking; with
// no confirmDelete hook the answer is no, so nothing is deleted unasked.
bool SaveDeleteScans::runDeleteAlertIfNecessary(int count) {
    SKUserDefaults *d = SKUserDefaults::standardUserDefaults();
    if (d && d->objectForKey(kSuppressDeleteKey).isValid() && d->boolForKey(kSuppressDeleteKey)) return true;
    if (!hooks_.confirmDelete) return false;
    bool suppress = false;
    const bool yes = hooks_.confirmDelete(count, &suppress);
    if (suppress && d) {
        d->setBool(true, kSuppressDeleteKey);
        // Updates the menu title, which depends on the setting just stored.
        updateUI();
    }
    return yes;
}

void SaveDeleteScans::delete_action() {
    const QList<int> rows = selectedRows();
    if (rows.isEmpty() || !runDeleteAlertIfNecessary(int(rows.size()))) return;
    // Refresh requests that arrive during the deletion are dropped; the refresh() at the end makes
    // up for them once the workspace has reread its scans.
    suppressRefresh_ = true;
    // A copy, so the row numbers keep pointing at the same scans throughout the deletion.
    const ScanList table = model_.scans();
    QStringList errors = session_.deleteRows(table, rows);
    suppressRefresh_ = false;
    if (!errors.isEmpty() && hooks_.showErrors) hooks_.showErrors(errors);
    if (SKWorkspace *ws = SKWorkspace::workspace()) ws->updateScans();
    refresh();
}

// Ignores the selection and asks for no confirmation, so a caller that wants one has to ask first.
void SaveDeleteScans::deleteAllCompletedOrAbortedScans() {
    session_.deleteAllCompletedOrAborted(model_.scans());
    if (SKWorkspace *ws = SKWorkspace::workspace()) ws->updateScans();
    refresh();
}

void SaveDeleteScans::resume_action() {
    const QList<int> rows = selectedRows();
    if (!ScanFileActions::canResumeSelection(canResume_, selectedScans())) return;
    // Stored before the close hook runs, so the owner can call resume_scan_info() from inside it.
    resumeRow_ = rows.first();
    if (hooks_.close) hooks_.close(5);
}

// Looks the scan up by row number at the time of the call, so read it before a refresh changes the
// table.
ScanPtr SaveDeleteScans::resume_scan_info() const { return model_.scanAt(resumeRow_); }

void SaveDeleteScans::done_action() {
    if (!session_.mayClose()) return;
    if (hooks_.close) hooks_.close(0);
}

void SaveDeleteScans::cancel_action() {
    if (!session_.mayClose()) return;
    // Set only once the session allows closing; a refused cancel leaves cancelled() false.
    cancelled_ = true;
    if (hooks_.close) hooks_.close(1);
}
