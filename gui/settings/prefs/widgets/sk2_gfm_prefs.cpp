/*
 * Ties two views to one SKGFMPrefsModel: selecting a node in the outline makes the model list its
 * properties, and selecting a property row fills the help text and the set-here box.
 * FmNodeTreeModel and FmPropertiesModel present that model to the views. Questions and warnings
 * from the model come back through FmPrefsPrompts, which the pane implements itself for when the
 * caller gives no prompts. A reload replaces the tree, after which afterReload() restores the
 * outline's expansion and selection from the model's selected node.
 */
#include "gui/settings/prefs/widgets/sk2_gfm_prefs.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/backend/backend.h"
#include "gui/settings/prefs/widgets/multi_cell_table_column.h"
#include "gui/core/store/sk_user_defaults.h"
#include "ui_PrefsGFM.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMessageBox>

using namespace gfm;


SK2GFMPrefs::SK2GFMPrefs(FmPrefsEngine *engine, FmPrefsPrompts *prompts, QObject *parent)
    : VXPreferencesItemViewController(parent), ui_(std::make_unique<Ui::PrefsGFM>()),
      prompts_(prompts ? prompts : this) {
    if (!engine) {
        own_engine_ = std::make_unique<BackendFmPrefsEngine>(Backend::backend());
        engine = own_engine_.get();
    }
    auto *view = new QWidget;
    ui_->setupUi(view);
    setView(view);
    model_ = std::make_unique<SKGFMPrefsModel>(engine, prompts_);
    tree_ = std::make_unique<FmNodeTreeModel>(model_.get());
    props_ = std::make_unique<FmPropertiesModel>(model_.get());
    ui_->gfmContentControlView->setModel(tree_.get());
    ui_->gfmItemPropertiesView->setModel(props_.get());
    // The view does not take ownership of a delegate, so the pane's widget is made its parent and
    // deletes it.
    ui_->gfmItemPropertiesView->setItemDelegateForColumn(FmPropertiesModel::ValueColumn,
                                                          new MultiCellTableColumn(view));
    ui_->gfmItemPropertiesView->verticalHeader()->hide();
    ui_->gfmItemPropertiesView->horizontalHeader()->setStretchLastSection(true);
    ui_->gfmItemPropertiesView->horizontalHeader()->resizeSection(0, 220);
    // setModel() gives a view a new selection model, so these connections have to come after the
    // setModel() calls above.
    connect(ui_->gfmContentControlView->selectionModel(), &QItemSelectionModel::selectionChanged,
            this, &SK2GFMPrefs::nodeSelectionChanged);
    connect(ui_->gfmItemPropertiesView->selectionModel(), &QItemSelectionModel::selectionChanged,
            this, &SK2GFMPrefs::rowSelectionChanged);
    // A model reset clears the selection without emitting selectionChanged, so the help text and
    // the box would otherwise keep describing a row that is gone.
    connect(props_.get(), &QAbstractItemModel::modelReset, this, &SK2GFMPrefs::rowSelectionChanged);
    // Queued, so afterReload() runs from the event loop, once the slots connected directly to
    // reloaded have dealt with the new tree. For the reload() at the end of this constructor, that
    // is after construction.
    connect(model_.get(), &SKGFMPrefsModel::reloaded, this, &SK2GFMPrefs::afterReload,
            Qt::QueuedConnection);
    connect(ui_->minusButtonOutlet, &QCheckBox::clicked, this, &SK2GFMPrefs::minusButtonAction);
    connect(ui_->resetButton, &QPushButton::clicked, this, [this] { model_->resetAll(); });
    connect(ui_->helpButton, &QPushButton::clicked, this,
            [this] { emit helpRequested(QStringLiteral("prefs_engine")); });
    // Set ahead of the first reload() so that the stored choice is in place before any node is
    // shown.
    model_->setShowsHidden(
        SKUserDefaults::standardUserDefaults()->boolForKey("SKShowInvisibleGFMPropertiesKey"));
    rowSelectionChanged();
    model_->reload();
}

// Members are destroyed in reverse order: both item models, then model_, then own_engine_. This
// keeps the engine alive longer than the model, as SKGFMPrefsModel requires; keep the declarations
// in that order.
SK2GFMPrefs::~SK2GFMPrefs() {
    // The views go before the models they show.
    if (view()) ui_->gfmContentControlView->setModel(nullptr);
    if (view()) ui_->gfmItemPropertiesView->setModel(nullptr);
}

QString SK2GFMPrefs::label() const {
    return VXLocalizedString("Scan Engine");
}

QIcon SK2GFMPrefs::icon() const {
    return QIcon::fromTheme(QStringLiteral("preferences-system"));
}

bool SK2GFMPrefs::validateToolbarItem() const {
    return model_->engineIdle();
}

void SK2GFMPrefs::windowWillClose() {
    // An open editor is a child of the table's viewport; losing focus commits it.
    QWidget *w = QApplication::focusWidget();
    if (w && ui_->gfmItemPropertiesView->viewport()->isAncestorOf(w)) w->clearFocus();
}

// Opens the first top-level item, then each ancestor of the node the model still has selected.
// Selecting that node runs nodeSelectionChanged(), which fills the property table and source text
// again.
void SK2GFMPrefs::afterReload() {
    ui_->gfmContentControlView->expand(tree_->index(0, 0));
    if (FmNode *n = model_->selectedNode()) {
        const QModelIndex i = tree_->indexOf(n);
        for (QModelIndex up = i.parent(); up.isValid(); up = up.parent())
            ui_->gfmContentControlView->expand(up);
        ui_->gfmContentControlView->selectionModel()->select(i, QItemSelectionModel::ClearAndSelect);
    }
}

