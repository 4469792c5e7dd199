/*
 * Waits for events, hands work to the thread pool or the main thread, lists call-stack addresses
 * and keeps a process-wide dictionary of values. Work for the main thread and VXApplication's
 * waiting both depend on a running Qt event loop. The dictionary helpers all share the one map
 * behind globalDictionary.
 */
#include "VXCommon/foundation/vx_misc.h"

#include <QCoreApplication>
#include <QAbstractEventDispatcher>
#include <QTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QThreadPool>

#include <execinfo.h>
#include <link.h>

#include <cmath>
#include <cstdio>

namespace {

// Found once and then kept. The value is the offset between addresses in the program file and in
// memory, 0 for a program loaded at its linked addresses; all bits set means nothing was reported.
unsigned long long loadAddress() {
    static const unsigned long long address = [] {
        unsigned long long found = ~0ull;
        // The first object dl_iterate_phdr reports is the main program.
        dl_iterate_phdr(
            [](dl_phdr_info *info, size_t, void *data) {
                *static_cast<unsigned long long *>(data) = info->dlpi_addr;
                // A non-zero answer ends the iteration after the first object.
                return 1;
            },
            &found);
        return found;
    }();
    return address;
}

}  // namespace

namespace VXMisc {

void waitForEventWithTimeout(double seconds) {
    // Rounded up so that a short wait does not become none: 0.0004 s gives 1 ms.
    const int ms = seconds > 0 ? int(std::ceil(seconds * 1000)) : 0;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher) return;
    try {
        // The time-out is itself an event, so one wait ends by then.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(ms);
        // Returns after one round of events, possibly long before the time-out, whereas
        // VXApplication::waitFor stays until its deadline.
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
    } catch (const std::exception &e) {
        fprintf(stderr, "%s::%u Exception: %s Backtrace: %s\n", "waitForEventWithTimeout",
                unsigned(__LINE__), e.what(),
                formattedCallStackReturnAddresses().join(" ").toUtf8().constData());
    }
}

// A tenth of the interval, at most 1 second: 5 gives 0.5 and 30 gives 1. Intervals under a
// millisecond get none.
double defaultToleranceForTimerInterval(double interval) {
    if (interval < 0.001) return 0;
    const double t = interval * 0.1;
    return t > 1 ? 1 : t;
}

QStringList formattedCallStackReturnAddresses() {
    QStringList out;
    void *frames[128];
    const int n = backtrace(frames, 128);
    for (int i = 0; i < n; i++)
        out << QString::asprintf("0x%lx", reinterpret_cast<unsigned long>(frames[i]));
    // The last entry is not a frame but the load address, which is subtracted from the main
    // program's frames to find their place in its file.
    out << QString::asprintf("0x%llx", loadAddress());
    return out;
}

void performAsyncInBackground(std::function<void()> work) {
    QThreadPool::globalInstance()->start(std::move(work));
}

void performAsyncOnMain(std::function<void()> work) {
    // Queued even when called on the main thread, so work runs only after control returns to the
    // event loop. The application object must already exist.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

}  // namespace VXMisc

QVariant VXNullDistinct::null() {
    return QVariant::fromValue(std::make_shared<VXNullDistinct>());
}

bool VXNullDistinct::isNull(const QVariant &value) {
    // Recognised by type, not by pointer, since each null() makes a new object. An invalid
    // QVariant is not this null.
    return value.metaType() == QMetaType::fromType<std::shared_ptr<VXNullDistinct>>();
}

namespace VXApplication {

void waitFor(double seconds) {
    // Events are handled as they come until the deadline.
    QEventLoop loop;
    QTimer::singleShot(seconds > 0 ? int(std::ceil(seconds * 1000)) : 0, &loop, &QEventLoop::quit);
    loop.exec();
}

QVariantMap &globalDictionary() {
    static QVariantMap dictionary;
    return dictionary;
}

// Only numbers and booleans count: a stored string "42" gives 0, although toInt could convert it.
// A missing key also gives 0, so it looks the same as a stored 0.
int globalInt(const QString &key) {
    const QVariant v = globalDictionary().value(key);
    bool ok = false;
    const int i = v.toInt(&ok);
    return v.userType() == QMetaType::Int || v.userType() == QMetaType::LongLong ||
                   v.userType() == QMetaType::Double || v.userType() == QMetaType::Bool ||
                   v.userType() == QMetaType::UInt
               ? (ok ? i : 0)
               : 0;
}

void globalSetInt(int value, const QString &key) { globalDictionary().insert(key, value); }

QVariant globalObject(const QString &key) { return globalDictionary().value(key); }

void globalSetObject(const QVariant &value, const QString &key) {
    globalDictionary().insert(key, value);
}

}  // namespace VXApplication
