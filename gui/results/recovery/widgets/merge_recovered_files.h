// The destination chooser's accessory: shortcuts to the user's folders and
// to the mounted local volumes, the warning that a volume must be erased
// first, and the choice to merge into an existing "Recovered Files" folder.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QListWidget;
class SKRecoveryDestination;
namespace Ui {
class MergeRecoveredFiles;
}

class MergeRecoveredFiles : public QWidget {
    Q_OBJECT
  public:
    explicit MergeRecoveredFiles(SKRecoveryDestination *destination, QWidget *parent = nullptr);
    ~MergeRecoveredFiles() override;

    QCheckBox *checkbox() const;
    QListWidget *placesTableView() const;
    QListWidget *devicesTableView() const;
    QLabel *eraseWarningImageView() const;

    // Home first, then the user's standard folders by name; the mounted
    // local volumes by name. Only folders the chooser would show.
    void refreshPaths();
    // index -1 appends; false when the path is no folder the chooser shows.
    bool addPath(const QString &path, int index, bool isPlace);
    // The chooser moved to path: the matching entry selected, the merge box
    // offered only where a "Recovered Files" folder is, the erase warning.
    void panelDirectoryDidChange(const QString &path);
    // A volume came or went: the lists again while the chooser is shown.
    void deviceDidMountOrUnmount();

  signals:
    // An entry was picked: the chooser goes there.
    void pathSelected(const QString &path);

  private:
    void selectIn(QListWidget *list, const QString &path);
    std::unique_ptr<Ui::MergeRecoveredFiles> ui_;
    SKRecoveryDestination *destination_;
    bool following_ = false;
};
