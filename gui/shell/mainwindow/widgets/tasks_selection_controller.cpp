/*
 * Joins the painted task strip to a description text and passes the user's choice on to the page's
 * delegate. The view calls back with a task index; it is turned into a scan type here, offered to
 * the delegate for a veto and, once the selection has changed, used to pick the text. The
 * descriptions are read from the bundle's HTML files once, at construction, and looked up by
 * resource name from then on.
 */
#include "gui/shell/mainwindow/widgets/tasks_selection_controller.h"

#include "VXCommon/foundation/vx_bundle.h"
#include "gui/shell/mainwindow/scan_types.h"

#include <QEvent>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QTextEdit>

SKTasksSelectionController::SKTasksSelectionController(QObject *parent)
    : SKBaseViewController(parent) {
    tasksView_ = new SKTasksSelectionView(this);
    tasksView_->resize(100, 100);
    setContentView(tasksView_);
    setTitle(QStringLiteral("Task"));
    for (const char *name :
         {"taskQuickScan", "taskDeepScan", "taskDeletedFilesScan", "taskClone", "taskNone"})
        descriptions_.insert(name, htmlNamed(name));
    text_ = new QTextEdit(tasksView_);
    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::NoTextInteraction);
    text_->setFrameShape(QFrame::NoFrame);
    text_->viewport()->setAutoFillBackground(false);
    text_->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; color: rgb(120, 135, 160); }"));
    // The etched look: a white copy one point below.
    auto *shadow = new QGraphicsDropShadowEffect(text_);
    shadow->setOffset(0, 1);
    shadow->setBlurRadius(0);
    shadow->setColor(Qt::white);
    text_->setGraphicsEffect(shadow);
    text_->setGeometry(tasksView_->rect());
    // Installed only now because a resize runs layout(), which places text_; the earlier resize of
    // the view came before text_ was made.
    tasksView_->installEventFilter(this);
    updateDescription();
}

SKTasksSelectionController::~SKTasksSelectionController() = default;

QString SKTasksSelectionController::htmlNamed(const QString &name) {
    QFile f(VXBundle::mainBundle().resourcesPath() + "/tasks/" + name + ".html");
    // A missing file gives an empty description, so the page shows a blank text and no error.
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.read(1 << 20));
}

uint64_t SKTasksSelectionController::selectedScanType() const {
    return SKScanTypes::scanTypeForTaskIndex(tasksView_->selection());
}

void SKTasksSelectionController::setEnabled(bool enabled) {
    tasksView_->setEnabled(enabled);
    tasksView_->update();
}

void SKTasksSelectionController::setBottomView(QWidget *view) {
    // The same view again only gets a new layout. An old one is unparented, so that the task view
    // no longer deletes it and its owner can go on using it.
    if (view != bottomView_) {
        if (bottomView_) {
            bottomView_->hide();
            bottomView_->setParent(nullptr);
        }
        bottomView_ = view;
        if (view) {
            view->setParent(tasksView_);
            // Needed because setParent() hides a widget.
            view->show();
        }
    }
    layout();
}

void SKTasksSelectionController::layout() {
    QRect r = tasksView_->descriptionRect().adjusted(10, 10, -10, -10);
    // The accessory keeps its width at the right edge and the text gives way. In a view 600 wide
    // the area runs from 10 to 589; a panel 200 wide starts at 589 + 1 - 200 = 390, and the text
    // keeps 580 - 210 = 370, ending 10 short of it. If the owner deletes the panel, the QPointer
    // turns null and the next layout returns the full width.
    if (bottomView_) {
        const int bw = bottomView_->width();
        bottomView_->setGeometry(r.right() + 1 - bw, r.y(), bw, r.height());
        r.setWidth(r.width() - (bw + 10));
    }
    text_->setGeometry(r);
}

void SKTasksSelectionController::updateDescription() {
    shown_ = SKScanTypes::descriptionResourceForScanType(selectedScanType());
    text_->setHtml(descriptions_.value(shown_));
}

bool SKTasksSelectionController::delegateSelectionShouldChangeTo(int64_t index,
                                                                 unsigned clickCount) {
    // Without a delegate each change is allowed.
    if (!delegate_) return true;
    return delegate_->taskSelectionShouldChangeTo(this, SKScanTypes::scanTypeForTaskIndex(index),
                                                  clickCount);
}

void SKTasksSelectionController::delegateSelectionDidChange(unsigned clickCount) {
    // The page is brought up to date before the delegate hears of it, so a delegate that reads
    // shownDescription() or sets a bottom view works on the new state.
    layout();
    updateDescription();
    if (delegate_) delegate_->taskSelectionDidChange(this, clickCount);
}

bool SKTasksSelectionController::eventFilter(QObject *watched, QEvent *event) {
    if (watched == tasksView_ && event->type() == QEvent::Resize) layout();
    return SKBaseViewController::eventFilter(watched, event);
}
