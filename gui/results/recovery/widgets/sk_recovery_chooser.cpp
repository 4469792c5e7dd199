/*
 * Runs a folder dialog whose rows, new-folder permission and confirmation are all decided by the
 * destination. Each move goes through directoryDidChange, which also brings the accessory up to
 * date. Confirming goes through accept() and confirmFolder, and the dialog ends as accepted only
 * on an accept verdict. The sources are captured when the dialog is built and released when it
 * finishes. A chooser opened through beginSheetModalForWindow then tells the destination the
 * outcome before it calls the handler.
 */
#include "gui/results/recovery/widgets/sk_recovery_chooser.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/results/recovery/sk_recovery_destination.h"
#include "gui/results/recovery/widgets/merge_recovered_files.h"
#include "gui/settings/workspace/widgets/format_controller.h"

#include <QCheckBox>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QMessageBox>
#include <QSortFilterProxyModel>

namespace {

// One alert function is shared by all choosers; while it is empty, confirmFolder shows a message
// box.
SKRecoveryChooser::Alert &alertHook() {
    static SKRecoveryChooser::Alert a;
    return a;
}

// Hides what the destination would not show.
class DestinationFilter : public QSortFilterProxyModel {
  public:
    DestinationFilter(SKRecoveryDestination *d, QObject *parent)
        : QSortFilterProxyModel(parent), destination_(d) {}

  protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override {
        auto *fs = qobject_cast<QFileSystemModel *>(sourceModel());
        if (!fs) return true;
        const QModelIndex i = fs->index(row, 0, parent);
        // Files pass here, since the destination judges folders only; ShowDirsOnly keeps them out
        // of the view.
        return !fs->isDir(i) || destination_->shouldShowFilename(fs->filePath(i));
    }

  private:
    SKRecoveryDestination *destination_;
};

}  // namespace

void SKRecoveryChooser::setAlert(Alert alert) {
    alertHook() = std::move(alert);
}

SKRecoveryChooser::SKRecoveryChooser(SKRecoveryDestination *destination, QWidget *parent)
    : QFileDialog(parent), destination_(destination) {
    // Captured before the filter and the accessory exist, because both ask shouldShowFilename for
    // many folders and would otherwise have the source paths worked out anew.
    destination_->captureSources();
    connect(this, &QDialog::finished, this, [this] { destination_->releaseSources(); });
    // The proxy model and the layout used below belong to Qt's own dialog; a native one would
    // ignore the filter and have no place for the accessory.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly, true);
    setAcceptMode(QFileDialog::AcceptOpen);
    setWindowTitle(VXLocalizedString("Select a destination folder for recovered files."));
    setLabelText(QFileDialog::LookIn,
                 VXLocalizedString("Select a destination folder for recovered files."));
    setProxyModel(new DestinationFilter(destination_, this));
    accessory_ = new MergeRecoveredFiles(destination_, this);
    // The accessory takes a new row under the existing ones, across all columns.
    if (auto *grid = qobject_cast<QGridLayout *>(layout()))
        grid->addWidget(accessory_, grid->rowCount(), 0, 1, grid->columnCount());
    // The stored setting goes in before the first directoryDidChange below, which unticks the box
    // again where there is nothing to merge into.
    accessory_->checkbox()->setChecked(destination_->mergeSetting());
    accessory_->refreshPaths();
    connect(accessory_, &MergeRecoveredFiles::pathSelected, this,
            [this](const QString &p) { setDirectory(p); });
    // One move may reach directoryDidChange through both this signal and the model's. It sets
    // everything from the path, so a second call gives the same state.
    connect(this, &QFileDialog::directoryEntered, this, &SKRecoveryChooser::directoryDidChange);
    // setDirectory moves the model's root without directoryEntered.
    if (auto *fs = qobject_cast<QFileSystemModel *>(proxyModel()->sourceModel()))
        connect(fs, &QFileSystemModel::rootPathChanged, this,
                &SKRecoveryChooser::directoryDidChange);
    // No signal comes for the folder the dialog already stands in, so its state is set by hand.
    directoryDidChange(directory().absolutePath());
}

void SKRecoveryChooser::directoryDidChange(const QString &path) {
    // ReadOnly turns off renaming and deleting in the dialog as well as making new folders.
    setOption(QFileDialog::ReadOnly, !destination_->canCreateFolders(path));
    accessory_->panelDirectoryDidChange(path);
}

bool SKRecoveryChooser::confirmFolder(const QString &path) {
    const SKRecoveryDestination::Check c = destination_->isValidFilename(path);
    switch (c.verdict) {
        case SKRecoveryDestination::Verdict::accept:
            return true;
        case SKRecoveryDestination::Verdict::eraseFirst:
            FormatController::runModalForPath(path, this);
            // False even after the erase window has run: the user confirms again, and the folder
            // is then checked afresh.
            return false;
        case SKRecoveryDestination::Verdict::refuse:
            break;
    }
    if (alertHook()) {
        alertHook()(this, c.title, c.message);
    } else {
        QMessageBox box(QMessageBox::Warning, windowTitle(), c.title, QMessageBox::Ok, this);
        box.setInformativeText(c.message);
        box.exec();
    }
    return false;
}

void SKRecoveryChooser::accept() {
    const QStringList files = selectedFiles();
    // With nothing selected, the folder the chooser stands in is the one confirmed.
    const QString path = files.isEmpty() ? directory().absolutePath() : files.first();
    if (!confirmFolder(path)) return;
    QFileDialog::accept();
}

SKRecoveryChooser *SKRecoveryChooser::beginSheetModalForWindow(QWidget *window, Handler handler,
                                                               SKRecoveryDestination *destination) {
    SKRecoveryDestination *d = destination ? destination : SKRecoveryDestination::sharedInstance();
    auto *chooser = new SKRecoveryChooser(d, window);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // The constructor's handler for the same signal was connected earlier and runs first, so the
    // captured sources are already released here.
    connect(chooser, &QDialog::finished, chooser, [chooser, d, handler](int result) {
        const bool ok = result == QDialog::Accepted && !chooser->selectedFiles().isEmpty();
        // A cancelled dialog reports no merge, whatever the box shows.
        const bool merge = ok && chooser->accessory()->checkbox()->isChecked();
        d->chooserEnded(ok, merge);
        if (handler)
            handler(ok ? std::optional<QString>(chooser->selectedFiles().first()) : std::nullopt,
                    merge);
    });
    chooser->open();
    return chooser;
}
