/*
 * Lets the user pick the temporary storage location from a list that follows mounts and unmounts
 * while the dialog is open. reloadLocations() builds the records on a pool thread and posts them
 * to the GUI thread, where install() adds icons, refreshes the table and restores the selection.
 * model_ holds the rows and the choice, while table_ only presents them. A generation number
 * discards outdated builds, and the new location is stored only when the dialog closes with button
 * 0.
 */
#include "gui/results/scanfiles/widgets/choose_workspace.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/extensions/sk_extensions.h"
#include "ui_Workspace.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMetaObject>
#include <QPushButton>
#include <QSocketNotifier>
#include <QThreadPool>

#include <fcntl.h>
#include <unistd.h>

void WorkspaceLocationsModel::reload() {
    beginResetModel();
    endResetModel();
}

int WorkspaceLocationsModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_->rows().size());
}

int WorkspaceLocationsModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 3; }

// The row is checked against the current list, since an index may be older than the last rebuild.
// Negative free space is shown as 0 because the formatter takes an unsigned number.
QVariant WorkspaceLocationsModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= m_->rows().size()) return {};
    const WorkspaceLocation &l = m_->rows()[index.row()];
    const QString size = SKExtensions::stringWithFormattedSize(uint64_t(std::max<int64_t>(l.freeSpace, 0)));
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 1) return WorkspaceChooserModel::nameText(l) + (l.status.isEmpty() ? "" : "\n" + l.status);
        if (index.column() == 2) return size;
        return {};
    case Qt::DecorationRole:
        if (index.column() == 0 && !l.icon.isNull()) return l.icon.scaled(32, 32, Qt::KeepAspectRatio);
        return {};
    case Qt::ForegroundRole:
        return l.isEnabled() ? QColor(Qt::black) : QColor(Qt::gray);
    case Qt::ToolTipRole:
    {
        QString tip = VXLocalizedString("%@\n%@ free space");
        // Replacing by text would change both placeholders at once, so the first is replaced by
        // position. With /mnt/a the text becomes "/mnt/a", a line break and "%@ free space", and
        // the last step then fills in the size.
        const qsizetype at = tip.indexOf("%@");
        if (at >= 0) tip.replace(at, 2, l.mountPath);
        return tip.replace("%@", size);
    }
    default:
        return {};
    }
}

QVariant WorkspaceLocationsModel::headerData(int section, Qt::Orientation o, int role) const {
    static const char *ids[] = {"image", "name", "size"};
    if (role == Qt::DisplayRole && o == Qt::Horizontal && section >= 0 && section < 3) return QString(ids[section]);
    return {};
}

// Unusable rows stay enabled but lose the selectable flag; their grey text comes from data().
Qt::ItemFlags WorkspaceLocationsModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Only usable locations can be selected.
    return m_->isSelectable(index.row()) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

std::unique_ptr<ChooseWorkspace> ChooseWorkspace::alert(CurrentVerifies verifies) {
    auto c = std::make_unique<ChooseWorkspace>(std::move(verifies));
    c->setTitle(VXLocalizedString("Temporary Storage Location"));
    c->setStyle(1);
    c->setDescription(VXLocalizedString("Skarvel requires temporary storage on a fully functional drive to use "
                                        "during a scan.\n\nSelect a location to use from the list below."));
    c->setTitleForButton(VXLocalizedString("Choose"), 0);
    c->setTitleForButton(VXLocalizedString("Cancel"), 1);
    c->setDefaultButton(0);
    // The action is stored in the dialog itself, so it holds a plain pointer. That pointer stays
    // valid when the unique_ptr is moved to the caller.
    ChooseWorkspace *raw = c.get();
    c->setHelpButtonAction([raw] { emit raw->helpRequested("installing_workspace"); });
    return c;
}

ChooseWorkspace::ChooseWorkspace(CurrentVerifies verifies, QObject *parent)
    : VXHUDAlertController(parent), ui_(std::make_unique<Ui::Workspace>()), verifies_(std::move(verifies)) {
    view_ = new QWidget;
    ui_->setupUi(view_);
    ui_->tableView->setModel(&table_);
    model_.loadCustomLocations();
    if (!verifies_)
        verifies_ = [](const QString &path) {
            SKWorkspace *ws = SKWorkspace::workspace();
            return ws && ws->workspaceLocationWithPath(path, false).isEnabled();
        };
    // Connected after setModel(), which replaces the table's selection model.
    connect(ui_->tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ChooseWorkspace::selectionChanged);
    connect(ui_->tableView, &QAbstractItemView::doubleClicked, this, [this] {
        // Unusable rows are still enabled and can be double-clicked, so the same condition as for
        // the button is tested here.
        if (model_.chooseEnabled()) closeWithButton(0);
    });
    connect(ui_->tableView, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        const int row = ui_->tableView->indexAt(at).row();
        if (QMenu *m = menuForRow(row)) {
            m->exec(ui_->tableView->viewport()->mapToGlobal(at));
            m->deleteLater();
        }
    });
}

// Clearing the flag first makes rebuilds that are already posted do nothing. The wait then lasts
// until running builds have finished, so destroying the dialog can take as long as a build. The
// table lets go of table_ because a view with a parent lives on.
ChooseWorkspace::~ChooseWorkspace() {
    *alive_ = false;
    pool_.waitForDone();
    watchMounts(false);
    if (!view_) return;
    ui_->tableView->setModel(nullptr);
    if (!view_->parent()) delete view_.data();
}

