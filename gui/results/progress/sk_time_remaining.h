// The time still needed by a running operation: the mean rate over a sliding
// window of recent percentages, projected onto what is left. Main thread only.
#pragma once

#include <deque>
#include <functional>

class SKTimeRemaining {
  public:
    static constexpr size_t kMaxSamples = 200;
    static constexpr size_t kMinSamples = 10;

    // clock: absolute seconds; the monotonic clock when empty.
    explicit SKTimeRemaining(std::function<double()> clock = {});

    void reset() { values_.clear(); }
    // Refuses (and logs) a percentage outside 0 to 100; a lower percentage
    // than the newest starts a new window.
    void addProgress(double percent);
    void getAverageProgressDuration(double *duration, double *unit) const;
    // False without an estimate (too few samples, or no progress across the
    // window).
    bool getTimeRemaining(double *seconds) const;
    size_t count() const { return values_.size(); }

    struct Sample {
        double percent;
        double time;
    };
    const std::deque<Sample> &values() const { return values_; }

  private:
    std::function<double()> clock_;
    bool invalidLogged_ = false;
    double lastInvalid_ = 0;
    std::deque<Sample> values_;
};
