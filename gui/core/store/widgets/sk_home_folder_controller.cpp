/*
 * Runs the step in which the user picks a home folder. Each reload computes the candidates on a
 * pool thread and returns through a queued call to the main thread, where only the newest one
 * fills the model. The table's selection and loading_ together decide which buttons are enabled,
 * so updateButtons runs after either changes. Selecting "Other…" opens a folder panel whose result
 * joins the list; choose and skip both set the location in SKHomeDirectory before the application
 * delegate moves on.
 */
#include "gui/core/store/widgets/sk_home_folder_controller.h"

#include "VXCommon/controls/categories/vx_windows.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/store/local_volume_watcher.h"
#include "gui/core/store/sk_home_directory.h"
#include "gui/core/base/app_delegate.h"
#include "ui_HomeFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QThreadPool>

namespace {

// Read at the start of each reload. The constructor already starts one, so a test sets this before
// it creates the controller.
QString g_candidate_root;

// The description with the first "Learn more." made a link.
QString describe(const QString &text) {
    // The label shows rich text, so the pieces around the link are escaped separately and only the
    // anchor stays markup. In "Pick a folder. Learn more." the phrase is found at 15: the first 15
    // characters stay plain and the rest becomes the link. Without the phrase the whole text is
    // escaped.
    const QString learn = VXLocalizedString("Learn more.");
    const qsizetype at = text.indexOf(learn);
    if (at < 0) return text.toHtmlEscaped();
    return text.left(at).toHtmlEscaped() +
           "<a href=\"help\" style=\"color: blue; text-decoration: underline\">" +
           learn.toHtmlEscaped() + "</a>" + text.mid(at + learn.size()).toHtmlEscaped();
}

}  // namespace

void SKHomeFolderController::setCandidateRootForTesting(const QString &root) {
    g_candidate_root = root;
}

SKHomeFolderController::SKHomeFolderController(QObject *parent)
    : SKBaseViewController(parent),
      ui_(std::make_unique<Ui::HomeFolder>()),
      model_(new HomeFolderChoicesModel(this)) {
    setupContent(*ui_);
    setTitle(VXLocalizedString("Home Folder"));
    ui_->descField->setTextFormat(Qt::RichText);
    ui_->descField->setText(
        describe(VXLocalizedString(ui_->descField->text().toUtf8().constData())));
    connect(ui_->descField, &QLabel::linkActivated, this, [] {
        if (SKAppDelegate *d = SKAppDelegate::shared()) d->showHelpForCurrentStep();
    });
    ui_->tableView->setModel(model_);
    ui_->tableView->horizontalHeader()->setSectionResizeMode(HomeFolderChoicesModel::NameColumn,
                                                             QHeaderView::ResizeToContents);
    ui_->tableView->verticalHeader()->setDefaultSectionSize(38);
    // Setting a model gives the view a new selection model, so this connection has to come after
    // setModel.
    connect(ui_->tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SKHomeFolderController::selectionChanged);
    // A double click on "Other…" does nothing here, since selecting that row already opens the
    // panel.
    connect(ui_->tableView, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.row() != model_->otherRow()) choose();
    });
    reloadPaths();
    watch_local_volumes(kLocalVolumeMountEvents | kLocalVolumeNameEvents, volumesChanged, this);
}

SKHomeFolderController::~SKHomeFolderController() {
    // The watcher holds a raw pointer to this controller, which volumesChanged casts back, so the
    // registration must end before the object does.
    unwatch_local_volumes(kLocalVolumeMountEvents | kLocalVolumeNameEvents, volumesChanged, this);
    // The model is a child of this controller and is destroyed with it, so the view lets go of it
    // first.
    ui_->tableView->setModel(nullptr);
}

void SKHomeFolderController::volumesChanged(int, void *context) {
    static_cast<SKHomeFolderController *>(context)->reloadPaths();
}

QTableView *SKHomeFolderController::tableView() const {
    return ui_->tableView;
}

QLabel *SKHomeFolderController::descField() const {
    return ui_->descField;
}

void SKHomeFolderController::setChooseButton(QPushButton *choose, QPushButton *skip) {
    // Drops the links to the earlier buttons, so that passing the same button twice does not run
    // choose or skip twice per click.
    if (chooseButton_) disconnect(chooseButton_, nullptr, this, nullptr);
    if (skipButton_) disconnect(skipButton_, nullptr, this, nullptr);
    chooseButton_ = choose;
    skipButton_ = skip;
    if (choose) {
        connect(choose, &QPushButton::clicked, this, &SKHomeFolderController::choose);
        choose->setEnabled(false);
    }
    if (skip) connect(skip, &QPushButton::clicked, this, &SKHomeFolderController::skip);
    updateButtons();
}

