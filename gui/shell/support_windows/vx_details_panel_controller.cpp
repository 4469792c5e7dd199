/*
 * Shows the engine's counters in a tool window and keeps them fresh with a timer that lives from
 * showWindow() to the window's close event. The event filter ties the two together: it drops the
 * timer on close and stores the window's geometry, which the first showWindow() reads back.
 */
#include "gui/shell/support_windows/vx_details_panel_controller.h"

#include "gui/shell/details/vx_details_model.h"
#include "gui/core/store/sk_user_defaults.h"
#include "ui_VXDetailsPanel.h"

#include <QEvent>
#include <QHeaderView>

VXDetailsPanelController::VXDetailsPanelController(QObject *parent)
    : QObject(parent),
      ui_(std::make_unique<Ui::VXDetailsPanel>()),
      window_(new QWidget(nullptr, Qt::Tool)),
      model_(new VXDetailsModel(this)) {
    ui_->setupUi(window_);
    ui_->tableView->setModel(model_);
    ui_->tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    ui_->tableView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    window_->installEventFilter(this);
}

// The window has no parent widget, so it is deleted here; the model is a child of this object and
// goes with it.
VXDetailsPanelController::~VXDetailsPanelController() {
    updateTimer_.reset();
    delete window_.data();
}

void VXDetailsPanelController::showWindow() {
    updateTimer_ = std::make_unique<QTimer>();
    updateTimer_->setInterval(1000);
    connect(updateTimer_.get(), &QTimer::timeout, this, &VXDetailsPanelController::timer_fired);
    updateTimer_->start();
    // Restored once, before the first show; later shows keep the frame the window already has. A
    // stored value that is not a byte array is ignored.
    if (!frameRestored_) {
        frameRestored_ = true;
        if (SKUserDefaults *d = SKUserDefaults::standardUserDefaults()) {
            const QVariant frame = d->objectForKey(kAutosaveName);
            if (frame.typeId() == QMetaType::QByteArray) window_->restoreGeometry(frame.toByteArray());
        }
    }
    window_->show();
    window_->raise();
    // Has to follow show(), as timer_fired() does nothing for a hidden window.
    timer_fired();
}

void VXDetailsPanelController::timer_fired() {
    if (!window_ || !window_->isVisible()) return;
    model_->refresh();
}

bool VXDetailsPanelController::eventFilter(QObject *watched, QEvent *event) {
    if (watched == window_) {
        const QEvent::Type t = event->type();
        if (t == QEvent::Close) updateTimer_.reset();
        // The frame the user gives the panel is what it opens with next time.
        if ((t == QEvent::Close || t == QEvent::Move || t == QEvent::Resize) && window_->isVisible())
            if (SKUserDefaults *d = SKUserDefaults::standardUserDefaults())
                d->setObject(window_->saveGeometry(), kAutosaveName);
    }
    return QObject::eventFilter(watched, event);
}
