// A private workspace for the control layer's tests, with the scan slots,
// the type registry and the status block's flags empty before and after.
#pragma once

#include "engine/control/fs/file_system.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/suspend/suspend.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace sktest {

class ControlWorkspace : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        ws_path_ = (dir_.path() / "SkarvelWorkspace").string();
        std::filesystem::create_directory(ws_path_);
        root_ = tf_new(nullptr, ws_path_.c_str());
        ASSERT_NE(root_, nullptr);
        tf_set_workspace(root_);
        reset();
    }
    void TearDown() override {
        reset();
        tf_set_workspace(nullptr);
        tf_free(&root_);
    }
    static void reset() {
        scx_reset_all();
        fs_clear_types();
        sr_clear_context();
        BeStatus *st = bestatus();
        st->state = 0;
        st->abort_flag = 0;
        st->suspend_flag = 0;
        st->can_suspend = 0;
    }
    std::string in_ws(const std::string &name) const { return ws_path_ + "/" + name; }

    TempDir dir_{"skctl"};
    std::string ws_path_;
    TempFiles *root_ = nullptr;
};

}  // namespace sktest
