/*
 * Merges the reports of several backup sets into one percentage, and counts their stop reports
 * once the operation is cancelled. run and cancel share completed_, which grows by 100 for a
 * finished or stopped set, and cancelling_, which silences the adapter of run. Both adapters
 * capture this, so the object must outlive the reports.
 */
#include "tools/vxbackup/operation/backup.h"

namespace VX {

void Backup::run(const backup::ProgressCallback &progress) {
    if (cancelling_) return;
    completed_ = 0;
    // With 4 sets scale is 400: after one finished set, a value of 50 from the next gives (100 +
    // 50) / 400, or 37.5 percent.
    const double scale = static_cast<double>(sets.size()) * 100.0;
    // Reports arrive on "_main" only, so completed_ and cancelling_ need no lock.
    backup::ProgressCallback adapter = [this, progress, scale](const VX::FS::Item &item,
                                                               std::shared_ptr<VX::Error> error,
                                                               double value) -> bool {
        if (cancelling_) return true;
        double percent;
        if (value <= -100) {
            // Counting reports (-100 and below) stay what they are, whatever set sends them.
            percent = value;
        } else if (value >= 100) {
            completed_ += 100;
            // Until the last set is done a closing report carries noError, so progress does not
            // take one set's end for the whole.
            if (completed_ < scale) error = backup::noError();
            percent = completed_ / scale * 100.0;
        } else {
            percent = (completed_ + value) / scale * 100.0;
        }
        const bool stop = progress(item, error, percent);
        if (stop) cancel(progress);
        return stop;
    };
    // The set marks itself running and starts its stores' threads.
    for (auto &set : sets) set->synchronize(adapter);
}

void Backup::cancel(const backup::ProgressCallback &progress) {
    if (cancelling_) return;
    const double scale = static_cast<double>(sets.size()) * 100.0;
    cancelling_ = true;
    backup::ProgressCallback adapter = [this, progress, scale](const VX::FS::Item &item,
                                                               std::shared_ptr<VX::Error> error,
                                                               double) -> bool {
        if (backup::hasCode(error, backup::kStopCode)) {
            completed_ += 100;
            if (completed_ >= scale) {
                progress(item, backup::stopReport(), 100);
                cancelling_ = false;
            }
        }
        return true;
    };
    for (auto &set : sets) set->stop(adapter);
}

}  // namespace VX
