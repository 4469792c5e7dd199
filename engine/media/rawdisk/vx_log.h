// The device layer's few messages go through one process-wide logger. With
// none installed a message is the line "[<level>] <text>" on standard output
// (the disk imager's output carries these lines); once a program installs
// its own logger nothing is written there any more.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>

namespace VX {

class Logger {
public:
    virtual void log(int32_t level, const char *format, va_list args)
        __attribute__((format(printf, 3, 0))) = 0;
    virtual void setLevel(int32_t level) = 0;
    virtual ~Logger() = default;
};

// Installs the process-wide logger (the previous one is released). An empty
// pointer is a programming error: std::runtime_error "init null logger!".
// Meant for start-up, before other threads log.
void setLogger(std::shared_ptr<Logger> logger);

// Messages with a level above this one are dropped; lower numbers matter
// more. Starts at 4.
int32_t logLevel();
// Stores the level and passes it to the installed logger.
void setLogLevel(int32_t level);

void log(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace VX
