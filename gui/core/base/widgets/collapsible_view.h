// A top view with a bottom view that can be hidden; collapsed at start.
// Both views are owned: a replaced one is deleted.
#pragma once

#include <QPointer>
#include <QWidget>

class SKCollapsibleView : public QWidget {
    Q_OBJECT
  public:
    explicit SKCollapsibleView(QWidget *parent = nullptr);
    void setTopView(QWidget *view);
    // Its present height is the height it gets when expanded.
    void setBottomView(QWidget *view);
    QWidget *topView() const { return top_; }
    QWidget *bottomView() const { return bottom_; }
    bool isCollapsed() const { return collapsed_; }
    void collapse();
    void expand();

  protected:
    void resizeEvent(QResizeEvent *) override { adjustSubviews(); }

  private:
    void adjustSubviews();
    QPointer<QWidget> top_, bottom_;
    float bottom_height_ = 0;
    bool collapsed_ = true;
};
