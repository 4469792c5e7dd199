/*
 * Gathers the parts of a support log as a list of steps, runs them side by side into one archive,
 * and posts the archive's bytes to the configured service. submitWithHandler puts the upload
 * behind generatePostDictionary, which copies the log's settings on the calling thread and then
 * starts a detached worker that owns the archive and a thread pool. Progress and results go back
 * to the main thread through onMain, which drops them once the log is gone. The two process-wide
 * defaults sit behind one mutex.
 */
#include "VXCommon/support/vx_support_log.h"

#include "VXCommon/foundation/vx_bundle.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_misc.h"
#include "VXCommon/foundation/vx_strings.h"
#include "VXCommon/net/vx_uploader.h"
#include "VXCommon/support/vx_support_log_store.h"
#include "VXCommon/support/vx_support_utils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QXmlStreamWriter>

#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Guards both defaults below. Code that calls the window source copies it under this lock and
// calls the copy after releasing it.
std::mutex g_defaults_mutex;
QString g_service_address;
VXWindowSource g_window_source;

// Runs work on the main thread while the log still exists.
void onMain(const QPointer<VXSupportLog> &log, std::function<void()> work) {
    // The pointer is tested inside the posted closure, not before posting, because the log can be
    // destroyed while the closure waits its turn. In that case the work is dropped silently.
    VXMisc::performAsyncOnMain([log, work = std::move(work)] {
        if (log) work();
    });
}

// Rethrowing is the only way to look inside an exception_ptr. Anything not derived from
// std::exception has no text to read and gets a fixed one.
QString exceptionText(const std::exception_ptr &e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &x) {
        return QString::fromUtf8(x.what());
    } catch (...) {
        return "unknown exception";
    }
}

void logException(unsigned number, const std::exception_ptr &e) {
    VXLog("Exception @ %u: %s Backtrace: %s", number, exceptionText(e).toUtf8().constData(),
          VXMisc::formattedCallStackReturnAddresses().join(' ').toUtf8().constData());
}

// The localized format must hold exactly one conversion for a double, as the keys used here do.
// With "%.0f%%", 66.67 prints as "67%".
QString percentText(const char *key, double percent) {
    return QString::asprintf(VXLocalizedFormat(key).constData(), percent);
}

}  // namespace

void VXSupportLog::setDefaultServiceAddress(const QString &address) {
    std::lock_guard<std::mutex> lock(g_defaults_mutex);
    g_service_address = address;
}

QString VXSupportLog::defaultServiceAddress() {
    std::lock_guard<std::mutex> lock(g_defaults_mutex);
    return g_service_address;
}

void VXSupportLog::setDefaultWindowSource(VXWindowSource source) {
    std::lock_guard<std::mutex> lock(g_defaults_mutex);
    g_window_source = std::move(source);
}

// The title becomes one file name inside the Screenshots folder, so a slash in it must not open a
// further folder: "a:b/c" gives "Screenshots/a-b-c.png". Two windows with the same title get the
// same name.
QString VXSupportLog::screenshotName(const QString &title) {
    QString t = title;
    t.replace('/', '-').replace(':', '-');
    return "Screenshots/" + t + ".png";
}

// Starts the set with the running program and its helpers. The owner may change it through
// ancillaryProcesses() until collecting starts. It decides which log lines are kept and which
// processes are sampled.
VXSupportLog::VXSupportLog(QObject *parent) : QObject(parent) {
    for (const QString &n : VXSupportUtils::allProcessNames()) ancillaryProcesses_.insert(n);
}

QString VXSupportLog::serviceAddress() const {
    return serviceAddress_.isEmpty() ? defaultServiceAddress() : serviceAddress_;
}

// The set answers whether a path is known, and the list keeps the order of adding, which a QSet
// does not. Both must be changed together. A path added twice is stored once.
void VXSupportLog::addCrashReport(const QString &path) {
    if (crashReports_.contains(path)) return;
    crashReports_.insert(path);
    crashReportOrder_ << path;
}

