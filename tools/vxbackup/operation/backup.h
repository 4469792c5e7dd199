#pragma once
// The operation vxbackup runs: backup sets synchronised onto their stores,
// their progress combined into the progress of the whole operation.
#include <list>
#include <memory>

#include "fslib/backup/backup_set.h"

namespace VX {

class Backup {
  public:
    Backup() = default;
    Backup(const Backup &) = delete;
    Backup &operator=(const Backup &) = delete;
    virtual ~Backup() = default;

    // Both return at once. Reports reach progress on the "_main" queue;
    // progress answering true cancels the operation.
    virtual void run(const backup::ProgressCallback &progress);
    // progress gets one stop report with 100 when every set has stopped.
    virtual void cancel(const backup::ProgressCallback &progress);

    std::list<std::shared_ptr<BackupSet>> sets;

  protected:
    double completed_ = 0;
    bool cancelling_ = false;
};

class Restore : public Backup {};

}  // namespace VX
