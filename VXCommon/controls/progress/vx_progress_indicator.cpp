#include "VXCommon/controls/progress/vx_progress_indicator.h"
