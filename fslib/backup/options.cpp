/*
 * Keeps the single options record, created with its defaults on first use.
 */
#include "fslib/backup/options.h"

namespace VX::backup {

Options& options() {
  static Options record;
  return record;
}

}  // namespace VX::backup
