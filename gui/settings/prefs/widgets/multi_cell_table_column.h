// The Value column's delegate: each row gets the editor its property asks
// for (FmPropertiesModel::CellKindRole): a check box (the view's own check
// state), a pop-up of the description's choices, or a text field.
#pragma once

#include <QStyledItemDelegate>

class MultiCellTableColumn : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
};
