#pragma once
// The copier behind VX::FS::copy and coordinatedCopy. Every new entry is
// made relative to a descriptor of its folder with O_EXCL|O_NOFOLLOW (or
// mkdirat/symlinkat/mknodat), metadata goes onto the descriptor it made or
// through AT_SYMLINK_NOFOLLOW, and a replaced entry is unlinked rather than
// written through: a link planted in a folder someone else can write never
// turns a copy into a write elsewhere.
#include <cstdint>

#include "engine/foundation/u8string/u8string.h"

namespace VX::FS::detail {

struct CopyRequest {
  bool data = false;
  bool attributes = false;  // extended attributes and the "._" companion
  bool security = false;    // owner, group, mode, ACLs, times, flags
  bool recursive = false;
  bool replace = false;
  bool followLinks = false;
  bool statusRule = false;  // go past special files that cannot be copied
  uint32_t options = 0;     // handed to the status rule
};

// 0, or -1 with errno.
int copyItems(const quorbit::u8string& source, const quorbit::u8string& destination, const CopyRequest& request);

}  // namespace VX::FS::detail
