/*
 * Runs the support information window from input to the end of a submission. send() locks the
 * controls and copies the fields into the support log, whose handler then reports progress:
 * success closes the window after a pause, failure unlocks it for another try.
 */
#include "gui/shell/support_windows/vx_support_info.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/support/vx_support_log.h"
#include "VXCommon/support/vx_support_utils.h"
#include "VXCommon/support_windows/vx_window_source.h"
#include "ui_VXSupportInfo.h"

#include <QMessageBox>
#include <QTimer>

VXSupportInfo::VXSupportInfo(QObject *parent)
    : QObject(parent),
      ui_(std::make_unique<Ui::VXSupportInfo>()),
      window_(new QWidget(nullptr, Qt::Window)),
      supportLog_(new VXSupportLog(this)) {
    ui_->setupUi(window_);
    supportLog_->setWindowSource(vxWidgetWindowSource());
    QString title = ui_->includeScreenshot->text();
    // The checkbox text comes from the form; a "%@" in it is replaced by the process name.
    ui_->includeScreenshot->setText(title.replace("%@", VXSupportUtils::processName()));
    const QString email = VXSupportUtils::userEmail();
    if (!email.isEmpty()) ui_->textField->setText(email);
    ui_->progressBar->setRange(0, 1);
    ui_->progressBar->setValue(0);
    connect(ui_->cancelButton, &QPushButton::clicked, this, [this] { buttonAction(CancelTag); });
    connect(ui_->sendButton, &QPushButton::clicked, this, [this] { buttonAction(SendTag); });
}

VXSupportInfo::~VXSupportInfo() {
    delete window_.data();
}

void VXSupportInfo::enableUI(bool enable) {
    ui_->cancelButton->setEnabled(enable);
    ui_->sendButton->setEnabled(enable);
    ui_->includeScreenshot->setEnabled(enable);
    ui_->textField->setReadOnly(!enable);
}

void VXSupportInfo::showWindow() {
    enableUI(true);
    ui_->statusField->setText("");
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// Any tag other than CancelTag sends.
void VXSupportInfo::buttonAction(int tag) {
    if (tag == CancelTag)
        window_->close();
    else
        send();
}

void VXSupportInfo::send() {
    enableUI(false);
    // An empty range, 0 to 0, makes the bar show endless activity; the range 0 to 1 set on either
    // ending stops it.
    ui_->progressBar->setRange(0, 0);
    supportLog_->userEmail = ui_->textField->text();
    supportLog_->includeAppScreenshots = ui_->includeScreenshot->isChecked();
    // Keeps this window itself out of the screenshots.
    supportLog_->windowsToExcludeFromScreenshots = {window_.data()};
    const QPointer<VXSupportInfo> self(this);
    supportLog_->submitWithHandler([self](const QString &text, unsigned state) {
        // The answer can come after this object or its window was destroyed, so both are checked
        // before the form is touched.
        if (!self || !self->window_) return;
        Ui::VXSupportInfo *ui = self->ui_.get();
        ui->statusField->setText(text.isNull() ? QString("") : text);
        if (state == VXSupportLogSent) {
            ui->progressBar->setRange(0, 1);
            ui->statusField->setText(VXLocalizedString("Thank you!"));
            // The controls stay locked during these 1.5 seconds, so the same report cannot be sent
            // twice; the next showWindow() unlocks them.
            QTimer::singleShot(1500, self.data(), [self] {
                if (self && self->window_) self->window_->close();
            });
        } else if (state == VXSupportLogFailed) {
            ui->progressBar->setRange(0, 1);
            self->enableUI(true);
            ui->statusField->setText("");
            auto *alert = new QMessageBox(QMessageBox::Warning, QString(),
                                          VXLocalizedString("An error occurred while sending."),
                                          QMessageBox::Ok, self->window_);
            alert->setInformativeText(VXLocalizedString("Please try again."));
            alert->setWindowModality(Qt::WindowModal);
            alert->setAttribute(Qt::WA_DeleteOnClose);
            // open() returns at once, so the log's handler is not held up until the user answers;
            // the box deletes itself when closed.
            alert->open();
        }
    });
}
