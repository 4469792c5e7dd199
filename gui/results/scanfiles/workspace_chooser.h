// The choosers of the temporary storage location without their widgets:
// the status box's verdict and the chooser's rows, user folders and
// selection. Building the rows touches no widget, so it may run on a
// worker thread; icons are loaded by the caller on the main thread.
#pragma once

#include "gui/settings/workspace/sk_workspace.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

// The status box's texts; `changed` fires only when the verdict changes.
class AutoWorkspaceStatus : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    // The current location's record, verified for the scan about to start;
    // none when there is no record.
    void update(const std::optional<WorkspaceLocation> &location);
    bool currentWorkspaceIsValid() const { return valid_; }
    QString name() const { return name_; }
    QString freeSpaceText() const { return text_; }
    bool textIsWarning() const { return warning_; }  // red, else grey

  signals:
    void validationChanged();  // SKAutoWorkspaceValidationChangedNotification

  private:
    bool valid_ = false;
    bool warning_ = false;
    QString name_, text_;
};

class WorkspaceChooserModel {
  public:
    static constexpr const char *kCustomLocationsKey = "SKCustomWorkspaceLocations";

    // User folders first, then enabled, then more scans, then by name.
    static void sortLocations(QList<WorkspaceLocation> &locations);
    // The "name" column: the name, with the number of scans it holds.
    static QString nameText(const WorkspaceLocation &location);
    // Mounted volumes and user folders, verified and sorted, without icons.
    static QList<WorkspaceLocation> buildLocations(const SKWorkspace &workspace, const QStringList &custom);

    // The user folders from the settings, once per model.
    void loadCustomLocations();
    const QStringList &customLocations() const { return custom_; }
    // False when the folder is already listed; stored otherwise.
    bool addCustomLocation(const QString &path);
    // Only a user folder's row; the selection is cleared.
    bool removeRow(int row);

    // A new run: nothing selected, the current location wanted.
    void beginRun();
    // Installs a built list. The path to select is `remembered` (the row
    // selected before the rebuild) unless the run still wants the current
    // location and it verifies.
    void install(const QList<WorkspaceLocation> &rows, const QString &remembered, const QString &current,
                 bool currentVerifies);
    const QList<WorkspaceLocation> &rows() const { return rows_; }
    bool isCustomLocationAtRow(int row) const;
    bool isSelectable(int row) const;
    // An unselectable row clears the selection.
    void select(int row);
    int selectedRow() const { return selected_; }
    QString selectedPath() const;
    bool chooseEnabled() const { return selected_ >= 0; }

  private:
    QStringList custom_;
    bool loaded_ = false;
    bool selectCurrent_ = false;
    QList<WorkspaceLocation> rows_;
    int selected_ = -1;
};
