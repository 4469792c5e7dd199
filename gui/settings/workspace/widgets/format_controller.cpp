/*
 * Puts a dialog over a FormatModel, which holds the text, the volumes and the erase itself. An
 * instance comes up either as a sheet for a medium or as a blocking window for a path, and both
 * entry points drop it when the model finds its target unusable. The Erase button opens a
 * confirmation, whose answer reaches alertDidEnd(); that locks the controls and starts the model
 * with this object as delegate. format_complete() then closes the window or unlocks it beside an
 * error box.
 */
#include "gui/settings/workspace/widgets/format_controller.h"

#include "ui_FormatDrive.h"

#include "VXCommon/controls/hud_alert/vx_hud_alert_views.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/extensions/sk_extensions.h"

#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>

FormatController *FormatController::beginSheetForWindow(QWidget *window, const MediaPtr &media) {
    auto *c = new FormatController(media, QString(), window);
    if (!c->isUsable()) {
        VXLog("Failed to load FormatController");
        QApplication::beep();
        delete c;
        return nullptr;
    }
    // The sheet outlives this call, so closing it is what frees it. A caller that keeps the
    // returned pointer needs a QPointer or must drop it on close.
    c->setAttribute(Qt::WA_DeleteOnClose);
    c->setWindowModality(Qt::WindowModal);
    c->open();
    return c;
}

void FormatController::runModalForPath(const QString &path, QWidget *parent) {
    // Lives on the stack until exec() returns, so it must not get WA_DeleteOnClose as the sheet
    // does.
    FormatController c(nullptr, path, parent);
    if (!c.isUsable()) {
        VXLog("Failed to load FormatController");
        QApplication::beep();
        return;
    }
    c.setWindowModality(Qt::ApplicationModal);
    c.exec();
}

FormatController::FormatController(const MediaPtr &media, const QString &path, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::FormatDrive>()),
      model_(std::make_unique<FormatModel>(media, path)) {
    ui_->setupUi(this);
    QImage icon = QApplication::windowIcon().pixmap(64, 64).toImage();
    if (icon.isNull()) icon = QIcon::fromTheme("drive-harddisk").pixmap(64, 64).toImage();
    if (icon.isNull()) {
        // A drawn drive when neither the application nor the theme has one.
        icon = QImage(64, 64, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels, which would show around the drawn shape. The
        // painter must also end before the image is used below, hence its place inside this block.
        icon.fill(Qt::transparent);
        QPainter p(&icon);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0x50, 0x56, 0x5c), 2));
        p.setBrush(QColor(0xc8, 0xcc, 0xd0));
        p.drawRoundedRect(QRectF(6, 18, 52, 30), 5, 5);
        p.setBrush(QColor(0x3a, 0x9a, 0x4a));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(46, 38, 6, 6));
    }
    ui_->imageView->setPixmap(QPixmap::fromImage(VXBadgeInAlertCautionIcon(icon)));
    ui_->messageField->setText(model_->message());
    ui_->eraseDriveButton->setVisible(model_->showsEraseDriveBox());
    ui_->progressBar->setVisible(false);
    ui_->statusField->setVisible(false);
    ui_->volumesTable->setColumnCount(3);
    ui_->volumesTable->setHorizontalHeaderLabels(
        {VXLocalizedString("Volume"), VXLocalizedString("Size"), VXLocalizedString("Format")});
    ui_->volumesTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    ui_->volumesTable->verticalHeader()->hide();
    connect(ui_->eraseDriveButton, &QCheckBox::toggled, this, [this](bool on) { model_->setEraseDrive(on); });
    connect(model_.get(), &FormatModel::volumesChanged, this, &FormatController::updateVolumes);
    connect(ui_->eraseButton, &QPushButton::clicked, this, &FormatController::erase);
    connect(ui_->cancelButton, &QPushButton::clicked, this, &FormatController::cancel);
    // volumesChanged reports only later changes, so the first fill is made by hand.
    updateVolumes();
}

FormatController::~FormatController() = default;

void FormatController::updateVolumes() {
    const MediaArray &v = model_->volumes();
    ui_->volumesTable->setRowCount(int(v.size()));
    for (int i = 0; i < int(v.size()); i++) {
        // The table owns its items and setItem() deletes the one it replaces, so refilling on
        // every change does not pile them up.
        ui_->volumesTable->setItem(i, 0, new QTableWidgetItem(v[i]->displayName()));
        ui_->volumesTable->setItem(i, 1, new QTableWidgetItem(v[i]->size_str()));
        ui_->volumesTable->setItem(i, 2, new QTableWidgetItem(v[i]->fs_type_str()));
    }
}

// Only asks. open() returns at once, and nothing is erased until the box finishes and
// alertDidEnd() gets 1000.
void FormatController::erase() {
    auto *box = new QMessageBox(QMessageBox::Critical, VXLocalizedString("Are you sure you want to erase?"),
                                VXLocalizedString("Are you sure you want to erase?"), QMessageBox::NoButton, this);
    box->setInformativeText(VXLocalizedString("All existing data will be destroyed."));
    QPushButton *eraseButton = box->addButton(VXLocalizedString("Erase"), QMessageBox::DestructiveRole);
    box->addButton(VXLocalizedString("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(eraseButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // Compares the clicked button because finished() carries no dependable code for buttons added
    // by hand. Escape counts as the lone RejectRole button, Cancel, and so gives 1001.
    connect(box, &QMessageBox::finished, this,
            [this, box, eraseButton] { alertDidEnd(box->clickedButton() == eraseButton ? 1000 : 1001); });
    alert_ = box;
    box->open();
}

void FormatController::alertDidEnd(int code) {
    if (code != 1000) return;
    // Locks before erase(), so that a format_complete() arriving from inside that call still has
    // the last word on the controls.
    setErasing(true);
    model_->erase(this);
}

void FormatController::setErasing(bool on) {
    ui_->eraseButton->setEnabled(!on);
    ui_->cancelButton->setEnabled(!on);
    ui_->eraseDriveButton->setEnabled(!on);
    ui_->progressBar->setVisible(on);
    ui_->statusField->setVisible(on);
}

void FormatController::cancel() {
    // Both ways of showing the window make isModal() true, so the modality tells them apart: the
    // blocking window ends its exec() with done(), the sheet closes and is then deleted.
    if (isModal() && windowModality() == Qt::ApplicationModal)
        done(QDialog::Rejected);
    else
        close();
}

void FormatController::format_complete(int32_t result, const QString &message) {
    // The model hears of the end first, on success and failure alike, before the window closes or
    // allows another try.
    model_->finished(result);
    if (result == 0) {
        // Success leaves by the same path as Cancel, so the dialog's result is Rejected either way
        // and cannot tell whether the erase went through.
        cancel();
        return;
    }
    setErasing(false);
    auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(), FormatModel::errorText(result),
                                QMessageBox::Ok, this);
    if (!message.isEmpty()) box->setInformativeText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    alert_ = box;
    box->open();
}
