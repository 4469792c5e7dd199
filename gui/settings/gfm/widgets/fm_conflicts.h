// The file-module conflicts view (ManageConflicts.ui): one row per
// exclusion group with a pop-up of its members. The second tab of the
// Expert pane.
#pragma once

#include "gui/settings/gfm/fm_conflicts_model.h"

#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>

namespace Ui {
class ManageConflicts;
}

// The "popups" column: each row's own pop-up of its group's items.
class MultiCellColumn : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
};

class FM_Conflicts : public QWidget {
    Q_OBJECT
  public:
    explicit FM_Conflicts(GfmEngine *engine = nullptr, QWidget *parent = nullptr);
    ~FM_Conflicts() override;

    FmConflictsModel *model() const { return model_.get(); }
    Ui::ManageConflicts *ui() const { return ui_.get(); }

  private:
    void openPopUps();

    std::unique_ptr<Ui::ManageConflicts> ui_;
    std::unique_ptr<FmConflictsModel> model_;
};
