#include "gui/core/backend/disk_service.h"

#include "gui/core/backend/backend.h"

VXDiskService::Result BackendDiskService::perform(int operation, const QString &diskID,
                                                  int limitMs) {
    // A kernel name, never a path of its own.
    if (!backend_ || diskID.isEmpty() || diskID.contains('/') || diskID.startsWith('.'))
        return Result::Refused;
    const QString whole = VXFileManager::diskIDByStrippingSlice(diskID);
    const char *selector = nullptr;
    QString name;
    switch (operation) {
        case 0:
            selector = "unmount:";
            name = diskID;
            break;
        case 1:
            selector = "unmount:";
            name = whole;
            break;
        case 2:
            selector = "mount:";
            name = diskID;
            break;
        case 3:
            selector = "eject:";
            name = whole;
            break;
        default:
            return Result::Refused;
    }
    const std::string path = ("/dev/" + name).toStdString();
    sklink::Result r = backend_->call(selector, {sklink::Value(path)},
                                      sklink::Millis(limitMs > 0 ? limitMs : 15000));
    if (r.status == sklink::Status::timed_out) return Result::TimedOut;
    return r.ok() && r.value.as_i32(-1) == 0 ? Result::Accepted : Result::Refused;
}
