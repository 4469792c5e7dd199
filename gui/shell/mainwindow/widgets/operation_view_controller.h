// The page shown while a scan, a clone, a recovery or a Wayfold drive runs:
// the task's image, its name and the elapsed-time line.
#pragma once

#include "gui/core/base/widgets/base_view_controller.h"

#include <memory>

class QLabel;
namespace Ui {
class OperationView;
}

class SKOperationViewController : public SKBaseViewController {
    Q_OBJECT
  public:
    explicit SKOperationViewController(QObject *parent = nullptr);
    ~SKOperationViewController() override;

    QLabel *operationImageView() const;
    QLabel *operationTextField() const;
    QLabel *elapsedTimeField() const;
    void setOperationImage(const QImage &image);
    // The main window's elapsed-time line lands here.
    void setElapsedTime(const QString &text);

  private:
    std::unique_ptr<Ui::OperationView> ui_;
};
