// When the drive list is read again after disks come and go: the backend's
// device notices and the kernel's mount table changes are gathered into one
// refresh 2 s after the last of them; while the application is not ready or
// a modal window runs, the refresh is only owed.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QSocketNotifier;

class SKDeviceRefreshScheduler : public QObject {
    Q_OBJECT
  public:
    explicit SKDeviceRefreshScheduler(QObject *parent = nullptr);
    // What decides between a refresh and an owed one.
    void setReadyCheck(std::function<bool()> readyAndNoModal) { ready_ = std::move(readyAndNoModal); }
    void setDelay(int ms) { timer_.setInterval(ms); }
    void deviceMountOrUnmount();
    void cancel() { timer_.stop(); }
    bool scheduled() const { return timer_.isActive(); }

  signals:
    void refreshDue();
    void refreshOwed();

  private:
    QTimer timer_;
    std::function<bool()> ready_;
};

// Changes of the kernel's mount table of this process (its mountinfo file
// signals them as an exceptional condition).
class SKMountInfoWatcher : public QObject {
    Q_OBJECT
  public:
    explicit SKMountInfoWatcher(const QString &path = "/proc/self/mountinfo",
                                QObject *parent = nullptr);
    ~SKMountInfoWatcher() override;
    bool isWatching() const { return notifier_ != nullptr; }

  signals:
    void changed();

  private:
    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
};
