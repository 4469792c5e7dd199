// The welcome page: while the drives are read, a progress area with an
// elapsed-time counter; then the large menu buttons of the welcome table
// (or the no-drives panel on the recovery system), rebuilt whenever the
// drive list or the scans change.
#pragma once

#include "gui/shell/app/welcome_layout.h"
#include "gui/core/base/widgets/base_view_controller.h"

#include <QAbstractButton>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QFrame;
namespace Ui {
class Welcome;
}

// The large button: an image at the left, a bold title over an
// information line; washed out when disabled.
class SKWelcomeMenuButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit SKWelcomeMenuButton(QWidget *parent = nullptr);
    void setImage(const QImage &image, const QImage &altImage);
    void setInfo(const QString &info);
    QString info() const { return info_; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    QImage image() const { return image_; }

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    QImage image_, altImage_;
    QString info_;
    int tag_ = 0;
};

// The white panel behind the recovery system's message.
class SKWelcomeWFMessageView : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent *) override;
};

class SKWelcomeController : public SKBaseViewController {
    Q_OBJECT
  public:
    // What the page reads besides the delegate: the drive count, the
    // workspace's scans, the volume name of "/", whether the Wayfold drive
    // can be made, and whether the application runs from a recovery drive.
    struct Sources {
        std::function<SKWelcomeInputs()> inputs;
    };
    explicit SKWelcomeController(Sources sources = {});
    ~SKWelcomeController() override;

    void startReadingDrives();
    void updateElapsed();
    void setDoneReadingDrives();
    bool initialized() const { return initialized_; }
    QProgressBar *progressBar() const;
    QLabel *progressStatusField() const;
    QLabel *progressElapsedField() const;
    QWidget *progressView() const;
    QWidget *nodrivesView() const;
    QWidget *wayfoldMessageView() const;
    void remakeLayout();
    QList<SKWelcomeMenuButton *> buttons() const;
    SKWelcomeInputs currentInputs() const;
    void buttonAction(SKWelcomeMenuButton *sender);
    // The restart confirmation (tests answer it): true to restart.
    void setConfirm(std::function<bool(const QString &message)> confirm) { confirm_ = std::move(confirm); }

    static QImage imageNamed(const QString &name);

  private:
    std::unique_ptr<Ui::Welcome> ui_;
    Sources sources_;
    QList<QPointer<SKWelcomeMenuButton>> buttons_;
    bool initialized_ = false;
    QTimer elapsedTimer_;
    double startTime_ = 0;
    std::function<bool(const QString &)> confirm_;
    QPointer<QWidget> wfPanel_;
};

// The welcome table's inputs from the shared drive list, workspace and
// delegate.
SKWelcomeInputs sk_welcome_inputs_from_application(const QRectF &contentBounds);