QByteArray VXSupportLog::infoXml(bool isCrashReport, const QString &email, const QString &comment,
                                 const QDateTime &date) {
    VXBundle &b = VXBundle::mainBundle();
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement("info");
    w.writeTextElement("isCrashReport", isCrashReport ? "true" : "false");
    // An address or comment of nothing but blanks is left out as an element, while the build
    // fields below are written even when empty.
    const QString e = VXString::trimmingWhitespace(email);
    if (!e.isEmpty()) w.writeTextElement("email", e);
    const QString c = VXString::trimmingWhitespace(comment);
    if (!c.isEmpty()) w.writeTextElement("comment", c);
    // Whole seconds since the epoch, printed through a double without decimals. The archive's name
    // formats its date the same way.
    w.writeTextElement("date", QString::asprintf("%.0f", double(date.toSecsSinceEpoch())));
    w.writeTextElement("product", b.infoValue("CFBundleName"));
    w.writeTextElement("version", b.marketingVersionString());
    w.writeTextElement("build", b.versionString());
    const QString id = b.quorbitBuildIdentifier(), stamp = b.quorbitBuildTimestamp();
    w.writeTextElement("buildID", id.isNull() ? QString("") : id);
    w.writeTextElement("buildTimestamp", stamp.isNull() ? QString("") : stamp);
    w.writeEndElement();
    w.writeEndDocument();
    return out.trimmed();
}

bool VXSupportLog::generatePostDictionary(
    VXSupportLogStatusHandler statusHandler,
    std::function<void(const VXUploadDictionary &)> callback) {
    // On this path nothing is started and the callback is never called, so the return value is the
    // caller's only sign.
    if (!statusHandler) {
        VXLog("VXSupportLog: nil statusHandler");
        return false;
    }
    // One moment serves both Info.xml and the archive's name, so the two agree however long
    // collecting takes.
    const QDateTime date = QDateTime::currentDateTimeUtc();
    const bool isCrashReport = !crashReportOrder_.isEmpty();
    // This and the following locals are snapshots. The steps run on other threads and must not
    // read the members, which the owner may change meanwhile.
    const QStringList crashReports = crashReportOrder_;
    QStringList processes = ancillaryProcesses_.values();
    // A QSet has no fixed order; sorting makes the order of the sample steps repeatable.
    processes.sort();
    const bool fullProfile = useFullSystemProfile, fullLog = useFullSystemLog;
    const QByteArray info = infoXml(isCrashReport, userEmail, userComment, date);
    QString product = VXBundle::mainBundle().infoValue("CFBundleName");
    if (product.isEmpty()) product = VXSupportUtils::processName();

    std::vector<VXSupportLogStep> steps;
    // Called directly, before this function returns, so the caller must be ready for the handler
    // at once.
    statusHandler(VXLocalizedString("Collecting data…"), VXSupportLogCollecting);

    // The images are taken now, on this thread; only their storing is a step.
    if (includeAppScreenshots) {
        VXWindowSource source = windowSource_;
        if (!source) {
            std::lock_guard<std::mutex> lock(g_defaults_mutex);
            source = g_window_source;
        }
        const QList<VXAppWindow> windows = source ? source() : QList<VXAppWindow>();
        for (const VXAppWindow &w : windows) {
            // The image function comes last in the test and is called only for a visible window
            // that is not excluded, so no picture is made of the others.
            if (!w.visible || windowsToExcludeFromScreenshots.contains(w.window) || !w.png) continue;
            const QByteArray png = w.png();
            if (png.isEmpty()) continue;
            const QString name = screenshotName(w.title);
            steps.push_back([png, name](VXSupportLogStoreProtocol &s) { s.addData(png, name); });
        }
    }
    steps.push_back([info](VXSupportLogStoreProtocol &s) { s.addData(info, "Info.xml"); });
    if (handler) steps.push_back(handler);
    // Added even when there are no crash reports; the step then does nothing but still counts
    // towards the total.
    steps.push_back([crashReports](VXSupportLogStoreProtocol &s) {
        for (const QString &p : crashReports) s.addPath(p);
    });
    steps.push_back([fullProfile](VXSupportLogStoreProtocol &s) {
        s.addText(VXSupportUtils::systemProfile(!fullProfile),
                  fullProfile ? "System Profile.spx" : "System Profile.txt");
    });
    steps.push_back([fullLog, processes](VXSupportLogStoreProtocol &s) {
        if (fullLog)
            s.addText(VXSupportUtils::systemLog(), "System Log.txt");
        else
            s.addText(VXSupportUtils::systemLogForProcesses(processes),
                      "System Log (filtered).txt");
    });
    // Samples show what running processes are doing now, so they are taken only when no crash
    // report is attached.
    if (!isCrashReport)
        for (const QString &p : processes)
            steps.push_back([p](VXSupportLogStoreProtocol &s) {
                // Null means that no process of this name could be sampled. Testing it here
                // matters, since addText would otherwise store the text "(null)".
                const QString text = VXSupportUtils::sampleProcess(p);
                if (!text.isNull()) s.addText(text, "Samples/" + p + ".txt");
            });

    const QPointer<VXSupportLog> self(this);
    // Shared by the step closures but changed only on the main thread, so a plain counter is
    // enough.
    auto finished = std::make_shared<size_t>(0);
    const size_t total = steps.size();
    const QString tempFolder = tempFolder_;
    // The thread is detached and may outlive the log, so it works on copies and reaches the log
    // only through the guarded pointer.
    std::thread([=, steps = std::move(steps)] {
        try {
            // The store lives on this thread's stack. Its destructor removes the file and folder
            // when an exception leaves the block.
            VXSupportLogStore store(product, date, isCrashReport, tempFolder);
            if (!store.isOpen()) throw std::runtime_error("the archive could not be made");
            // A pool of its own lets waitForDone wait for these steps alone, not for other work in
            // the application's global pool.
            QThreadPool pool;
            for (const VXSupportLogStep &step : steps)
                pool.start([&store, step, self, finished, total, statusHandler] {
                    // A step that throws loses only its own part. It is logged and still counted
                    // below, so the percentage reaches 100 and the archive is sent with the rest.
                    try {
                        step(store);
                    } catch (...) {
                        logException(266, std::current_exception());
                    }
                    onMain(self, [finished, total, statusHandler] {
                        // With no screenshots, no extra step and two processes there are 4 + 2 = 6
                        // steps, so the third one to finish reports 3 / 6, or 50 percent.
                        ++*finished;
                        statusHandler(percentText("Collecting data (%.0f%%)…",
                                                  double(*finished) / double(total) * 100.0),
                                      VXSupportLogCollecting);
                    });
                });
            // Must come before close(): the steps hold a reference to the store and add to it
            // until they end. It also means that their progress has been posted before the result
            // is.
            pool.waitForDone();
            store.close();
            // The name has to be read before takeBytes(), which clears the path.
            const QString fileName = QFileInfo(store.path()).fileName();
            const QByteArray bytes = store.takeBytes();
            VXUploadDictionary fields;
            fields.emplace_back("file", VXUploadValue::named(fileName.toStdString(),
                                                             bytes.toStdString()));
            onMain(self, [callback, fields] { callback(fields); });
        } catch (...) {
            // Reached when the archive could not be made or packing it threw. The callback is not
            // called then, so the failed state is reported from here.
            logException(295, std::current_exception());
            onMain(self, [statusHandler] { statusHandler(QString(), VXSupportLogFailed); });
        }
    }).detach();
    // True says only that collecting has begun; how it ends is told through the handler.
    return true;
}