// An unknown path changes nothing. setCurrentIndex() also selects the node, so the rest follows
// through nodeSelectionChanged() as for a click.
void SK2GFMPrefs::selectNodeWithPath(const QString &path) {
    FmNode *n = model_->nodeWithPath(path);
    if (!n) return;
    const QModelIndex i = tree_->indexOf(n);
    for (QModelIndex up = i.parent(); up.isValid(); up = up.parent())
        ui_->gfmContentControlView->expand(up);
    ui_->gfmContentControlView->setCurrentIndex(i);
}

// Anything but exactly one selected node counts as none, which empties the source text and passes
// null to the model. Holding Control while selecting flips whether hidden properties are shown.
void SK2GFMPrefs::nodeSelectionChanged() {
    const QModelIndexList rows = ui_->gfmContentControlView->selectionModel()->selectedRows();
    ui_->descriptionFieldOutlet->clear();
    if (rows.size() == 1) {
        FmNode *n = FmNodeTreeModel::nodeAt(rows[0]);
        model_->selectNode(n, QGuiApplication::keyboardModifiers() & Qt::ControlModifier);
        ui_->source_text_outlet->setText(model_->sourceText(*n));
    } else {
        model_->selectNode(nullptr);
        ui_->source_text_outlet->clear();
    }
    rowSelectionChanged();
}

// Returns -1 unless exactly one row is selected, so callers need no separate test for an empty or
// multiple selection.
int SK2GFMPrefs::selectedRow() const {
    const QModelIndexList rows = ui_->gfmItemPropertiesView->selectionModel()->selectedRows();
    return rows.size() == 1 ? rows[0].row() : -1;
}

// Without a single row that has a description, the box is unticked and disabled, so it cannot be
// clicked with nothing to act on.
void SK2GFMPrefs::rowSelectionChanged() {
    const int row = selectedRow();
    const FmPropertyDesc *d = row < 0 ? nullptr : model_->descriptorForRow(row);
    if (!d) {
        ui_->descriptionFieldOutlet->clear();
        ui_->minusButtonOutlet->setChecked(false);
        ui_->minusButtonOutlet->setEnabled(false);
        return;
    }
    ui_->descriptionFieldOutlet->setText(d->description);
    ui_->minusButtonOutlet->setChecked(model_->setHereForRow(row));
    ui_->minusButtonOutlet->setEnabled(model_->setHereEnabledForRow(row));
}

// The click has already toggled the box by the time this runs, so with no row !checked puts it
// back. Otherwise the box takes the state setHere() returns, which can differ from the click when
// the change is refused. setChecked() does not emit clicked, so this does not call itself again.
void SK2GFMPrefs::minusButtonAction(bool checked) {
    const int row = selectedRow();
    if (row < 0) {
        ui_->minusButtonOutlet->setChecked(!checked);
        return;
    }
    const bool now = model_->setHere(row, checked);
    ui_->minusButtonOutlet->setChecked(now);
    ui_->gfmItemPropertiesView->viewport()->update();
}

// open() returns at once, unlike exec() in the prompts below, so the box must outlive this call:
// it is on the heap and deletes itself when closed.
void SK2GFMPrefs::showBusyWarning() {
    auto *box = new QMessageBox(QMessageBox::Warning, QString(),
                                VXLocalizedString("Please wait for the current task to finish "
                                                  "before making changes to Scan Engine."),
                                QMessageBox::Ok, view() ? view()->window() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

// Waits for the answer, as the caller needs it to go on. Escape or closing the window counts as
// Cancel, the one button with the reject role, and returns false.
bool SK2GFMPrefs::confirmExclusion() {
    QMessageBox box(QMessageBox::Warning, QString(),
                    VXLocalizedString("Enabling this file module will disable another."),
                    QMessageBox::NoButton, view() ? view()->window() : nullptr);
    box.setInformativeText(VXLocalizedString(
        "You may view conflicting file modules in the Expert-->Manage Conflicting GFMs menu."));
    QPushButton *proceed = box.addButton(VXLocalizedString("Proceed"), QMessageBox::AcceptRole);
    box.addButton(VXLocalizedString("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(proceed);
    box.exec();
    return box.clickedButton() == proceed;
}

void SK2GFMPrefs::showEditError(int code) {
    QMessageBox box(QMessageBox::Critical, QString(), VXLocalizedString("Can't edit property."),
                    QMessageBox::Ok, view() ? view()->window() : nullptr);
    box.setInformativeText(VXLocalizedString("Error %d.").replace("%d", QString::number(code)));
    box.exec();
}

// Works like confirmExclusion(): any way out other than the Reset button returns false.
bool SK2GFMPrefs::confirmReset() {
    QMessageBox box(QMessageBox::Warning, QString(),
                    VXLocalizedString("Reset all Scan Engine preferences?"), QMessageBox::NoButton,
                    view() ? view()->window() : nullptr);
    QPushButton *reset = box.addButton(VXLocalizedString("Reset"), QMessageBox::AcceptRole);
    box.addButton(VXLocalizedString("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(reset);
    box.exec();
    return box.clickedButton() == reset;
}
