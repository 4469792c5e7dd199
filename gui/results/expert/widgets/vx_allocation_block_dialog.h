// The allocation-block dialog: eight candidate rows of one file system's
// layouts, the bases they are shown in, and the user's own layout. The logic
// is AblDialogModel's; the dialog deletes itself when closed.
#pragma once

#include "gui/results/expert/abl_dialog_model.h"

#include <QDialog>

#include <array>
#include <memory>

class QLineEdit;
class QRadioButton;
namespace Ui {
class VXAllocationBlockDialog;
}

class VXAllocationBlockDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr const char *kAutosaveName = "VXAllocationBlockDialog";

    // engine: not owned; null: the shared one.
    explicit VXAllocationBlockDialog(int64_t keyref, ExpertEngine *engine = nullptr,
                                     QWidget *parent = nullptr);
    ~VXAllocationBlockDialog() override;

    void showWindow();
    AblDialogModel &model() { return model_; }
    Ui::VXAllocationBlockDialog *form() const { return ui_.get(); }
    QRadioButton *selectionCell(int row) const { return select_[size_t(row)]; }
    QLineEdit *blockSizeCell(int row) const { return block_size_[size_t(row)]; }
    QLineEdit *offsetCell(int row) const { return offset_[size_t(row)]; }

  protected:
    void closeEvent(QCloseEvent *event) override;
    void done(int r) override;

  private:
    void refresh();

    std::unique_ptr<Ui::VXAllocationBlockDialog> ui_;
    AblDialogModel model_;
    std::array<QRadioButton *, AblDialogModel::kRows> select_{};
    std::array<QLineEdit *, AblDialogModel::kRows> block_size_{};
    std::array<QLineEdit *, AblDialogModel::kRows> offset_{};
};
