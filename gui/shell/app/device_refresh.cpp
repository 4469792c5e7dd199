#include "gui/shell/app/device_refresh.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

SKDeviceRefreshScheduler::SKDeviceRefreshScheduler(QObject *parent) : QObject(parent) {
    timer_.setSingleShot(true);
    // Never before the delay (a coarse timer may fire 5% early).
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(2000);
    connect(&timer_, &QTimer::timeout, this, &SKDeviceRefreshScheduler::refreshDue);
}

void SKDeviceRefreshScheduler::deviceMountOrUnmount() {
    if (ready_ && ready_()) {
        timer_.start();  // a pending one starts over
    } else {
        emit refreshOwed();
    }
}

SKMountInfoWatcher::SKMountInfoWatcher(const QString &path, QObject *parent) : QObject(parent) {
    fd_ = open(path.toUtf8().constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        VXLog("Cannot watch %s for mount changes", path.toUtf8().constData());
        return;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        // The condition stays raised until the table is read again.
        char buf[4096];
        lseek(fd_, 0, SEEK_SET);
        while (read(fd_, buf, sizeof buf) > 0) {
        }
        emit changed();
    });
    // Read once so that only later changes raise the condition.
    char buf[4096];
    while (read(fd_, buf, sizeof buf) > 0) {
    }
}

SKMountInfoWatcher::~SKMountInfoWatcher() {
    delete notifier_;
    if (fd_ >= 0) close(fd_);
}
