#pragma once
// vxbackup's main: start-up, the command line, the operation, the signals.
#include "tools/vxbackup/cli/io_policy.h"

namespace VX::backup {

// Returns only for a start-up failure (22, 45); otherwise the process ends
// in the progress printer.
int toolMain(int argc, char **argv, const IoPriorityCalls &ioCalls = systemIoPriorityCalls());

}  // namespace VX::backup
