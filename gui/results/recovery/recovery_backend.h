// What the recovery destination asks of the backend: a RAID set's members,
// the totals of listed items, and the folder it recovers into.
#pragma once

#include "gui/results/recovery/recovery_records.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class Backend;

class RecoveryBackend {
  public:
    virtual ~RecoveryBackend() = default;
    // get_raid_info: of the set's name; none for no set or a bad answer.
    virtual std::optional<RaidSetDescription> raidInfo(const QString &setName) = 0;
    // tree_info_list:proxy: of 8-byte keyrefs; done is called once on the
    // main thread with the totals, or none on a failure.
    virtual void treeInfoList(const QList<int64_t> &keyrefs,
                              std::function<void(std::optional<TreeInfo>)> done) = 0;
    // set_recovery_dir:; true when the backend took it (answer 0).
    virtual bool setRecoveryDir(const QString &path) = 0;
};

// Over the Backend proxy (nullptr: the shared one).
class BackendRecoveryService : public RecoveryBackend {
  public:
    explicit BackendRecoveryService(Backend *backend = nullptr) : backend_(backend) {}
    std::optional<RaidSetDescription> raidInfo(const QString &setName) override;
    void treeInfoList(const QList<int64_t> &keyrefs,
                      std::function<void(std::optional<TreeInfo>)> done) override;
    bool setRecoveryDir(const QString &path) override;

  private:
    Backend *backend() const;
    Backend *backend_;
};
