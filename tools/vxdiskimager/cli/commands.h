// vxdiskimager's main: the command, its options, the lines the backend
// reads on standard output ("PROGRESS,%.1f", "ERROR,%ld,%s", "ERROR",
// "ERROR,%s") and the exit status (0 or 1).
#pragma once

#include "fslib/error/error.h"

#include <memory>

namespace VX::diskimager {

int toolMain(int argc, char **argv);

// One "PROGRESS,%.1f" line.
void printProgress(double value);
// "ERROR,<code>,<message>", or "ERROR" without an error value.
void printError(const std::shared_ptr<Error> &error);
// "ERROR," and the message made printf-style.
void printErrorLine(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace VX::diskimager
