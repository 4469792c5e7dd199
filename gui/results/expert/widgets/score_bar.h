// A fraction drawn as a filled frame: the rectangle inset by 3.6 points is
// framed in blue and its left part, the fraction of its width, filled.
#pragma once

#include <QWidget>

class ScoreBar : public QWidget {
    Q_OBJECT
  public:
    explicit ScoreBar(QWidget *parent = nullptr) : QWidget(parent) {}
    void set_value(float fraction);
    float fraction() const { return fraction_; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    float fraction_ = 0;
};
