#include "tools/vxdiskimager/configure/configure_skwayfold.h"

namespace VX {

// Not built yet: a package that asks for it fails rather than passing for a
// configured drive.
bool ConfigureSKWayfold(const std::shared_ptr<ByteStreamRawDisk> &disk, DiskClaimer &claimer,
                        std::shared_ptr<Error> *error) {
    disk->doClose();
    claimer.unclaim();
    setError(error,
             Error::make(ErrorDomain::diskImager(), -1,
                         localizedMessage("Recovery drive configuration is not available.")));
    return false;
}

}  // namespace VX
