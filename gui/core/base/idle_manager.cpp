/*
 * Runs queued blocks one per single-shot timer: timeout() runs the front block, then goIdle() arms
 * the next timer unless the block called goBusy().
 */
#include "gui/core/base/idle_manager.h"

#include <cmath>

SKIdleManager::SKIdleManager(double timeoutSeconds, QObject *parent)
    : QObject(parent), timeout_(timeoutSeconds) {}

void SKIdleManager::addBlock(std::function<void()> block) {
    blocks_.push_back(std::move(block));
    // A pending timer is left alone, so adding work doesn't postpone the next block.
    if (!busy_ && !timerPending()) goIdle();
}

void SKIdleManager::goIdle() {
    busy_ = false;
    invalidate();
    if (blocks_.empty()) return;
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &SKIdleManager::timeout);
    timer_->start(int(std::lround(timeout_ * 1000)));
}

void SKIdleManager::goBusy() {
    busy_ = true;
    invalidate();
}

void SKIdleManager::invalidate() {
    if (!timer_) return;
    timer_->stop();
    // This can run inside the timer's own timeout signal, where the sender must not be deleted
    // directly.
    timer_->deleteLater();
    timer_ = nullptr;
}

void SKIdleManager::timeout() {
    if (blocks_.empty()) return;
    std::function<void()> block = std::move(blocks_.front());
    // Removed before it runs, so the block can queue others.
    blocks_.pop_front();
    block();
    // A block may have made the owner busy again.
    if (!busy_) goIdle();
}
