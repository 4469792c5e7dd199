// Runs queued work one piece at a time while its owner stays idle: each
// piece after a full time-out of idleness, in the order it was added.
// Main thread only.
#pragma once

#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>

class SKIdleManager : public QObject {
    Q_OBJECT

  public:
    // Starts busy, with nothing queued.
    explicit SKIdleManager(double timeoutSeconds, QObject *parent = nullptr);

    // Queues a copy; when idle with no timer pending, goes idle again.
    void addBlock(std::function<void()> block);
    bool hasBlocks() const { return !blocks_.empty(); }
    size_t blockCount() const { return blocks_.size(); }
    // Not busy; the next block runs one time-out from now.
    void goIdle();
    // Busy: the pending timer is cancelled.
    void goBusy();
    void invalidate();
    bool isBusy() const { return busy_; }
    bool timerPending() const { return timer_ && timer_->isActive(); }

  private:
    void timeout();

    double timeout_;
    bool busy_ = true;
    std::deque<std::function<void()>> blocks_;
    QTimer *timer_ = nullptr;
};
