#pragma once
// The progress printer: turns the operation's reports into vxbackup's
// output lines and ends the process after the last one.
#include <csignal>
#include <cstdint>
#include <memory>

#include "fslib/backup/progress.h"

namespace VX::backup {

// Set to 1 by the signal handler; the printer's answer.
extern volatile std::sig_atomic_t signalReceived;

// Writes at most one line; true asks the operation to stop. Runs on the
// main thread only.
bool printProgress(VX::FS::Item item, std::shared_ptr<VX::Error> error, double value);

// Writes every pending line, then the warning summary, and ends the process.
[[noreturn]] void finishAndExit(int status);

// The status of an ERROR line: only the low 8 bits reach the parent, so a
// code that would read as success exits 1.
int exitStatusForCode(int64_t code);

// WARN lines written so far.
uint64_t warningCount();

}  // namespace VX::backup
