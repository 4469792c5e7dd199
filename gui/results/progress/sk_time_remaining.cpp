/*
 * Projects the time left from a window of percentages, each stamped with the clock when it is
 * added. addProgress() keeps the window valid, so its percentages never fall; the other methods
 * only compare its two ends.
 */
#include "gui/results/progress/sk_time_remaining.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <chrono>
#include <cmath>

SKTimeRemaining::SKTimeRemaining(std::function<double()> clock) : clock_(std::move(clock)) {
    if (!clock_)
        clock_ = [] {
            using namespace std::chrono;
            return duration<double>(steady_clock::now().time_since_epoch()).count();
        };
}

void SKTimeRemaining::addProgress(double x) {
    // Also refuses a NaN, which no comparison below would catch.
    if (!(x >= 0 && x <= 100)) {
        // A block stuck on one bad value is logged once, not at each of
        // the panel's 15 polls a second.
        const bool same = invalidLogged_ && (x == lastInvalid_ ||
                                             (std::isnan(x) && std::isnan(lastInvalid_)));
        if (!same) VXLog("Invalid progress %f", x);
        invalidLogged_ = true;
        lastInvalid_ = x;
        return;
    }
    invalidLogged_ = false;
    // Equal percentages are kept: a stall adds time without progress and so lengthens the
    // estimate.
    if (!values_.empty() && values_.back().percent > x) values_.clear();
    values_.push_back({x, clock_()});
    if (values_.size() > kMaxSamples) values_.pop_front();
}

void SKTimeRemaining::getAverageProgressDuration(double *duration, double *unit) const {
    if (duration) *duration = 0;
    if (unit) *unit = 0;
    const size_t n = values_.size();
    if (n < 2) return;
    // n samples have n - 1 gaps between them, hence the divisor and the need for two samples.
    if (duration) *duration = (values_.back().time - values_.front().time) / double(n - 1);
    if (unit) *unit = (values_.back().percent - values_.front().percent) / double(n - 1);
}

bool SKTimeRemaining::getTimeRemaining(double *seconds) const {
    if (!seconds || values_.size() < kMinSamples) return false;
    double duration = 0, unit = 0;
    getAverageProgressDuration(&duration, &unit);
    // Also keeps the division below from a zero. Ten samples rising from 10 to 28 over 18 seconds
    // give unit 2 and duration 2, so (100 - 28) / 2 * 2 = 72 seconds remain.
    if (unit <= 0) return false;
    *seconds = (100 - values_.back().percent) / unit * duration;
    return true;
}
