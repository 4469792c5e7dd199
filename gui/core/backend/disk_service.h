// Disk operations of the application go to SKBackend, which owns mounting:
// 0 unmounts the volume, 1 every volume of its whole disk, 2 mounts the
// volume, 3 ejects the whole disk.
#pragma once

#include "VXCommon/foundation/vx_file_manager.h"

class Backend;

class BackendDiskService : public VXDiskService {
  public:
    explicit BackendDiskService(Backend *backend) : backend_(backend) {}
    // A call past limitMs is that operation's failure, not the backend's
    // time-out.
    Result perform(int operation, const QString &diskID, int limitMs) override;
    void forget() { backend_ = nullptr; }

  private:
    Backend *backend_;
};
