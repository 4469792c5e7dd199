// The import window: the scans of a scan file, of which the selected ones
// are loaded when the location has room for them. Ends with 1 for Load.
#pragma once

#include "gui/results/scanfiles/import_room.h"
#include "gui/results/scanfiles/import_source.h"
#include "gui/settings/workspace/scans_table_model.h"

#include <QDialog>

#include <memory>

namespace Ui {
class ImportScans;
}

class ImportScansController : public QDialog {
    Q_OBJECT
  public:
    explicit ImportScansController(const QString &file, ImportSource source = ImportSource::fromBackend(),
                                   QWidget *parent = nullptr);
    ~ImportScansController() override;

    QString file() const { return file_; }
    ScanList selectedScans() const;
    const ImportRoom &room() const { return room_; }
    Ui::ImportScans *ui() const { return ui_.get(); }
    void updateUI();

  private:
    std::unique_ptr<Ui::ImportScans> ui_;
    ScansTableModel model_;
    ImportSource source_;
    QString file_;
    QString originalMessage_;
    ImportRoom room_;
};
