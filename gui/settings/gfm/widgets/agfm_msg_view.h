// The strip behind the Typelore window's message: a light gray fill with a
// darker line along its top edge.
#pragma once

#include <QWidget>

class AGFMMsgView : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent *) override;
};