void SKHomeFolderController::reloadPaths() {
    loading_ = true;
    updateButtons();
    // Numbers the reloads. If a volume change starts reload 2 while 1 is still running,
    // generation_ is 2, and the list of reload 1 is dropped whichever finishes first; loading_
    // stays true until 2 arrives.
    const int generation = ++generation_;
    // The location and the root are copied here, on the calling thread, so the worker reads no
    // state of the controller.
    const QString current = SKHomeDirectory::sharedInstance()->location();
    const QString root = g_candidate_root;
    QPointer<SKHomeFolderController> self(this);
    QThreadPool::globalInstance()->start([self, current, root, generation] {
        const QStringList paths = SKHomeDirectory::locationChoices(current, root);
        // Handed to the main thread, where the controller may be gone by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, paths, generation] {
                if (self) self->reloadPathsFinished(paths, generation);
            },
            Qt::QueuedConnection);
    });
}

void SKHomeFolderController::reloadPathsFinished(const QStringList &paths, int generation) {
    // Only the newest reload's list is shown.
    if (generation != generation_) return;
    loading_ = false;
    setPaths(paths);
    // Resetting the model clears the selection without emitting selectionChanged, so the buttons
    // must be updated by hand.
    updateButtons();
    emit pathsReloaded();
}

void SKHomeFolderController::setPaths(const QStringList &paths) {
    model_->setPaths(paths);
}

void SKHomeFolderController::addPath(const QString &path) {
    model_->addPath(path);
}

// Choose needs exactly one selected folder row and a finished reload; skip needs only the latter.
// The buttons may still be null, as they are during the constructor's reload.
void SKHomeFolderController::updateButtons() {
    const QModelIndexList rows = ui_->tableView->selectionModel()->selectedRows();
    const bool one = rows.size() == 1 && rows.first().row() != model_->otherRow();
    if (chooseButton_) chooseButton_->setEnabled(one && !loading_);
    if (skipButton_) skipButton_->setEnabled(!loading_);
}

void SKHomeFolderController::deselectAll() {
    ui_->tableView->clearSelection();
}

void SKHomeFolderController::selectionChanged() {
    const QModelIndexList rows = ui_->tableView->selectionModel()->selectedRows();
    if (rows.size() == 1 && rows.first().row() == model_->otherRow()) openOtherPanel();
    updateButtons();
}

void SKHomeFolderController::openOtherPanel() {
    // One panel at a time. The panel deletes itself on close, which resets the QPointer and allows
    // the next one.
    if (panel_) return;
    auto *panel = new QFileDialog(view()->window());
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setDirectory(QDir::homePath());
    panel->setWindowModality(Qt::WindowModal);
    panel_ = panel;
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        const QStringList picked = panel->selectedFiles();
        // Runs after a cancel too: if "Other…" stayed selected, clicking it again would change no
        // selection and the panel would not reopen.
        deselectAll();
        if (result == QDialog::Accepted && !picked.isEmpty()) {
            addPath(picked.first());
            // The added folder is the last choice, just above "Other…": with four choices it is
            // row 3. Selecting it goes through selectionChanged like a click.
            ui_->tableView->selectRow(int(model_->choices().size()) - 1);
        }
        updateButtons();
    });
    panel->open();
}

void SKHomeFolderController::choose() {
    const QModelIndexList rows = ui_->tableView->selectionModel()->selectedRows();
    // The row of "Other…" equals the number of choices, so this test also keeps it from being used
    // as an index.
    if (rows.size() != 1 || rows.first().row() >= model_->choices().size()) return;
    const QString path = model_->choices().at(rows.first().row()).path;
    QString why;
    if (!SKHomeDirectory::sharedInstance()->setLocation(path, &why)) {
        // The step stays: the user picks another folder or skips.
        auto *alert = new QMessageBox(QMessageBox::Warning, VXLocalizedString("Home Folder"), why,
                                      QMessageBox::Ok);
        alert_ = alert;
        VXBeginSheetForWindow(alert, view()->window(), [](int) {});
        return;
    }
    if (SKAppDelegate *d = SKAppDelegate::shared()) d->continueAfterHomeDirectoryStep();
}

// Needs no selection: it takes the default location, then continues as choose does after a
// success.
void SKHomeFolderController::skip() {
    SKHomeDirectory::sharedInstance()->setDefaultLocation();
    if (SKAppDelegate *d = SKAppDelegate::shared()) d->continueAfterHomeDirectoryStep();
}
