// The HUD alert's own views: the dark panel hanging from the top of the
// sheet (rounded at the bottom, shadowed, a 2-point white border) and the
// light text fields on it.
#pragma once

#include <QImage>
#include <QLabel>
#include <QWidget>

class VXHUDAlertInternalView : public QWidget {
    Q_OBJECT
  public:
    explicit VXHUDAlertInternalView(QWidget *parent = nullptr);
    // y up: inset d at the sides, d + 4 at the bottom, the top 2 points above.
    QRectF insetBoundsBy(double d) const;
    QRectF insettedBounds() const { return insetBoundsBy(7); }

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    QImage shadow_;  // kept for the size it was made for
};

class VXHUDAlertTextField : public QLabel {
    Q_OBJECT
  public:
    explicit VXHUDAlertTextField(QWidget *parent = nullptr);
    static QColor textColor() { return QColor::fromRgbF(227 / 255.0, 227 / 255.0, 227 / 255.0); }
};

// A copy of image over the theme's warning icon: the icon at 128 x 128, the
// image at 64 x 64 in its bottom-right quarter.
QImage VXBadgeInAlertCautionIcon(const QImage &image);
// The theme's warning icon at the given size.
QImage VXWarningIcon(int size);
