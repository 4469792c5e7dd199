// Settings tests run against a private home folder with empty settings and
// a log of their own.
#pragma once

#include "engine/foundation/log/log.h"
#include "engine/foundation/settings/prefs.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace sktest {

// Sets an environment variable for the scope.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv() { restore(); }
    void restore() {
        if (done_) return;
        done_ = true;
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

  private:
    std::string name_;
    std::optional<std::string> old_;
    bool done_ = false;
};

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.ok());
        log_path = (home.path() / "ScanEngineLog.txt").string();
        log_set_path(log_path.c_str());
        prefs_set_home(home.path().c_str());
        prefs_clear_all();
        ASSERT_EQ(prefs_save(), 0);
    }
    void TearDown() override {
        prefs_clear_all();
        prefs_save();
        log_close();
    }
    std::string log_text() const { return read_file(log_path); }

    TempDir home{"sksettings"};
    std::string log_path;
};

}  // namespace sktest
