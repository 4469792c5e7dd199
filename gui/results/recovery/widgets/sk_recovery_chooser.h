// The recovery destination chooser: a folder dialog that shows only the
// folders SKRecoveryDestination allows, checks the confirmed one again
// (alert and stay open on a refusal), lets no new folder be made on the
// drive of a medium being recovered, and holds the merge accessory.
#pragma once

#include <QFileDialog>
#include <QString>

#include <functional>
#include <optional>

class MergeRecoveredFiles;
class SKRecoveryDestination;

class SKRecoveryChooser : public QFileDialog {
    Q_OBJECT
  public:
    // handler(path or none, merge) is called once when the dialog ends.
    using Handler = std::function<void(std::optional<QString>, bool)>;
    // The refusal alert (title, text); tests record it instead of showing.
    using Alert = std::function<void(QWidget *, const QString &, const QString &)>;

    explicit SKRecoveryChooser(SKRecoveryDestination *destination, QWidget *parent = nullptr);

    // Opens the chooser as a sheet (window modal) on window.
    static SKRecoveryChooser *beginSheetModalForWindow(
        QWidget *window, Handler handler, SKRecoveryDestination *destination = nullptr);
    static void setAlert(Alert alert);

    MergeRecoveredFiles *accessory() const { return accessory_; }
    // The chooser's confirmation; false (and an alert, or the erase window)
    // when the folder may not be chosen.
    bool confirmFolder(const QString &path);

  public slots:
    void accept() override;

  private:
    void directoryDidChange(const QString &path);
    SKRecoveryDestination *destination_;
    MergeRecoveredFiles *accessory_ = nullptr;
};