bool VXSupportLog::submitWithHandler(VXSupportLogStatusHandler statusHandler) {
    if (!statusHandler) {
        VXLog("VXSupportLog: nil statusHandler");
        return false;
    }
    const QPointer<VXSupportLog> self(this);
    return generatePostDictionary(statusHandler, [self, statusHandler](
                                                     const VXUploadDictionary &fields) {
        if (!self) return;
        statusHandler(VXLocalizedString("Sending…"), VXSupportLogSending);
        // Looked up only after collecting, so an address set meanwhile still counts. Without one,
        // the handler hears collecting and sending before it hears failed.
        const QString address = self->serviceAddress();
        if (address.isEmpty()) {
            VXLog("VXSupportLog: no support-log service is set");
            statusHandler(QString(), VXSupportLogFailed);
            return;
        }
        // The service path starts with a slash, so trailing ones are cut from the address first,
        // however many there are.
        QString url = address;
        while (url.endsWith('/')) url.chop(1);
        url += kServicePath;
        VXUploader::uploadPostData(
            fields, url.toStdString(),
            [self, statusHandler](double fraction) {
                if (self)
                    statusHandler(percentText("Sending (%.0f%%)…", fraction * 100.0),
                                  VXSupportLogSending);
            },
            [self, statusHandler](const VXReply &reply) {
                if (!self) return;
                // Only a body of exactly "true" counts as accepted. An absent reply, a different
                // case or a trailing line end is reported as failed.
                const bool ok = reply && QString::fromUtf8(reply->data(), qsizetype(reply->size())) ==
                                             QLatin1String("true");
                statusHandler(QString(), ok ? VXSupportLogSent : VXSupportLogFailed);
            });
    });
}
