// The task page: the task strip, the description of the chosen task below
// it and an optional accessory beside the text (the storage location
// panel). Its delegate, the main window, may veto a change.
#pragma once

#include "gui/shell/mainwindow/widgets/tasks_selection_view.h"
#include "gui/core/base/widgets/base_view_controller.h"

#include <QHash>
#include <QPointer>
#include <QString>

class QTextEdit;

class SKTasksSelectionController;

class SKTasksListDelegate {
  public:
    virtual ~SKTasksListDelegate() = default;
    virtual bool taskSelectionShouldChangeTo(SKTasksSelectionController *page, uint64_t scanType,
                                             unsigned clickCount) = 0;
    virtual void taskSelectionDidChange(SKTasksSelectionController *page,
                                        unsigned clickCount) = 0;
};

class SKTasksSelectionController : public SKBaseViewController,
                                   public SKTasksSelectionViewDelegate {
    Q_OBJECT
  public:
    explicit SKTasksSelectionController(QObject *parent = nullptr);
    ~SKTasksSelectionController() override;

    void setDelegate(SKTasksListDelegate *delegate) { delegate_ = delegate; }
    uint64_t selectedScanType() const;
    void clearSelection() { tasksView_->clearSelection(); }
    void setEnabled(bool enabled);

    // Shown beside the text; its owner keeps it (nullptr removes it).
    void setBottomView(QWidget *view);
    QWidget *bottomView() const { return bottomView_; }
    void layout();

    SKTasksSelectionView *tasksView() const { return tasksView_; }
    QTextEdit *descriptionView() const { return text_; }
    // The resource whose text is shown ("taskNone" without a selection).
    QString shownDescription() const { return shown_; }

    bool delegateSelectionShouldChangeTo(int64_t index, unsigned clickCount) override;
    void delegateSelectionDidChange(unsigned clickCount) override;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void updateDescription();
    static QString htmlNamed(const QString &name);

    SKTasksSelectionView *tasksView_;
    QTextEdit *text_;
    QHash<QString, QString> descriptions_;
    QString shown_;
    SKTasksListDelegate *delegate_ = nullptr;
    QPointer<QWidget> bottomView_;
};
