// Special windows: one whose size can be frozen and whose delegate sees
// modifier changes and key equivalents first; a frameless translucent
// panel; and one window per screen covering the desktop in a colour or a
// picture, below every other window (the recovery environment's backdrop).
#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

class QKeyEvent;
class QScreen;
class VXWindow;

class VXWindowDelegate {
  public:
    virtual ~VXWindowDelegate() = default;
    // False: not implemented, the event goes on as usual.
    virtual bool implementsFlagsChanged() const { return false; }
    virtual void windowFlagsChanged(VXWindow *, QKeyEvent *) {}
    // nullopt: not implemented.
    virtual std::optional<bool> windowPerformKeyEquivalent(VXWindow *, QKeyEvent *) {
        return std::nullopt;
    }
};

class VXWindow : public QWidget {
    Q_OBJECT
  public:
    explicit VXWindow(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::Window);
    ~VXWindow() override;
    void setWindowDelegate(VXWindowDelegate *d) { delegate_ = d; }
    // Freezes the size; a nested freeze keeps the limits saved first.
    void preventResizing();
    // Restores the limits saved by the first freeze; nothing when not frozen.
    void allowResizing();
    bool isFrozen() const { return saved_; }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    VXWindowDelegate *delegate_ = nullptr;
    bool saved_ = false;
    QSize min_, max_;
    // The key a shortcut override already asked the delegate about.
    std::optional<std::pair<int, bool>> asked_;
};

class VXBorderlessWindow : public QWidget {
    Q_OBJECT
  public:
    explicit VXBorderlessWindow(QWidget *parent = nullptr);
    explicit VXBorderlessWindow(const QRect &content, QWidget *parent = nullptr);
};

class VXDesktopPictureColorView : public QWidget {
    Q_OBJECT
  public:
    explicit VXDesktopPictureColorView(QWidget *parent = nullptr) : QWidget(parent) {}
    void setColor(const std::optional<QColor> &c) {
        color_ = c;
        update();
    }
    std::optional<QColor> color() const { return color_; }

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    std::optional<QColor> color_;
};

class VXDesktopPictureWindow : public QObject {
    Q_OBJECT
  public:
    // The levels its windows take; every one stays below normal windows.
    enum Level { DesktopLevel = -2, BelowNormalLevel = -1 };
    static VXDesktopPictureWindow *sharedDesktop();
    // Made with level on the first call; later calls keep it.
    static VXDesktopPictureWindow *sharedDesktopWithWindowLevel(int level);

    explicit VXDesktopPictureWindow(int level, QObject *parent = nullptr);
    ~VXDesktopPictureWindow() override;
    int level() const { return level_; }
    // nullopt: keep each window's picture, fit the windows to their screens.
    void setImage(const std::optional<QImage> &image);
    void setColor(const QColor &color);
    QWidget *windowForScreen(QScreen *screen) const;
    QWidget *makeWindowForScreen(QScreen *screen);

  private:
    void screensChanged();
    QWidget *cover(QScreen *screen, bool colour);
    int level_;
    QHash<QString, QPointer<QWidget>> windows_;
};
