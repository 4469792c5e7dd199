// A preferences window with a toolbar of panes: each pane is a controller
// with a view, shown when its toolbar item is chosen, the window sized to
// it with its top edge kept; the window's place is kept in the settings
// under "VXPrefWindow-<toolbar identifier>".
#pragma once

#include <QAction>
#include <QActionGroup>
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QSizeF>
#include <QString>
#include <QToolBar>

#include <memory>
#include <optional>

// One pane. Subclasses give their view (from a .ui of their own) and
// answer the members below.
class VXPreferencesItemViewController : public QObject {
    Q_OBJECT
  public:
    explicit VXPreferencesItemViewController(QObject *parent = nullptr) : QObject(parent) {}
    ~VXPreferencesItemViewController() override;

    QWidget *view() const { return view_; }
    // The pane owns its view.
    void setView(QWidget *view);
    virtual QString label() const { return QString(); }
    virtual QIcon icon() const { return QIcon(); }
    // Unique per pane: "<address>".
    virtual QString identifier() const;
    virtual bool canResizeWindow() const { return false; }
    virtual bool validateToolbarItem() const { return true; }
    virtual void willSelect() {}
    virtual void windowWillClose() {}
    // The pane's minimum content size once it has been shown resizable.
    QSizeF viewOriginalSize() const { return original_size_; }
    void setViewOriginalSize(QSizeF size) { original_size_ = size; }

  private:
    QPointer<QWidget> view_;
    QSizeF original_size_{0, 0};
};

// A toolbar item that carries its pane.
class VXObjToolbarItem : public QAction {
    Q_OBJECT
  public:
    VXObjToolbarItem(const QString &identifier, QObject *parent)
        : QAction(parent), identifier_(identifier) {}
    QString itemIdentifier() const { return identifier_; }
    VXPreferencesItemViewController *representedObject() const { return represented_; }
    void setRepresentedObject(VXPreferencesItemViewController *o) { represented_ = o; }

  private:
    QString identifier_;
    QPointer<VXPreferencesItemViewController> represented_;
};

class VXPreferencesWindowController : public QObject {
    Q_OBJECT
  public:
    enum Option : unsigned { Resizable = 1 };
    // settings: where the position is kept (none: the application's).
    explicit VXPreferencesWindowController(const QString &toolbarIdentifier, unsigned options = 0,
                                           QSettings *settings = nullptr,
                                           QObject *parent = nullptr);
    ~VXPreferencesWindowController() override;

    void addController(VXPreferencesItemViewController *pane);
    void removeController(VXPreferencesItemViewController *pane);
    void selectController(VXPreferencesItemViewController *pane);
    QList<VXPreferencesItemViewController *> controllers() const;
    void itemAction(VXObjToolbarItem *item);
    void showWindow();
    // The narrowest content that fits every toolbar label (label font, 14).
    double minimumViewWidth() const;
    // Enables each item as its pane says.
    void validateToolbarItems();

    QString windowPositionKey() const;
    void saveWindowPosition();
    void restoreWindowPosition();

    QMainWindow *window() const { return window_.get(); }
    QToolBar *toolbar() const { return toolbar_; }
    QWidget *container() const { return container_; }
    VXPreferencesItemViewController *selectedController() const;
    // The content's size and its minimum while a resizable pane shows.
    QSize contentSize() const;
    std::optional<QSizeF> minimumContentSize() const { return min_content_; }
    bool isResizable() const { return resizable_now_; }
    QList<VXObjToolbarItem *> toolbarItems() const { return items_; }

  protected:
    bool eventFilter(QObject *o, QEvent *ev) override;

  private:
    VXObjToolbarItem *itemFor(const VXPreferencesItemViewController *pane) const;
    QSettings &settings();
    int toolbarExtent() const;

    QString toolbar_identifier_;
    unsigned options_;
    QSettings *settings_;
    std::unique_ptr<QSettings> own_settings_;
    std::unique_ptr<QMainWindow> window_;
    QPointer<QToolBar> toolbar_;
    QPointer<QActionGroup> group_;
    QPointer<QWidget> content_, container_;
    QPointer<QWidget> shown_view_;
    QList<VXObjToolbarItem *> items_;
    QStringList identifiers_;
    bool set_window_frame_ = false;
    bool resizable_now_ = false;
    std::optional<QSizeF> min_content_;
};
