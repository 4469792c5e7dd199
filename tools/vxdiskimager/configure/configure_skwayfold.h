// Turns a freshly written disk into the recovery drive.
#pragma once

#include "engine/media/bytestream/byte_stream_raw_disk.h"
#include "fslib/error/error.h"
#include "tools/vxdiskimager/claimer/disk_claimer.h"

#include <memory>

namespace VX {

// Works on the open disk stream; closes it and releases the claim.
bool ConfigureSKWayfold(const std::shared_ptr<ByteStreamRawDisk> &disk, DiskClaimer &claimer,
                        std::shared_ptr<Error> *error);

}  // namespace VX
