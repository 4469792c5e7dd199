// The engine's small shared functions, in one include.
#pragma once

#include "engine/foundation/misc/arith.h"
#include "engine/foundation/misc/byteorder.h"
#include "engine/foundation/misc/device.h"
#include "engine/foundation/misc/finder_info.h"
#include "engine/foundation/misc/fourcc.h"
#include "engine/foundation/misc/paths.h"
#include "engine/foundation/misc/sizes.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/misc/sysinfo.h"
#include "engine/foundation/misc/timeconv.h"
