// ScanControl in this process: its engine on E1's thread, served on a real
// link to a client thread that plays the application.
#pragma once

#include "platform/link/byte_sum.h"
#include "engine/control/scancontrol/scan_control.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filesystems/startup/engine_startup.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/settings/prefs.h"
#include "engine/foundation/status/bestatus.h"
#include "platform/link/server.h"
#include "tests/support/backend_process.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

namespace sktest {

using namespace std::chrono_literals;

class ScanControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        std::string home = (dir_.path() / "home").string(), loc = (dir_.path() / "loc").string();
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(loc);
        be_set_user_home(home.c_str());
        prefs_set_home(home.c_str());
        be_set_workspace_location(loc.c_str());
        be_set_workspace_name("SkarvelWorkspace");
        bestatus()->state = 0;
        bestatus()->abort_flag = 0;
        clear_engine_errors();
        clear_backend_errors();
        engine_install_hooks(ui_report_text);
        control_ = make_control();
        ASSERT_TRUE(control_->init_engine());
    }
    virtual std::unique_ptr<ScanControl> make_control() { return std::make_unique<ScanControl>(); }
    void TearDown() override {
        if (control_) control_->engine().quit();
        control_.reset();
        fm_tree_free(fm_current_tree());  // the next start makes its own
        clear_engine_errors();
        clear_backend_errors();
        bestatus()->abort_flag = 0;
    }
    // Serves control_ on a link; the client runs `client` on its own thread
    // and the main thread serves until it is done.
    void with_client(const std::function<void(BackendClient &)> &client,
                     std::chrono::milliseconds within = 30s) {
        std::string name = "sktest-sc-" + std::to_string(getpid());
        sklink::Options o;
        o.token = "abcdef0123";
        o.authenticator = std::make_shared<Authenticator>();
        std::string why;
        auto server = sklink::Server::register_name(name, control_->make_servant(), o, &why);
        ASSERT_TRUE(server) << why;
        std::atomic<bool> done{false};
        std::thread t([&] {
            BackendClient app;
            std::string w;
            if (app.connect(name, o.token, &w))
                client(app);
            else
                ADD_FAILURE() << w;
            app.drop();
            done = true;
        });
        // The client's end may come after the last event the server saw:
        // short rounds, so that its end is seen at once.
        const auto end = std::chrono::steady_clock::now() + within;
        while (!done && std::chrono::steady_clock::now() < end)
            server->run_until([&] { return done.load(); }, 50ms);
        t.join();
        EXPECT_TRUE(done);
        server->close();
    }

    TempDir dir_;
    std::unique_ptr<ScanControl> control_;
};

}  // namespace sktest
