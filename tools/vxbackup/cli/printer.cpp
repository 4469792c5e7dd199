/*
 * Turns each report of the running operation into an output line and decides whether the process
 * goes on. Reports without an error are progress; the others are sorted by code and by whether
 * they concern an item. Completion, stop and errors without an item go through finishAndExit and
 * do not return, and the remaining paths answer with the signal flag.
 */
#include "tools/vxbackup/cli/printer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "fslib/backup/options.h"
#include "fslib/log/sink.h"

namespace VX::backup {

// A handler may only write a flag of this type without risking a torn or cached value.
volatile std::sig_atomic_t signalReceived = 0;

namespace {

// A plain counter without a lock, which relies on printProgress staying on one thread.
uint64_t warnings = 0;

const char *pathOf(const VX::FS::Item &item) {
    return item->path().c_str();
}

}  // namespace

uint64_t warningCount() {
    return warnings;
}

// 10001 & 255 is 17, so that code exits 17; 256 & 255 is 0 and exits 1.
int exitStatusForCode(int64_t code) {
    const int status = static_cast<int>(code & 255);
    return status == 0 ? 1 : status;
}

void finishAndExit(int status) {
    // The summary goes to std::cout directly and not through the sink, so the queue must drain
    // first or the summary could come before pending lines.
    VX::sink::exlusive_entry_sink::instance().queue().wait();
    if (warnings != 0) std::cout << warnings << " warnings were encountered.\n";
    std::cout.flush();
    // _Exit does not flush stdio buffers, so this has to happen by hand.
    std::fflush(stdout);
    // Store threads may still run: static destructors must not run under them.
    std::_Exit(status);
}

bool printProgress(VX::FS::Item item, std::shared_ptr<VX::Error> error, double value) {
    if (!error) {
        // A value of -100 or less writes no line, but the caller still gets the answer about the
        // signal.
        if (value > -100) {
            VX::sink::entry line(VX::sink::stdoutSink);
            line.stream() << "PROGRESS," << std::lround(value);
            if (item) line.stream() << ',' << pathOf(item);
            line.stream() << '\n';
        }
        return signalReceived != 0;
    }
    const int64_t code = error->code();
    if (code == kStopCode || code == kCompletionCode) {
        {
            VX::sink::entry(VX::sink::stdoutSink).stream()
                << "PROGRESS," << std::lround(value) << ",FIN\n";
        }
        finishAndExit(0);
    }
    if (code == kInformationCode) {
        const VX::sink::basic_sink &sink =
            options().verbosity < 0 ? VX::sink::discardSink : VX::sink::stdoutSink;
        VX::sink::entry(sink).stream() << "INFO," << error->message().c_str() << '\n';
    } else if (item) {
        // A removal is reported with its item but does not count as a warning.
        if (code == kRemovedCode) {
            VX::sink::entry(VX::sink::stdoutSink).stream()
                << "REMOVED," << std::lround(value) << ',' << pathOf(item) << '\n';
        } else {
            ++warnings;
            VX::sink::entry(VX::sink::stdoutSink).stream()
                << "WARN," << code << ',' << error->message().c_str() << ',' << pathOf(item)
                << '\n';
        }
    } else {
        {
            VX::sink::entry(VX::sink::stdoutSink).stream()
                << "ERROR," << code << ',' << error->message().c_str() << '\n';
        }
        // An error that names no item ends the run, with a status made from its code.
        finishAndExit(exitStatusForCode(code));
    }
    return signalReceived != 0;
}

}  // namespace VX::backup
