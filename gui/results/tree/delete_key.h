// The results tables' Delete key is the controls library's.
#pragma once

#include "VXCommon/controls/outline/vx_delete_key.h"
