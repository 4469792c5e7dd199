/*
 * Keeps two lists of folders in step with the chooser in both directions. A click on an entry goes
 * out as pathSelected, and the chooser's own moves come back through panelDirectoryDidChange,
 * which selects the matching entry and updates the merge box and the erase warning. following_ is
 * set while the code itself changes the lists, so that those selection changes are not sent out as
 * clicks. Entries carry their cleaned path under kPathRole, and matching compares these strings
 * exactly, so paths must be cleaned the same way on both sides.
 */
#include "gui/results/recovery/widgets/merge_recovered_files.h"

#include "ui_MergeRecoveredFiles.h"

#include "VXCommon/foundation/vx_file_manager.h"
#include "gui/results/recovery/sk_recovery_destination.h"
#include "gui/settings/workspace/sk_workspace.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStyle>

#include <algorithm>

namespace {
constexpr int kPathRole = Qt::UserRole + 1;
}

MergeRecoveredFiles::MergeRecoveredFiles(SKRecoveryDestination *destination, QWidget *parent)
    : QWidget(parent), ui_(std::make_unique<Ui::MergeRecoveredFiles>()), destination_(destination) {
    ui_->setupUi(this);
    ui_->eraseWarningImageView->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    ui_->eraseWarningImageView->hide();
    for (QListWidget *list : {ui_->placesTableView, ui_->devicesTableView})
        connect(list, &QListWidget::itemSelectionChanged, this, [this, list] {
            // Without this test, selecting the entry for the folder just entered would send the
            // chooser there again. A cleared selection has no items and is dropped by the size
            // test below.
            if (following_) return;
            const auto items = list->selectedItems();
            if (items.size() == 1) emit pathSelected(items.first()->data(kPathRole).toString());
        });
}

MergeRecoveredFiles::~MergeRecoveredFiles() = default;

QCheckBox *MergeRecoveredFiles::checkbox() const {
    return ui_->checkbox;
}
QListWidget *MergeRecoveredFiles::placesTableView() const {
    return ui_->placesTableView;
}
QListWidget *MergeRecoveredFiles::devicesTableView() const {
    return ui_->devicesTableView;
}
QLabel *MergeRecoveredFiles::eraseWarningImageView() const {
    return ui_->eraseWarningImageView;
}

bool MergeRecoveredFiles::addPath(const QString &path, int index, bool isPlace) {
    const QString p = QDir::cleanPath(path);
    const QFileInfo fi(p);
    if (p.isEmpty() || !fi.isDir() || !destination_->shouldShowFilename(p)) return false;
    QListWidget *list = isPlace ? ui_->placesTableView : ui_->devicesTableView;
    // The root folder has no file name, so it is shown by its path.
    QString name = p == "/" ? QStringLiteral("/") : fi.fileName();
    if (p == QDir::homePath()) name = QDir(p).dirName();
    auto *item = new QListWidgetItem(QFileIconProvider().icon(fi), name);
    item->setData(kPathRole, p);
    item->setToolTip(p);
    // An index past the end appends as well: with 3 rows, 3 still inserts after the last one and 4
    // falls to addItem.
    if (index < 0 || index > list->count())
        list->addItem(item);
    else
        list->insertItem(index, item);
    return true;
}

void MergeRecoveredFiles::refreshPaths() {
    following_ = true;
    ui_->placesTableView->clear();
    ui_->devicesTableView->clear();
    const QList<QStandardPaths::StandardLocation> places = {
        QStandardPaths::MoviesLocation, QStandardPaths::MusicLocation,
        QStandardPaths::PicturesLocation, QStandardPaths::DocumentsLocation,
        QStandardPaths::DesktopLocation};
    // Home counts as seen from the start because it is added separately below. Two locations that
    // share one folder also give a single entry.
    QStringList seen{QDir::cleanPath(QDir::homePath())};
    for (auto where : places) {
        const QString p = QDir::cleanPath(QStandardPaths::writableLocation(where));
        if (seen.contains(p)) continue;  // an unset folder is the home folder
        seen << p;
        addPath(p, -1, true);
    }
    // Sorting comes before home is added: a later sort would move home from row 0 to its place by
    // name.
    ui_->placesTableView->sortItems();
    addPath(QDir::homePath(), 0, true);
    if (auto volumes = VXFileManager::mountedLocalVolumes())
        for (const VXVolumeEntry &v : *volumes) addPath(v.volumePath, -1, false);
    ui_->devicesTableView->sortItems();
    following_ = false;
}

void MergeRecoveredFiles::selectIn(QListWidget *list, const QString &path) {
    for (int i = 0; i < list->count(); i++)
        if (list->item(i)->data(kPathRole).toString() == path) {
            list->setCurrentRow(i);
            list->scrollToItem(list->item(i));
            return;
        }
}

void MergeRecoveredFiles::panelDirectoryDidChange(const QString &path) {
    const QString p = QDir::cleanPath(path);
    following_ = true;
    auto has = [&p](QListWidget *list) {
        for (int i = 0; i < list->count(); i++)
            if (list->item(i)->data(kPathRole).toString() == p) return true;
        return false;
    };
    // Both lists are cleared first, so an entry picked earlier in one does not stay selected
    // beside a match in the other. A folder present in both is selected among the places only.
    ui_->placesTableView->clearSelection();
    ui_->devicesTableView->clearSelection();
    if (has(ui_->placesTableView))
        selectIn(ui_->placesTableView, p);
    else if (has(ui_->devicesTableView))
        selectIn(ui_->devicesTableView, p);
    following_ = false;
    const bool offered = destination_->holdsRecoveredFilesFolder(p);
    ui_->checkbox->setEnabled(offered);
    // The chooser reads only whether the box is ticked, not whether it is enabled, so a box that
    // is not offered must be unticked too.
    if (!offered) ui_->checkbox->setChecked(false);
    SKWorkspace *ws = SKWorkspace::workspace();
    // Without a workspace there is no verdict on the folder and the warning stays hidden.
    const bool erase = ws && ws->verifyLocation(p, SKWorkspace::kNoScanType, nullptr) ==
                                 SKWorkspace::kEraseRequired;
    ui_->eraseWarningImageView->setVisible(erase);
}

void MergeRecoveredFiles::deviceDidMountOrUnmount() {
    if (window() && window()->isVisible()) refreshPaths();
}
