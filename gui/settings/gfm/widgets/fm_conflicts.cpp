/*
 * Shows a table whose first column keeps a combo box open on each row instead of opening one on
 * demand. Picking an entry commits it through the delegate: activated raises commitData, the view
 * calls setModelData, and the new index goes to FmConflictsModel. A model reset closes the
 * editors, so openPopUps runs again after each one.
 */
#include "gui/settings/gfm/widgets/fm_conflicts.h"

#include "ui_ManageConflicts.h"

#include <QComboBox>
#include <QHeaderView>

QWidget *MultiCellColumn::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                       const QModelIndex &index) const {
    if (index.row() < 0) return nullptr;
    auto *popup = new QComboBox(parent);
    popup->setFrame(false);
    popup->addItems(index.data(FmConflictsModel::ChoicesRole).toStringList());
    // The choice is applied as soon as it is made.
    connect(popup, &QComboBox::activated, this, [this, popup] {
        // createEditor is const but the signal is not, hence the cast. Without this emit the
        // choice would wait until the editor loses focus.
        emit const_cast<MultiCellColumn *>(this)->commitData(popup);
    });
    return popup;
}

void MultiCellColumn::setEditorData(QWidget *editor, const QModelIndex &index) const {
    if (auto *popup = qobject_cast<QComboBox *>(editor))
        popup->setCurrentIndex(index.data(Qt::EditRole).toInt());
}

void MultiCellColumn::setModelData(QWidget *editor, QAbstractItemModel *model,
                                   const QModelIndex &index) const {
    auto *popup = qobject_cast<QComboBox *>(editor);
    // Picking the entry already shown, or having no current entry (-1), leaves the model
    // untouched.
    if (popup && popup->currentIndex() >= 0 &&
        popup->currentIndex() != index.data(Qt::EditRole).toInt())
        model->setData(index, popup->currentIndex(), Qt::EditRole);
}

FM_Conflicts::FM_Conflicts(GfmEngine *engine, QWidget *parent)
    : QWidget(parent), ui_(std::make_unique<Ui::ManageConflicts>()) {
    ui_->setupUi(this);
    model_ = std::make_unique<FmConflictsModel>(engine);
    ui_->tv->setModel(model_.get());
    ui_->tv->setItemDelegateForColumn(0, new MultiCellColumn(this));
    ui_->tv->verticalHeader()->hide();
    ui_->tv->horizontalHeader()->setStretchLastSection(true);
    // Rebuilt rows get their pop-ups once the reset is over.
    connect(model_.get(), &QAbstractItemModel::modelReset, this, &FM_Conflicts::openPopUps,
            Qt::QueuedConnection);
    // The connection above only sees later resets, so rows already in the model are opened here.
    openPopUps();
}

FM_Conflicts::~FM_Conflicts() {
    // model_ is destroyed before the table, which lives until the QWidget base deletes its
    // children, so the table lets go of the model first.
    ui_->tv->setModel(nullptr);
}

void FM_Conflicts::openPopUps() {
    for (int r = 0; r < model_->rowCount(); ++r)
        ui_->tv->openPersistentEditor(model_->index(r, 0));
}
