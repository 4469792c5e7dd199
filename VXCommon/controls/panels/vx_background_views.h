// The drawn panels behind the application's content: a rounded panel with
// fill, gradient, border and a faint watermark; the same with a bold title
// at its top right; and with a title banner at its top left. Their fields
// are properties, so .ui files can set them.
#pragma once

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPainterPath>
#include <QWidget>

#include <optional>

class VXBackgroundView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(QColor gradientStart READ gradientStart WRITE setGradientStart)
    Q_PROPERTY(QColor gradientEnd READ gradientEnd WRITE setGradientEnd)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius)
    Q_PROPERTY(double inset READ inset WRITE setInset)
    Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth)
    Q_PROPERTY(bool drawsLogo READ drawsLogo WRITE setDrawsLogo)
  public:
    explicit VXBackgroundView(QWidget *parent = nullptr);

    // An invalid colour is none.
    QColor backgroundColor() const { return background_; }
    void setBackgroundColor(const QColor &c);
    QColor gradientStart() const { return gradient_start_; }
    void setGradientStart(const QColor &c);
    QColor gradientEnd() const { return gradient_end_; }
    void setGradientEnd(const QColor &c);
    QColor borderColor() const { return border_; }
    void setBorderColor(const QColor &c);
    double cornerRadius() const { return corner_radius_; }
    void setCornerRadius(double r);
    double inset() const { return inset_; }
    void setInset(double inset);
    double borderWidth() const { return border_width_; }
    void setBorderWidth(double w);
    bool drawsLogo() const { return !logo_.isNull(); }
    // The application's icon at 512, drawn at a tenth over the top right.
    void setDrawsLogo(bool draws);
    // The bounds inset by inset on both axes (y up).
    QRectF insettedBounds() const;

  protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override { layoutSubviews(); }
    virtual void layoutSubviews() { update(); }

  private:
    QColor background_, gradient_start_, gradient_end_, border_;
    double corner_radius_ = 0, inset_ = 0, border_width_ = 1;
    QImage logo_;
};

class VXTitledBackgroundView : public VXBackgroundView {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle)
  public:
    explicit VXTitledBackgroundView(QWidget *parent = nullptr);
    QString title() const { return title_field_->text(); }
    void setTitle(const QString &title);
    void setTextColor(const QColor &color);
    QLabel *titleField() const { return title_field_; }
    // The title's frame (y up) for bounds inset by inset.
    static QRectF titleFrame(const QRectF &insetted, double titleHeight);

  protected:
    void layoutSubviews() override;

  private:
    QLabel *title_field_;
};

// The heading banner: a band shaded below that fades out over its right-most
// 130 points, with an optional 32-point image and a title.
class VXTitledArrowView : public QWidget {
    Q_OBJECT
  public:
    explicit VXTitledArrowView(QWidget *parent = nullptr);
    void setTitle(const QString &title);
    void setTextColor(const QColor &color);
    void setImage(const QImage &image);
    QLabel *titleField() const { return title_field_; }
    QLabel *imageView() const { return image_view_; }
    QSizeF sizeForTitle() const;
    static QSizeF sizeForTitle(double titleWidth, std::optional<double> imageWidth);
    // The top 50 points (y up).
    QRectF shapeFrame() const;
    static constexpr double kFade = 130;

  protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override { layoutSubviews(); }
    void layoutSubviews();

  private:
    QLabel *title_field_;
    QLabel *image_view_ = nullptr;
};

class VXTitledArrowBackgroundView : public VXTitledBackgroundView {
    Q_OBJECT
    Q_PROPERTY(QString arrowTitle READ arrowTitle WRITE setArrowTitle)
  public:
    explicit VXTitledArrowBackgroundView(QWidget *parent = nullptr);
    QString arrowTitle() const { return arrow_->titleField()->text(); }
    void setArrowTitle(const QString &title);
    void setImage(const QImage &image);
    void setArrowTextColor(const QColor &color);
    VXTitledArrowView *arrowView() const { return arrow_; }

  protected:
    void layoutSubviews() override;

  private:
    VXTitledArrowView *arrow_;
};
