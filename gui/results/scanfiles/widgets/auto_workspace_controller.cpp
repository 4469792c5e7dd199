/*
 * Fills the status box from one location record. update() fetches the record, lets status_ judge
 * it and copies the resulting texts, colour, icon and mark into the widgets; it runs once at
 * construction and again whenever the workspace's location changes. The button is placed by hand,
 * so an event filter on the box moves it after each resize.
 */
#include "gui/results/scanfiles/widgets/auto_workspace_controller.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "ui_AutoWorkspace.h"

#include <QEvent>
#include <QIcon>
#include <QLabel>

SKAutoWorkspaceViewController::SKAutoWorkspaceViewController(RecordSource record, QObject *parent)
    : QObject(parent), ui_(std::make_unique<Ui::AutoWorkspace>()), record_(std::move(record)) {
    auto *box = new SKAutoWorkspaceView;
    view_.reset(box);
    ui_->setupUi(box);
    // Set before update() runs below, which calls record_ unconditionally. A missing workspace or
    // an empty mount path both count as having no record.
    if (!record_)
        record_ = []() -> std::optional<WorkspaceLocation> {
            SKWorkspace *ws = SKWorkspace::workspace();
            if (!ws) return std::nullopt;
            const WorkspaceLocation l = ws->workspaceLocationWithPath(ws->location(), true);
            if (l.mountPath.isEmpty()) return std::nullopt;
            return l;
        };
    connect(&status_, &AutoWorkspaceStatus::validationChanged, this,
            &SKAutoWorkspaceViewController::SKAutoWorkspaceValidationChangedNotification);
    if (SKWorkspace *ws = SKWorkspace::workspace())
        connect(ws, &SKWorkspace::locationDidChange, this, &SKAutoWorkspaceViewController::update);

    change_ = new SKAutoWorkspaceChooseButton(VXLocalizedString("Change…"), box);
    // No layout manages the button, so it gets its size here, before update() uses that size to
    // place it.
    change_->resize(change_->sizeHint());
    connect(change_, &QPushButton::clicked, this, &SKAutoWorkspaceViewController::chooseRequested);
    box->installEventFilter(this);
    update();
}

// Defined here because destroying the unique_ptr needs the complete Ui::AutoWorkspace, which the
// header only declares.
SKAutoWorkspaceViewController::~SKAutoWorkspaceViewController() = default;

void SKAutoWorkspaceViewController::update() {
    const std::optional<WorkspaceLocation> l = record_();
    status_.update(l);
    ui_->nameTextField->setText(status_.name());
    ui_->freeSpaceTextField->setText(status_.freeSpaceText());
    ui_->freeSpaceTextField->setStyleSheet(status_.textIsWarning() ? "color: red;" : "color: grey;");
    QImage icon = l ? l->icon : QImage();
    // Covers both a missing record and a record without an icon.
    if (icon.isNull()) icon = QIcon::fromTheme("drive-harddisk").pixmap(32, 32).toImage();
    ui_->imageView->setPixmap(QPixmap::fromImage(icon));
    ui_->stateView->setValid(status_.currentWorkspaceIsValid());
    // Centred, 12 points above the bottom of the box inset by 2.
    const QRect inner = view_->rect().adjusted(2, 2, -2, -2);
    // For a box of 300 by 100 and a button of 80 by 20, inner ends at x 297 and y 97 with its
    // centre at x 149, so the button goes to (109, 65).
    change_->move(inner.center().x() - change_->width() / 2, inner.bottom() - 12 - change_->height());
}

bool SKAutoWorkspaceViewController::eventFilter(QObject *o, QEvent *e) {
    if (o == view_.get() && e->type() == QEvent::Resize) {
        const QRect inner = view_->rect().adjusted(2, 2, -2, -2);
        change_->move(inner.center().x() - change_->width() / 2, inner.bottom() - 12 - change_->height());
    }
    // Passing the event on lets the box handle its own resize as usual.
    return QObject::eventFilter(o, e);
}
