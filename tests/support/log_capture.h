// Sends the engine log to a temporary file for the life of the object, so
// that a test can look for the lines a failure must leave.
#pragma once

#include "engine/foundation/log/log.h"
#include "tests/support/temp_files.h"

#include <string>

namespace sktest {

class LogCapture {
  public:
    LogCapture() : dir_("log") {
        path_ = (dir_.path() / "ScanEngineLog.txt").string();
        log_set_path(path_.c_str());
    }
    ~LogCapture() {
        log_close();
        log_set_path("");
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    // Everything logged so far.
    std::string text() {
        log_flush();
        return read_file(path_);
    }
    bool has(const std::string &line) { return text().find(line) != std::string::npos; }

  private:
    TempDir dir_;
    std::string path_;
};

}  // namespace sktest
