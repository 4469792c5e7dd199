// The 96-point band along the bottom of the main window: help text or any
// view in the middle and a drawer of buttons at each side. Its changes join
// the layout manager's open block, so a step's view, help and buttons swap
// together. Items and content taken out are only unparented: their owner
// keeps them.
#pragma once

#include "VXCommon/controls/layout/vx_animation_helper.h"
#include "VXCommon/controls/statusbar/vx_status_bar_views.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QToolButton>
#include <QUrl>

#include <optional>
#include <vector>

constexpr double kVXStatusBarHeight = 96;
constexpr double kVXDrawerWidth = 150;
constexpr double kVXDrawerClosed = 25;
constexpr double kVXDrawerOpen = 135;

// One drawer item for the pure layout: its size and kind.
struct VXDrawerItem {
    QSizeF size;
    bool textured = false;  // a textured button
    bool button = false;    // any button
};
// The items' origins (y up) inside a drawer of drawerWidth.
std::vector<QPointF> VXDrawerLayout(const std::vector<VXDrawerItem> &items, bool isLeft,
                                    double drawerWidth = kVXDrawerWidth);

class VXTexturedButton;

class VXStatusBarManager : public QObject {
    Q_OBJECT
  public:
    // Builds the bar along the bottom of the helper's window's content (its
    // central widget for a main window).
    explicit VXStatusBarManager(VXAnimationHelper *helper, QObject *parent = nullptr);
    ~VXStatusBarManager() override;

    using Items = std::optional<QList<QWidget *>>;
    void setStatusContent(QWidget *content, const Items &left, const Items &right,
                          bool layoutDrawer);
    void setHelp(const QString &text, const Items &left, const Items &right, bool layoutDrawer);
    // Plain text; null or empty shows an empty text.
    void setHelp(const QString &text);
    // Rich text whose anchors are the links.
    void setHelpRichText(const QString &html);
    void setHelpButtonHidden(bool hidden);
    QToolButton *helpButton() const { return help_button_; }
    void setAnimationEnabled(bool enabled) { disable_animation_ = !enabled; }
    void animationHelperDidAnimate(VXAnimationHelper *helper);

    VXStatusBarMidView *statusbarView() const { return main_; }
    VXStatusBarSideView *leftDrawer() const { return left_; }
    VXStatusBarSideView *rightDrawer() const { return right_; }
    QWidget *helpView() const { return help_view_; }
    VXStatusTextField *helpTextView() const { return help_text_; }
    QWidget *currentContent() const { return current_; }
    static double statusBarHeight() { return kVXStatusBarHeight; }
    static QFont defaultFont() { return VXStatusTextField::defaultFont(); }
    bool leftOpen() const { return left_open_; }
    bool rightOpen() const { return right_open_; }

    static VXTexturedButton *createStatusBarButtonWithTitle(const QString &title);
    static VXTexturedButton *createStatusBarButtonWithHeight(bool tall);

  Q_SIGNALS:
    void statusBarManagerDidClickLinkURL(VXStatusBarManager *manager, const QUrl &link);

  private:
    void arrange(const QList<QWidget *> &items, bool isLeft);
    void replaceItems(QWidget *drawer, const QList<QWidget *> &items);
    VXAnimationHelper *helper_;
    QPointer<VXStatusBarMidView> main_;
    QPointer<VXStatusBarSideView> left_, right_;
    QPointer<QWidget> help_view_;
    QPointer<VXStatusTextField> help_text_;
    QPointer<QToolButton> help_button_;
    QPointer<QWidget> current_, old_;
    std::optional<QList<QWidget *>> pending_left_, pending_right_;
    bool left_open_ = false, right_open_ = false;
    bool disable_animation_ = false;
};

// Where a window's regions go: the central widget of a main window, else
// the window itself.
QWidget *VXContentView(QWidget *window);
