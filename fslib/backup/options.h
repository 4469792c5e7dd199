#pragma once
// vxbackup's command-line options, one record per process. main writes it
// before any work starts; afterwards it is only read (the store threads take
// a copy per source).
#include <cstdint>

namespace VX::backup {

struct Options {
  int32_t verbosity = 0;
  uint8_t silent_mdchange = 0;
  uint8_t no_preflight = 0;
  uint8_t delete_ = 0;  // "delete" is a keyword
  uint8_t safe_copy = 1;
  uint8_t dry_run = 0;
  uint8_t hard_error_stop = 0;
};

// The process-wide record.
Options& options();

}  // namespace VX::backup
