// The about window, built in code: the application's icon on a dark
// gradient in a square column on the left, the name, version and rights
// notice in white beside it. The window widens with its text; the icon
// column keeps its width.
#pragma once

#include <QColor>
#include <QGradientStops>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;

class VXAboutBackgroundView : public QWidget {
    Q_OBJECT
  public:
    explicit VXAboutBackgroundView(QWidget *parent = nullptr);
    void setIcon(const QImage &icon) { icon_ = icon; }
    const QImage &icon() const { return icon_; }
    void setBackgroundColor(const QColor &c) { background_ = c; }
    QColor backgroundColor() const { return background_; }
    // Colour stops from start to end; angle in degrees, 0 left to right,
    // -90 top to bottom.
    void setGradient(const QGradientStops &g) { gradient_ = g; }
    const QGradientStops &gradient() const { return gradient_; }
    void setGradientAngle(double a) { angle_ = a; }
    double gradientAngle() const { return angle_; }
    void setSpacing(double s) { spacing_ = s; }
    double spacing() const { return spacing_; }
    // The icon's size centred vertically, spacing from the left edge.
    QRectF imageRect() const;

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    QImage icon_;
    QColor background_;
    QGradientStops gradient_;
    double angle_ = 0, spacing_ = 0;
    bool drawsIcon_ = true;
};

class VXAboutController : public QObject {
    Q_OBJECT
  public:
    static constexpr int kIconSize = 192, kSpacing = 20;

    // The content view comes from makeView; nothing when it makes none.
    static std::unique_ptr<VXAboutController> withView(std::function<QWidget *()> makeView);
    VXAboutController();
    ~VXAboutController() override;

    QWidget *window() const { return window_.get(); }
    QWidget *contentView() const { return content_; }
    QLabel *infoField() const { return info_; }
    bool hasBeenVisible() const { return hasBeenVisible_; }

    void setIcon(const QImage &icon);
    void setGradient(const QGradientStops &g) { setGradient(g, 0); }
    // An angle of 0 keeps the present one.
    void setGradient(const QGradientStops &g, double angle);
    void setBackgroundColor(const QColor &c);
    void setAncillaryInfo(const QString &text);
    void setTextColor(const QColor &c);
    void setShows64Bit(bool shows);
    // The version texts (the bundle's by default).
    void setVersion(const QString &shortVersion, const QString &build);
    void layout();
    // Shown on the next turn of the event loop, from any thread.
    void showWindow();

  private:
    explicit VXAboutController(QWidget *content);
    std::unique_ptr<QWidget> window_;
    QWidget *content_ = nullptr;
    QLabel *info_ = nullptr;
    QColor textColor_ = Qt::white;
    QString ancillary_, shortVersion_, build_;
    bool show64Bit_ = false, hasBeenVisible_ = false;
};

// The application's one about window.
class AboutController {
  public:
    static AboutController &sharedAbout();
    VXAboutController *about() const { return about_.get(); }
    void showWindow();

  private:
    AboutController();
    std::unique_ptr<VXAboutController> about_;
};
