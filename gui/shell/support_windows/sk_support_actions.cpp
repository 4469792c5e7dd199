/*
 * Creates the support windows on first use and feeds their support logs with the backend's data.
 * sendSupportInfo() and startCrashReporter() each pass a new log through configureSupportLog(),
 * whose handler adds three texts: two engine log tails and a stack sample. The handler asks the
 * backend on the main thread while its worker waits, then reads the log files on the worker, so
 * large logs do not hold up the interface.
 */
#include "gui/shell/support_windows/sk_support_actions.h"

#include "VXCommon/support/vx_support_log.h"
#include "VXCommon/support/vx_support_log_store.h"
#include "VXCommon/support_windows/vx_crash_reporter.h"
#include "engine/foundation/globals/be_globals.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/status_block.h"
#include "gui/shell/support_windows/vx_details_panel_controller.h"
#include "gui/shell/support_windows/vx_support_info.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The engine logs are the user's files; their tail is enough.
constexpr qint64 kMaxLogBytes = 32 << 20;

// Gives at most the last 32 MiB: a 40 MiB log is read from offset 8 MiB on. An empty path, a
// failed open or a path whose last part is a symbolic link (O_NOFOLLOW) gives an empty text, so
// the caller needs no error case.
QString readLogTail(const QString &path) {
    if (path.isEmpty()) return "";
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "";
    QFile f;
    // Once this succeeds the QFile closes the descriptor; when it fails, the descriptor still has
    // to be closed here.
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return "";
    }
    if (f.size() > kMaxLogBytes) f.seek(f.size() - kMaxLogBytes);
    return QString::fromUtf8(f.read(kMaxLogBytes));
}

// The defaults are what goes into the log when the backend could not be asked: empty log names,
// status -1 and no sample.
struct BackendAnswers {
    QString currentLog, previousLog;
    int status = -1;
    QByteArray sample;
};

// Runs on the main thread, where the backend's proxy lives.
BackendAnswers askBackend(Backend *be) {
    BackendAnswers a;
    if (!be) return a;
    auto logName = [be](int32_t which) {
        sklink::Result r = be->send("get_log_filename_immediate:", {sklink::Value(which)});
        return r.ok() ? QString::fromStdString(r.value.as_string()) : QString();
    };
    a.currentLog = logName(0);
    a.previousLog = logName(1);
    pid_t pid = be->pid();
    // Without a process ID from the proxy, the shared status block is the second source. If that
    // has none either, the log names found so far are still returned, just without a sample.
    if (pid <= 0 && BackendStatus::shared_status().update())
        pid = pid_t(BackendStatus::shared_status().copy().pid);
    if (pid <= 0) return a;
    sklink::Result r = be->callAnsweredAtOnce(
        "runTaskAtPath:withArguments:",
        {sklink::Value(std::string(SKSupportActions::kSamplerPath)),
         sklink::Value(sklink::Array{sklink::Value("-p"), sklink::Value(std::to_string(pid))})},
        sklink::Millis(30000));
    if (!r.ok()) return a;
    const sklink::Dict &d = r.value.as_dict();
    auto status = d.find("status");
    if (status != d.end()) a.status = status->second.as_i32(-1);
    auto output = d.find("output");
    if (output != d.end()) {
        const sklink::Bytes &b = output->second.as_bytes();
        a.sample = QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
    }
    return a;
}

}  // namespace

SKSupportActions::SKSupportActions(QObject *parent) : QObject(parent) {}

// Defined here, where the types held by the unique_ptr members are complete; the header only
// forward-declares them.
SKSupportActions::~SKSupportActions() = default;

Backend *SKSupportActions::backend() const {
    return backend_ ? backend_.data() : Backend::backend();
}

void SKSupportActions::setServiceAddress(const QString &address) {
    VXSupportLog::setDefaultServiceAddress(address);
}

QString SKSupportActions::serviceAddress() {
    return VXSupportLog::defaultServiceAddress();
}

void SKSupportActions::configureSupportLog(VXSupportLog *log) {
    if (!log) return;
    log->ancillaryProcesses().insert(QFileInfo(Backend::backendPath()).completeBaseName());
    log->ancillaryProcesses().insert("SKFilePreview");
    const QPointer<SKSupportActions> self(this);
    // The log may call this after the controller is gone, so it holds a QPointer, not a plain
    // this.
    log->handler = [self](VXSupportLogStoreProtocol &store) {
        BackendAnswers a;
        // The step runs on a worker; the proxy is asked on its own thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
                // The blocking call lets the lambda fill the worker's local by reference. It must
                // not be issued from the main thread itself, which would then wait for its own
                // event loop.
                if (self) a = askBackend(self->backend());
            },
            Qt::BlockingQueuedConnection);
        store.addText(readLogTail(a.currentLog), "Current Scan Engine Log.txt");
        store.addText(readLogTail(a.previousLog), "Previous Scan Engine Log.txt");
        // The sample goes in with the last arg(), so a "%1" inside it stays as it is.
        store.addText(QString("Status: %1\n\n%2").arg(a.status).arg(QString::fromUtf8(a.sample)),
                      "SKBackend-sample.txt");
    };
}

VXCrashReporter *SKSupportActions::startCrashReporter(QSettings *defaults) {
    if (!supportItemWanted() || be_boot_environment()) return nullptr;
    // Later calls reuse the reporter, so their defaults argument has no effect; they only repeat
    // the check for new reports.
    if (!crashReporter_) {
        crashReporter_ = std::make_unique<VXCrashReporter>(defaults);
        configureSupportLog(crashReporter_->supportLog());
    }
    crashReporter_->showWindowIfNewCrashReportsExists();
    return crashReporter_.get();
}

void SKSupportActions::sendSupportInfo() {
    if (!supportInfo_) {
        supportInfo_ = std::make_unique<VXSupportInfo>();
        configureSupportLog(supportInfo_->supportLog());
    }
    QWidget *w = supportInfo_->window();
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        // The size has to be settled before centring. With an available area of 1920x1080 at the
        // origin and a 400x300 frame, the top left lands at (760, 390).
        w->adjustSize();
        QRect frame = w->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        w->move(frame.topLeft());
    }
    supportInfo_->showWindow();
}

void SKSupportActions::showInspectorAction() {
    if (!detailsPanel_) detailsPanel_ = std::make_unique<VXDetailsPanelController>();
    detailsPanel_->showWindow();
}
