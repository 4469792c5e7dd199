// Blurred copies of a window's content for the sheets: the three-pass box
// blur, the Gaussian blur of radius 5 that the sheets use, image views of a
// window's blurred content, and a frameless window that shows that copy over
// its parent and follows the parent's moves.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

class VXAccessibleImageView;

namespace VXBlur {
// Three passes of the 3 x 3 box mean (integer division by the pixels that
// lie inside: 4, 6 or 9). The first pass reads the source; the second and
// third work in place, so neighbours already written take part. RGB888; a
// null image gives a null image.
QImage blur(const QImage &image);
// The window's content (a main window's central widget) drawn into an
// image and box-blurred; null without a window or content.
VXAccessibleImageView *blurImageViewForWindow(QWidget *window);
}  // namespace VXBlur

namespace VXGaussianBlur {
// A Gaussian blur of the given radius (standard deviation), edges clamped,
// in the image's own size.
QImage blurImage(const QImage &image, double radius = 5.0);
// The window's content blurred with radius 5, as an image view of the
// content's size; null (logged) without a window or a capture.
VXAccessibleImageView *blurImageViewForWindow(QWidget *window);
}  // namespace VXGaussianBlur

// The blurred copy of a parent window's content in a frameless window of
// its own, kept at the parent's origin when the parent moves.
class VXBlurWindow : public QWidget {
    Q_OBJECT
  public:
    // Null (logged) when the parent's content gives no image.
    static VXBlurWindow *createForParentWindow(QWidget *parent);
    ~VXBlurWindow() override;
    void reposition();
    QWidget *parentWindow() const { return parent_; }

  protected:
    bool eventFilter(QObject *o, QEvent *ev) override;

  private:
    explicit VXBlurWindow(QWidget *parent, VXAccessibleImageView *view);
    QPointer<QWidget> parent_;
};
