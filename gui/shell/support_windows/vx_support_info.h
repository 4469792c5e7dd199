// The support information window: the user's address, whether screenshots
// of the application's windows go along, and Send; the log itself is the
// window's VXSupportLog, which the main window controller configures.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

class VXSupportLog;
namespace Ui {
class VXSupportInfo;
}

class VXSupportInfo : public QObject {
    Q_OBJECT

  public:
    enum { CancelTag = 0, SendTag = 1 };
    explicit VXSupportInfo(QObject *parent = nullptr);
    ~VXSupportInfo() override;

    VXSupportLog *supportLog() const { return supportLog_; }
    QWidget *window() const { return window_; }
    Ui::VXSupportInfo *ui() const { return ui_.get(); }

  public slots:
    void enableUI(bool enable);
    // Controls enabled, status empty, then shown.
    void showWindow();
    void buttonAction(int tag);

  private:
    void send();

    std::unique_ptr<Ui::VXSupportInfo> ui_;
    QPointer<QWidget> window_;
    VXSupportLog *supportLog_;
};
