// The application's top-level widgets as the support log's screenshots see
// them: title, visibility, and a PNG taken with QWidget::grab on demand.
#pragma once

#include "VXCommon/support/vx_support_log.h"

VXWindowSource vxWidgetWindowSource();
