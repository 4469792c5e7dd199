// A table of scans: the model's rows, the "media" column drawn as a cell
// with the type's icon, the name and the state, Delete handed to the model.
#pragma once

#include "gui/settings/workspace/scans_table_model.h"

#include <QTableView>

class ScansTableView : public QTableView {
    Q_OBJECT

  public:
    explicit ScansTableView(ScansTableModel *model, QWidget *parent = nullptr);

  protected:
    void keyPressEvent(QKeyEvent *event) override;

  private:
    ScansTableModel *model_;
};
