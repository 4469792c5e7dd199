/*
 * Puts a table with add and delete buttons over GfmSourcesModel and supplies the dialogs that the
 * model asks for through GfmSourcesPrompts. Button clicks go straight to the model, with the
 * selected rows passed along for a delete. Selection changes and model resets both lead to
 * selectionChanged, which asks the model whether the delete button may be enabled. The dialogs are
 * modal, so each prompt returns once the user has answered.
 */
#include "gui/settings/gfm/widgets/gfm_file_controller.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "ui_ManageGFMFiles.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>

GFMFileController::GFMFileController(GfmEngine *engine, GfmSourcesPrompts *prompts, QWidget *parent)
    : QWidget(parent), ui_(std::make_unique<Ui::ManageGFMFiles>()) {
    ui_->setupUi(this);
    ui_->add_button->setIcon(QIcon::fromTheme(QStringLiteral("list-add")));
    ui_->delete_button->setIcon(QIcon::fromTheme(QStringLiteral("list-remove")));
    // This widget answers the model's prompts itself unless the caller passes another object for
    // that.
    model_ = std::make_unique<GfmSourcesModel>(prompts ? prompts : this, engine);
    ui_->tableView->setModel(model_.get());
    ui_->tableView->verticalHeader()->hide();
    QHeaderView *h = ui_->tableView->horizontalHeader();
    h->setSectionResizeMode(GfmSourcesModel::EnabledColumn, QHeaderView::ResizeToContents);
    h->setSectionResizeMode(GfmSourcesModel::NameColumn, QHeaderView::Stretch);
    ui_->delete_button->setEnabled(false);
    // setModel creates the selection model, so this connection has to follow it. Another setModel
    // call would bring a new selection model that is not connected here.
    connect(ui_->tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &GFMFileController::selectionChanged);
    // A reset clears the selection without emitting selectionChanged, so the button would
    // otherwise keep its old state.
    connect(model_.get(), &QAbstractItemModel::modelReset, this,
            &GFMFileController::selectionChanged);
    connect(ui_->add_button, &QToolButton::clicked, this, [this] { model_->addAction(); });
    connect(ui_->delete_button, &QToolButton::clicked, this,
            [this] { model_->deleteAction(selectedRows()); });
}

GFMFileController::~GFMFileController() {
    // The model member goes before the table, a child widget deleted later by the base class, so
    // the two are separated first.
    ui_->tableView->setModel(nullptr);
}

QList<int> GFMFileController::selectedRows() const {
    QList<int> rows;
    // Only rows selected across all their columns are returned, in no promised order, hence the
    // sort.
    for (const QModelIndex &i : ui_->tableView->selectionModel()->selectedRows()) rows << i.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void GFMFileController::selectionChanged() {
    ui_->delete_button->setEnabled(model_->deleteEnabled(selectedRows()));
}

void GFMFileController::showHomeDirAlert() {
    QMessageBox box(QMessageBox::Warning, QString(), VXLocalizedString("No home directory is set."),
                    QMessageBox::Ok, window());
    box.setInformativeText(
        VXLocalizedString("To add File Module files you must specify a writable home folder."));
    box.exec();
}

QString GFMFileController::chooseDefinitionsFile(const QString &folder) {
    QFileDialog panel(window(), VXLocalizedString("Choose a File Modules file to load"), folder);
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setNameFilter(VXLocalizedString("File Modules files") + QStringLiteral(" (*.gfm)"));
    panel.setLabelText(QFileDialog::Accept, VXLocalizedString("Choose"));
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return {};
    // Links are resolved: the engine copies the file itself.
    const QString chosen = panel.selectedFiles().first();
    // canonicalFilePath is empty when the file cannot be resolved, such as a link whose target is
    // gone; the path as chosen is then returned. Cancelling has already returned an empty string.
    const QString target = QFileInfo(chosen).canonicalFilePath();
    return target.isEmpty() ? chosen : target;
}

void GFMFileController::showCouldNotAdd(const QString &path, const QString &why) {
    QMessageBox box(QMessageBox::Critical, QString(),
                    VXLocalizedString("Could not add %@").replace("%@", path), QMessageBox::Ok,
                    window());
    box.setInformativeText(why);
    box.exec();
}

// The result says whether to stop showing the message, not whether to go ahead: the box has only
// an OK button.
bool GFMFileController::showDisableWarning() {
    QMessageBox box(QMessageBox::Critical, QString(),
                    VXLocalizedString("Disabling this set of file definitions may adversely "
                                      "affect recovery of some files."),
                    QMessageBox::Ok, window());
    box.setInformativeText(VXLocalizedString(
        "We recommend leaving this set enabled for the best Deep Scan recovery results."));
    // The message box becomes the parent of the check box and deletes it, so the state is read
    // while box is still in scope.
    auto *suppress = new QCheckBox(VXLocalizedString("Do not show this message again"));
    box.setCheckBox(suppress);
    box.exec();
    return suppress->isChecked();
}
