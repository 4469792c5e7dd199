// The status bar's drawn views: a gradient of their background colour
// (darker at the top), their own lines, and a shadow along the top edge.
#pragma once

#include "VXCommon/controls/link_text/vx_url_text.h"

#include <QColor>
#include <QWidget>

#include <QImage>

#include <optional>

// The top shadow: the blurred shadow (blur radius 15, offset one point
// down) of a black band as high as the view standing just above it and
// reaching 3 points past each side; its alpha at (x, y), y down from the
// view's top edge.
double VXTopShadowAlpha(double x, double y, double width, double height);

class VXStatusBarView : public QWidget {
    Q_OBJECT
  public:
    explicit VXStatusBarView(QWidget *parent = nullptr);
    void setBackgroundColor(const QColor &color);
    std::optional<QColor> backgroundColor() const { return background_; }
    void setHideShadow(bool hide) { hide_shadow_ = hide; }

  protected:
    void paintEvent(QPaintEvent *) override;
    // Painted y down inside rect(), after the gradient.
    virtual void drawContent(QPainter &) {}
    std::optional<QColor> background_;
    bool hide_shadow_ = false;

  private:
    QImage shadow_;  // made for the size shadow_for_
    QSize shadow_for_;
};

class VXStatusBarMidView : public VXStatusBarView {
    Q_OBJECT
  public:
    explicit VXStatusBarMidView(QWidget *parent = nullptr);
};

class VXStatusBarSideView : public VXStatusBarView {
    Q_OBJECT
  public:
    explicit VXStatusBarSideView(QWidget *parent = nullptr);
    static QColor line1() { return QColor::fromRgbF(0, 0, 0, 0.4); }
    static QColor line2() { return QColor::fromRgbF(1, 1, 1, 0.6); }
};

class VXStatusBarLeftSideView : public VXStatusBarSideView {
    Q_OBJECT
  public:
    using VXStatusBarSideView::VXStatusBarSideView;

  protected:
    void drawContent(QPainter &p) override;
};

class VXStatusBarRightSideView : public VXStatusBarSideView {
    Q_OBJECT
  public:
    using VXStatusBarSideView::VXStatusBarSideView;

  protected:
    void drawContent(QPainter &p) override;
};

class VXStatusBarBottomView : public VXStatusBarSideView {
    Q_OBJECT
  public:
    explicit VXStatusBarBottomView(QWidget *parent = nullptr);

  protected:
    void drawContent(QPainter &p) override;
};

// The help text: light grey on the bar with a dark shadow, links clickable.
class VXStatusTextField : public URLTextField {
    Q_OBJECT
  public:
    explicit VXStatusTextField(QWidget *parent = nullptr);
    static QFont defaultFont();
};
