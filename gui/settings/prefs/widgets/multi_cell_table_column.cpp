/*
 * Gives each row of the Value column its editor: rows whose CellKindRole says PopUp get a combo
 * box, the others go to QStyledItemDelegate. For a pop-up, createEditor() fills the choices,
 * setEditorData() selects the stored one and setModelData() writes the chosen one back. What
 * passes between model and combo under EditRole is the index of the choice, not its text.
 */
#include "gui/settings/prefs/widgets/multi_cell_table_column.h"

#include "gui/settings/prefs/fm_item_models.h"
#include "gui/settings/prefs/fm_properties.h"

#include <QComboBox>

namespace {
bool is_popup(const QModelIndex &index) {
    return index.data(FmPropertiesModel::CellKindRole).toInt() == int(gfm::FmCellKind::PopUp);
}
}  // namespace

QWidget *MultiCellTableColumn::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                            const QModelIndex &index) const {
    if (!is_popup(index)) return QStyledItemDelegate::createEditor(parent, option, index);
    auto *combo = new QComboBox(parent);
    combo->setFrame(false);
    combo->addItems(index.data(FmPropertiesModel::ChoicesRole).toStringList());
    // The choice is sent as soon as it is made.
    connect(combo, &QComboBox::activated, this, [this, combo] {
        // createEditor() is const but the signal is not, hence the cast; the view answers
        // commitData by calling setModelData().
        emit const_cast<MultiCellTableColumn *>(this)->commitData(combo);
    });
    return combo;
}

void MultiCellTableColumn::setEditorData(QWidget *editor, const QModelIndex &index) const {
    if (auto *combo = qobject_cast<QComboBox *>(editor); combo && is_popup(index)) {
        // A value outside the choices selects nothing.
        combo->setCurrentIndex(index.data(Qt::EditRole).toInt());
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void MultiCellTableColumn::setModelData(QWidget *editor, QAbstractItemModel *model,
                                        const QModelIndex &index) const {
    if (auto *combo = qobject_cast<QComboBox *>(editor); combo && is_popup(index)) {
        // Index -1 means that no choice is selected, and the stored value is then left alone: with
        // three choices and a stored 7, closing the editor writes nothing.
        if (combo->currentIndex() >= 0) model->setData(index, combo->currentIndex(), Qt::EditRole);
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}
