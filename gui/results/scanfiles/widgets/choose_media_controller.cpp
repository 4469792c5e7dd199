/*
 * Shows the media offered for one scan and tracks which one is picked. The backend's answer goes
 * into list_, model_ presents that list to the table, and the table's selection is written back
 * into list_, which decides the message and whether OK is enabled. The scan's keyref must be set
 * before the dialog runs, and binding the medium is a separate step, sendChoice().
 */
#include "gui/results/scanfiles/widgets/choose_media_controller.h"

#include "ui_ChooseMediaView.h"

#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>

// list_ has already changed when this is called; the reset makes the table ask for everything
// again.
void MediaChoicesModel::reload() {
    beginResetModel();
    endResetModel();
}

int MediaChoicesModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(list_->count());
}

int MediaChoicesModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 1; }

QVariant MediaChoicesModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= list_->count()) return {};
    if (role == Qt::DisplayRole) return list_->displayName(index.row());
    if (role == Qt::UserRole) return list_->at(index.row()).mediaID;
    return {};
}

QVariant MediaChoicesModel::headerData(int section, Qt::Orientation o, int role) const {
    if (role == Qt::DisplayRole && o == Qt::Horizontal && section == 0) return QStringLiteral("name");
    return {};
}

SKChooseMediaController::SKChooseMediaController(ScanFileBackend *backend, QObject *parent)
    : VXHUDAlertController(parent), ui_(std::make_unique<Ui::ChooseMediaView>()),
      backend_(backend ? backend : ScanFileBackend::current()) {
    view_ = new QWidget;
    ui_->setupUi(view_);
    ui_->chooseMediaTableView->setModel(&model_);
    setStyle(1);
    // setModel() gives the table a new selection model, so this connection has to come after it.
    connect(ui_->chooseMediaTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SKChooseMediaController::selectionChanged);
    connect(ui_->showAllButton, &QCheckBox::toggled, this, &SKChooseMediaController::update_media_choices);
}

// A view that has a parent outlives this object, so the table must let go of model_, which is a
// member here. Without a parent nobody else would delete the view.
SKChooseMediaController::~SKChooseMediaController() {
    if (!view_) return;
    ui_->chooseMediaTableView->setModel(nullptr);
    if (!view_->parent()) delete view_.data();
}

// The model reset clears the table's selection without a signal, so the choice kept by rebuild()
// survives it. Selecting that row again then runs selectionChanged(), which updates the message.
void SKChooseMediaController::update_media_choices() {
    const QByteArray answer = backend_->mediaChoices(krscan_, ui_->showAllButton->isChecked());
    list_.rebuild(answer);
    model_.reload();
    if (list_.count() == 0) ui_->msg_field->setText(list_.message());
    // The table's selection went with the reset; show the kept choice again.
    if (list_.hasChoice())
        ui_->chooseMediaTableView->selectionModel()->select(
            model_.index(int(list_.choiceRow()), 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The button pointer is checked because this can run when there is no button to enable.
    if (QPushButton *ok = nsbutton(0)) ok->setEnabled(list_.hasChoice());
}

// No selected row becomes -1, which clears the choice. The text is then blank unless the list is
// empty, when it says that nothing is offered.
void SKChooseMediaController::selectionChanged() {
    const QModelIndexList rows = ui_->chooseMediaTableView->selectionModel()->selectedRows();
    list_.select(rows.isEmpty() ? -1 : rows.first().row());
    ui_->msg_field->setText(list_.hasChoice() || list_.count() == 0 ? list_.message() : QString());
    if (QPushButton *ok = nsbutton(0)) ok->setEnabled(list_.hasChoice());
}

qint64 SKChooseMediaController::runModalForWindow(QWidget *parent) {
    update_media_choices();
    const qint64 r = VXSlidingSheetController::runModalForWindow(parent, view_, false);
    emit SKRefreshPreviewNotification();
    return r;
}

// False also covers a refusal: any result but 0, including -6 for no answer.
bool SKChooseMediaController::sendChoice() {
    const MediaChoiceEntry *c = choice();
    if (!c) return false;
    return backend_->setMedia(c->mediaID, krscan_) == 0;
}
