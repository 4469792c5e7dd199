// The erase window: what will be erased, the volumes it affects, the
// confirmation, the progress while the backend erases, and the error shown
// in the window, which stays open for another try.
#pragma once

#include "gui/settings/workspace/format_model.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include <memory>


namespace Ui {
class FormatDrive;
}

class FormatController : public QDialog, public SKFormatDelegate {
    Q_OBJECT

  public:
    // A window-modal sheet over the window, deleted when it closes; nullptr
    // ("Failed to load FormatController", a beep) when the medium may not
    // be erased.
    static FormatController *beginSheetForWindow(QWidget *window, const MediaPtr &media);
    // Runs the window for the folder's volume until it closes.
    static void runModalForPath(const QString &path, QWidget *parent = nullptr);

    FormatController(const MediaPtr &media, const QString &path, QWidget *parent = nullptr);
    ~FormatController() override;

    FormatModel &model() { return *model_; }
    bool isUsable() const { return model_->isValid(); }

    void erase();
    // 1000 (the first button) starts the erase; anything else does nothing.
    void alertDidEnd(int code);
    void cancel();
    void format_complete(int32_t result, const QString &message) override;

    // The open confirmation or error alert (tests answer it).
    QMessageBox *alert() const { return alert_; }

  private:
    void updateVolumes();
    void setErasing(bool on);

    std::unique_ptr<Ui::FormatDrive> ui_;
    std::unique_ptr<FormatModel> model_;
    QPointer<QMessageBox> alert_;
};
