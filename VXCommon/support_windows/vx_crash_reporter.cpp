/*
 * Offers newly found crash reports in a window and sends them through a VXSupportLog that it owns.
 * showWindowIfNewCrashReportsExists searches in the background on its first call, then calls
 * itself again on the main thread to show the result. The buttons lead to sending or closing, and
 * the support log's states drive the progress bar and the fields. Closing by button, by title bar
 * or after a successful send records the reports as offered.
 */
#include "VXCommon/support_windows/vx_crash_reporter.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_misc.h"
#include "VXCommon/support/vx_support_log.h"
#include "VXCommon/support/vx_support_utils.h"
#include "VXCommon/support_windows/vx_window_source.h"
#include "ui_CrashReporter.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWidget>

VXCrashReporter::VXCrashReporter(QSettings *defaults, QObject *parent)
    : QObject(parent),
      ui_(std::make_unique<Ui::CrashReporter>()),
      window_(new QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint)),
      supportLog_(new VXSupportLog(this)),
      reports_(defaults),
      folders_(VXSupportUtils::crashReportFolders()) {
    ui_->setupUi(window_);
    // The window must outlive its closing, because the fields and later calls still use it.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    // Lets eventFilter see a close from the title bar, which does not pass through close().
    window_->installEventFilter(this);
    supportLog_->setWindowSource(vxWidgetWindowSource());
    QString message = ui_->messageTextField->text();
    ui_->messageTextField->setText(message.replace("APP", VXSupportUtils::processName()));
    QString email = reports_.storedEmail();
    if (email.isEmpty()) email = VXSupportUtils::userEmail();
    ui_->emailField->setText(email);
    ui_->progressBar->setRange(0, 1);
    ui_->progressBar->setValue(0);
    connect(ui_->cancelButton, &QPushButton::clicked, this, [this] { buttonAction(CancelTag); });
    connect(ui_->sendButton, &QPushButton::clicked, this, [this] { buttonAction(SendTag); });
}

VXCrashReporter::~VXCrashReporter() {
    // The window has no parent widget to delete it, so it is deleted here.
    delete window_.data();
}

bool VXCrashReporter::isNewReport(const VXCrashReport &report) const {
    return reports_.isNewReport(report, QDateTime::currentDateTimeUtc());
}

void VXCrashReporter::showWindowIfNewCrashReportsExists() {
    // Unset means not searched yet; an empty list means searched and nothing found. Only the first
    // case starts a search.
    if (!newReports_) {
        // A second call during the search starts no other one; the running search shows the window
        // when it is done.
        if (loading_) return;
        loading_ = true;
        const QPointer<VXCrashReporter> self(this);
        const QStringList processes = supportLog_->ancillaryProcesses().values();
        const QStringList folders = folders_;
        // The reports' own settings are read only here, on this thread; the
        // copy searches.
        const VXCrashReports reports = reports_;
        VXMisc::performAsyncInBackground([self, processes, folders, reports] {
            QList<VXCrashReport> found =
                reports.loadCrashReports(processes, folders, QDateTime::currentDateTimeUtc());
            VXMisc::performAsyncOnMain([self, found] {
                if (!self) return;
                self->loading_ = false;
                // Must be set before the call below, which would otherwise start a new search
                // instead of showing the window.
                self->newReports_ = found;
                emit self->loaded();
                self->showWindowIfNewCrashReportsExists();
            });
        });
        return;
    }
    if (newReports_->isEmpty() || !window_) return;
    // Showing the window again adds the same paths again, which the log ignores.
    for (const VXCrashReport &r : *newReports_) supportLog_->addCrashReport(r.path);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    window_->show();
    window_->raise();
}

void VXCrashReporter::buttonAction(int tag) {
    if (tag == SendTag) {
        // Stored before sending, so the address is kept even if sending fails.
        reports_.storeEmail(ui_->emailField->text());
        sendCrashReport();
    } else if (tag == CancelTag) {
        close();
    }
}

void VXCrashReporter::enableUI(bool enable) {
    ui_->cancelButton->setEnabled(enable);
    ui_->sendButton->setEnabled(enable);
    ui_->commentsField->setEnabled(enable);
    ui_->emailField->setEnabled(enable);
}

void VXCrashReporter::sendCrashReport() {
    enableUI(false);
    // A range of 0 to 0 turns the bar into a busy indicator. The range 0 to 1 with value 0 puts it
    // back to idle.
    ui_->progressBar->setRange(0, 0);
    supportLog_->userEmail = ui_->emailField->text();
    supportLog_->userComment = ui_->commentsField->toPlainText();
    const QPointer<VXCrashReporter> self(this);
    supportLog_->submitWithHandler([self](const QString &text, unsigned state) {
        // The handler can run after the reporter or its window has gone, so both are tested before
        // the widgets are touched.
        if (!self || !self->window_) return;
        Ui::CrashReporter *ui = self->ui_.get();
        ui->statusField->setText(text.isNull() ? QString("") : text);
        if (state == VXSupportLogSent || state == VXSupportLogFailed) {
            ui->progressBar->setRange(0, 1);
            ui->progressBar->setValue(0);
        }
        if (state == VXSupportLogSent) {
            ui->statusField->setText(VXLocalizedString("Thank you!"));
            // Leaves the thanks on view for 1.5 seconds. The reporter is the timer's context, so
            // destroying it cancels the call.
            QTimer::singleShot(1500, self.data(), [self] {
                if (self) self->close();
            });
        } else if (state == VXSupportLogFailed) {
            // The fields are usable again with their contents kept, so the user can retry. The
            // reports are not recorded as offered until the window closes.
            self->enableUI(true);
            ui->statusField->setText("");
            auto *alert = new QMessageBox(QMessageBox::Warning, QString(),
                                          VXLocalizedString("An error occurred while sending."),
                                          QMessageBox::Ok, self->window_);
            alert->setInformativeText(VXLocalizedString("Please try again."));
            alert->setWindowModality(Qt::WindowModal);
            alert->setAttribute(Qt::WA_DeleteOnClose);
            // open() returns at once, unlike exec(), so this handler does not block in a nested
            // event loop.
            alert->open();
        }
    });
}

void VXCrashReporter::close() {
    // Done for cancelling as well as after sending: a report counts as offered once the user has
    // dealt with the window.
    if (newReports_) reports_.recordOffered(*newReports_);
    // Tells eventFilter that this close is already recorded; without it the reports would be
    // recorded twice.
    closing_ = true;
    if (window_) window_->close();
    closing_ = false;
}

bool VXCrashReporter::eventFilter(QObject *watched, QEvent *event) {
    // Closed from its title bar: the reports count as offered all the same.
    if (watched == window_ && event->type() == QEvent::Close && !closing_ && newReports_)
        reports_.recordOffered(*newReports_);
    // The event is passed on and not consumed, so the window still closes.
    return QObject::eventFilter(watched, event);
}
