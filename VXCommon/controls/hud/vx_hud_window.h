// The HUD window: a frameless, translucent, dark floating panel that draws
// its own 19-point title bar with a round close button and a centred white
// title, moves by its title bar and resizes from the grip at its bottom
// right. Its frame is kept under its autosave name in the controls'
// settings store (vx_settings_hook.h).
#pragma once

#include "VXCommon/controls/hud/vx_hud_cells.h"
#include "VXCommon/controls/hud/vx_hud_geometry.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

class VXHUDWindow;

class VXStopButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit VXStopButton(QWidget *parent = nullptr);
    VXStopButtonCell &cell() { return cell_; }
    QSize sizeHint() const override { return QSize(13, 13); }

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    VXStopButtonCell cell_;
};

// Draws the window's chrome and tracks the mouse; the caller's content
// lies below the title bar.
class VXHUDContentView : public QWidget {
    Q_OBJECT
  public:
    explicit VXHUDContentView(VXHUDWindow *window);
    QRectF titleBarRect() const { return VXHUDGeometry::titleBarRect(QRectF(rect())); }
    QRectF frameForHUDContentView() const {
        return VXHUDGeometry::frameForHUDContentView(QRectF(rect()));
    }
    QRectF resizeScrubRect() const { return VXHUDGeometry::resizeScrubRect(QRectF(rect())); }
    VXStopButton *closeButton() const { return close_button_; }
    QLabel *titleField() const { return title_field_; }
    void setHUDContent(QWidget *content);
    QWidget *hudContent() const { return content_; }
    void titleChanged(const QString &title);

    // The chrome for bounds: background, title bar in the key or non-key
    // look, and the grip when resizable.
    static void drawChrome(QPainter &painter, const QRectF &bounds, bool key, bool resizable);

  protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

  private:
    void layoutChildren();
    void track(QPointF globalPos);
    VXHUDWindow *window_;
    VXStopButton *close_button_ = nullptr;
    QLabel *title_field_ = nullptr;
    QPointer<QWidget> content_;
    VXHUDGeometry::Tracking tracking_ = VXHUDGeometry::Tracking::None;
    QPointF s0_;
    QRect f0_;
};

class VXHUDWindow : public QWidget {
    Q_OBJECT
  public:
    explicit VXHUDWindow(QWidget *parent = nullptr, bool resizable = true);
    static QRect frameRectForContentRect(const QRect &content) {
        return content.adjusted(0, 0, 0, int(VXHUDGeometry::kTitleBarHeight));
    }
    VXHUDContentView *contentView() const { return content_view_; }
    // The designer's content, placed below the title bar.
    void setHUDContentView(QWidget *content) { content_view_->setHUDContent(content); }
    void setTitle(const QString &title) { setWindowTitle(title); }
    void setResizable(bool on);
    bool isResizable() const { return resizable_; }
    // Frames below the minimum size are ignored; applied ones are autosaved.
    void setFrame(const QRect &frame);
    // Restores the frame saved under name, when there is one.
    void setFrameAutosaveName(const QString &name);
    QString frameAutosaveName() const { return autosave_name_; }
    void setHidesOnDeactivate(bool on) { hides_on_deactivate_ = on; }
    // The settings key of an autosave name.
    static QString frameKey(const QString &name) { return "VXHUDWindowFrame " + name; }

    // Try the window system's move and resize first (false: it offers none).
    virtual bool startSystemMove();
    virtual bool startSystemResize();

  protected:
    void changeEvent(QEvent *) override;
    void moveEvent(QMoveEvent *) override;
    void resizeEvent(QResizeEvent *) override;

  private:
    void saveFrame();
    VXHUDContentView *content_view_;
    bool resizable_;
    bool hides_on_deactivate_ = true;
    bool hidden_by_deactivation_ = false;
    QString autosave_name_;
};

// A one-point white rule along the bottom edge.
class VXHUDLine : public QWidget {
    Q_OBJECT
  public:
    explicit VXHUDLine(QWidget *parent = nullptr);

  protected:
    void paintEvent(QPaintEvent *) override;
};

// A scroll area with a one-point light-grey border inside its bounds.
class VXHUDScrollView : public QScrollArea {
    Q_OBJECT
  public:
    explicit VXHUDScrollView(QWidget *parent = nullptr);
    static QColor backgroundColor() { return QColor::fromRgbF(0.6, 0.6, 0.6, 1.0); }

  protected:
    bool event(QEvent *) override;
};