// Each call first drops the old notifier and then closes its descriptor, in that order, so the
// notifier never watches a closed one. This makes repeated calls harmless. If the file can't be
// opened, the dialog still works but its list does not follow mounts.
void ChooseWorkspace::watchMounts(bool on) {
    mounts_.reset();
    if (mountsFd_ >= 0) ::close(mountsFd_);
    mountsFd_ = -1;
    if (!on) return;
    // The kernel flags the mount table's file on every mount and unmount.
    mountsFd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mountsFd_ < 0) return;
    mounts_ = std::make_unique<QSocketNotifier>(mountsFd_, QSocketNotifier::Exception);
    connect(mounts_.get(), &QSocketNotifier::activated, this, [this] {
        char buf[4096];
        ::lseek(mountsFd_, 0, SEEK_SET);
        // The content is read and thrown away: the event only says that something changed, and
        // reloadLocations() builds the list on its own.
        while (::read(mountsFd_, buf, sizeof buf) > 0) {
        }
        reloadLocations();
    });
}

// Watching starts before the first build, so a mount that happens during that build triggers
// another one. The button stays disabled until install() has found a choice it can enable. Any
// result but 0 leaves the workspace's location as it was.
qint64 ChooseWorkspace::runModalForWindow(QWidget *parent, bool animate) {
    watchMounts(true);
    model_.beginRun();
    table_.reload();
    if (QPushButton *b = nsbutton(0)) b->setEnabled(false);
    reloadLocations();
    const qint64 r = VXSlidingSheetController::runModalForWindow(parent, view_, animate);
    watchMounts(false);
    if (r == 0) {
        const QString path = selectedPath();
        if (SKWorkspace *ws = SKWorkspace::workspace(); ws && !path.isEmpty()) ws->setLocation(path);
    }
    return r;
}

void ChooseWorkspace::chooseAndClose(qint64 button) { closeWithButton(button); }

// Everything the worker needs is copied here on the GUI thread. The selection travels as a path
// because row numbers can differ in the new list.
void ChooseWorkspace::reloadLocations() {
    SKWorkspace *ws = SKWorkspace::workspace();
    const QString remembered = selectedPath();
    const QStringList custom = model_.customLocations();
    const quint64 gen = ++generation_;
    std::shared_ptr<bool> alive = alive_;
    QPointer<ChooseWorkspace> self(this);
    pool_.start([=] {
        // No widget here: records without icons only.
        QList<WorkspaceLocation> rows;
        if (ws) rows = WorkspaceChooserModel::buildLocations(*ws, custom);
        // Posting to qApp keeps the call independent of this dialog's lifetime; the lambda checks
        // on arrival whether the dialog still exists.
        QMetaObject::invokeMethod(
            qApp, [=] {
                if (*alive && self) self->install(rows, remembered, gen);
            },
            Qt::QueuedConnection);
    });
}

void ChooseWorkspace::install(const QList<WorkspaceLocation> &built, const QString &remembered, quint64 gen) {
    // With two reloads in quick succession generation_ is 2, so the result carrying 1 is dropped
    // and only the second is shown.
    if (gen != generation_) return;  // a newer rebuild is on its way
    QList<WorkspaceLocation> rows = built;
    SKWorkspace *ws = SKWorkspace::workspace();
    if (ws)
        for (WorkspaceLocation &l : rows) ws->loadWorkspaceLocationIcon(l);
    const QString current = ws ? ws->location() : QString();
    // An empty current path counts as unverified without calling verifies_. The check runs on the
    // GUI thread, so a slow one holds up the dialog.
    model_.install(rows, remembered, current, !current.isEmpty() && verifies_(current));
    const int keep = model_.selectedRow();
    table_.reload();
    if (keep >= 0)
        ui_->tableView->selectionModel()->select(table_.index(keep, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Called directly as well, because a reset clears the selection silently: with no row to
    // restore no signal would come, and the model and button would keep their old state.
    selectionChanged();
    emit locationsReloaded();
}

void ChooseWorkspace::selectionChanged() {
    const QModelIndexList rows = ui_->tableView->selectionModel()->selectedRows();
    model_.select(rows.isEmpty() ? -1 : rows.first().row());
    if (QPushButton *b = nsbutton(0)) b->setEnabled(model_.chooseEnabled());
}

void ChooseWorkspace::addCustomLocation(const QString &path) {
    // A rebuild starts only when the model accepts the path.
    if (model_.addCustomLocation(path)) reloadLocations();
}

void ChooseWorkspace::removeFromList(int row) {
    if (row < 0) return;
    if (!model_.removeRow(row)) return;
    // The removed row disappears at once here, while the rebuild started below delivers the full
    // list later.
    table_.reload();
    selectionChanged();
    reloadLocations();
}

// The menu has no parent, so the caller must delete it. A click below the last row gives row -1,
// and the entry for adding a location is offered even then.
QMenu *ChooseWorkspace::menuForRow(int row) {
    auto *menu = new QMenu;
    menu->addAction(VXLocalizedString("Add Custom Location…"), this, [this] {
            const QString dir = QFileDialog::getExistingDirectory(
                nullptr, VXLocalizedString("Choose a location for the Skarvel temporary storage location"));
            if (!dir.isEmpty()) addCustomLocation(dir);
        })->setData(row);
    if (model_.isCustomLocationAtRow(row))
        menu->addAction(VXLocalizedString("Remove From List"), this, [this, row] { removeFromList(row); })->setData(row);
    return menu;
}
