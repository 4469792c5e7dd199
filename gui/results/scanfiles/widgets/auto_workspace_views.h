// The drawn parts of the storage-location status box: the framed box with
// its title tab, the check or cross, and the "Change…" button's look.
#pragma once

#include <QPushButton>
#include <QWidget>

class SKAutoWorkspaceView : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
    static QColor frameColor() { return QColor(120, 135, 160); }

  protected:
    void paintEvent(QPaintEvent *) override;
};

class SKAutoWorkspaceStatusView : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
    void setValid(bool valid);
    bool isValid() const { return valid_; }

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    bool valid_ = false;
};

class SKAutoWorkspaceChooseButton : public QPushButton {
    Q_OBJECT
  public:
    using QPushButton::QPushButton;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *) override;
};
