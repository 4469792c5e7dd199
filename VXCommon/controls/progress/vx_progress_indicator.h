// The calls every progress indicator answers: a value between a minimum and
// a maximum, determinate or not, and animation that may be threaded.
#pragma once

#include <QWidget>

class VXProgressIndicator : public QWidget {
    Q_OBJECT
  public:
    explicit VXProgressIndicator(QWidget *parent = nullptr) : QWidget(parent) {}

    double minValue() const { return min_; }
    double maxValue() const { return max_; }
    double doubleValue() const { return value_; }
    void setMinValue(double v) { min_ = v, update(); }
    void setMaxValue(double v) { max_ = v, update(); }
    virtual void setDoubleValue(double v) { value_ = v, update(); }
    virtual bool isIndeterminate() const { return indeterminate_; }
    virtual void setIndeterminate(bool on) { indeterminate_ = on, update(); }
    bool usesThreadedAnimation() const { return threaded_; }
    void setUsesThreadedAnimation(bool on) { threaded_ = on; }
    virtual void startAnimation() {}
    virtual void stopAnimation() {}

  private:
    double min_ = 0, max_ = 100, value_ = 0;
    bool indeterminate_ = true, threaded_ = false;
};
