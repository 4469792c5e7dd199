// The table of the browser's search results and of the learned-types
// window: Delete with rows selected goes to its owner's action; other keys,
// the context menu and mouse-downs go to its delegate first.
#pragma once

#include <QTableView>

#include <functional>

class QMenu;
class SKTableView;

// Every operation is optional: the defaults do what a delegate that does
// not answer it would.
class SKTableViewDelegate {
  public:
    virtual ~SKTableViewDelegate();
    // A key other than Delete-with-action; true when handled.
    virtual bool keyPressed(QKeyEvent *event, SKTableView *view);
    // The context menu; null: none.
    virtual QMenu *menuForEvent(QContextMenuEvent *event, SKTableView *view);
    // Told before the table handles a mouse-down.
    virtual void mouseDown(QMouseEvent *event, SKTableView *view);
};

class SKTableView : public QTableView {
    Q_OBJECT

  public:
    explicit SKTableView(QWidget *parent = nullptr);
    // The owner's action for the Delete key; unset: none.
    void setDeleteAction(std::function<void(SKTableView *)> action) {
        delete_action_ = std::move(action);
    }
    bool hasDeleteAction() const { return bool(delete_action_); }
    void setTableDelegate(SKTableViewDelegate *d) { delegate_ = d; }
    SKTableViewDelegate *tableDelegate() const { return delegate_; }
    // The delegate's menu for the event, or null.
    QMenu *menuForEvent(QContextMenuEvent *event);

  protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

  private:
    std::function<void(SKTableView *)> delete_action_;
    SKTableViewDelegate *delegate_ = nullptr;
};
