// An engine on its own thread over a private workspace location, home and
// log, talking to a headless connection object. Scans for the tests are
// made with a fake file-system module (type 4) over real image files.
#pragma once

#include "engine/control/bridge/fe_report.h"
#include "engine/control/engine/cmd_frame.h"
#include "engine/control/engine/engine_link.h"
#include "engine/control/engine/scan_engine.h"
#include "engine/control/fmhooks/fm_hooks.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/scanarch/scan_archive.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filesystems/startup/engine_startup.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/settings/prefs.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/include/be_status.h"
#include "engine/include/scan_info.h"
#include "engine/media/media/media.h"
#include "tests/support/fake_fs_modules.h"
#include "tests/support/headless_control.h"
#include "tests/support/log_capture.h"
#include "tests/support/pattern_image.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sktest {

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(base_.ok());
        home_ = (base_.path() / "home").string();
        location_ = (base_.path() / "loc").string();
        std::filesystem::create_directories(home_);
        std::filesystem::create_directories(location_);
        ws_path_ = location_ + "/SkarvelWorkspace";
        be_set_user_home(home_.c_str());
        prefs_set_home(home_.c_str());
        prefs_clear_all();
        prefs_save();
        be_set_workspace_location(location_.c_str());
        be_set_workspace_name("SkarvelWorkspace");
        bestatus()->abort_flag = 0;
        engine_install_hooks();
        // The fake module stands in for the real file-system modules.
        fm_set_register_fn(fm_code("fat "), nullptr);
        fm_set_register_fn(fm_code("ntfs"), nullptr);
        fm_set_register_fn(fm_code("hfs "), nullptr);
        install_fake_module_hooks();
        fat_.archive_items = true;
        image_ = (base_.path() / "a.img").string();
        ASSERT_TRUE(make_pattern_image(image_, 1 << 20, 4096));
    }
    void TearDown() override {
        stop();
        scx_reset_all();
        scx_set_context_writer(nullptr);
        fs_clear_types();
        fs_set_module_hooks(nullptr);
        engine_set_fm_hooks(nullptr);
        fm_registry_clear();
        fm_tree_free(fm_current_tree());
        fm_node_free(fm_root());
        for (Media *&m : media_) media_free(&m);
        tf_set_workspace(nullptr);
        fe_set_temp_root(nullptr);
        prefs_clear_all();
        prefs_save();
        be_set_workspace_location("");
        be_set_user_home("");
        bestatus()->abort_flag = 0;
    }

    void start() {
        install_fake_module_hooks();
        fs_register_type(as_module(&fat_), 4);
        link_ = std::make_unique<EngineLink>(&control_);
        ASSERT_TRUE(link_->start());
    }
    void stop() {
        if (link_) {
            // Quitting saves the settings and removes recovered files: on a
            // machine busy writing that can pass the link's 5 s, a hang
            // cannot pass a minute.
            EXPECT_TRUE(link_->quit(std::chrono::seconds(60)));
        }
        link_.reset();
    }

    // A medium over a device node (a loop device).
    Media *device_medium(const std::string &path, const char *name) {
        Media *m = media_new(path.c_str(), name, 0, 0);
        EXPECT_NE(m, nullptr);
        if (m) media_.push_back(m);
        return m;
    }
    // The engine's anomalous-condition list as text ("" when empty).
    std::string error_list() {
        return link_->call([](ScanEngine &e) {
            const char *s = e.error_list_str();
            return std::string(s ? s : "");
        });
    }
    Media *medium(const char *name) {
        Media *m = media_new(image_.c_str(), name, MEDIA_ATTACH_FILE, 0);
        EXPECT_NE(m, nullptr);
        media_.push_back(m);
        return m;
    }
    // n completed scans written into the workspace folder before the
    // engine starts, then forgotten as a quitting engine would.
    void saved_scans(int n) {
        std::filesystem::create_directories(ws_path_);
        TempFiles *root = tf_new(nullptr, ws_path_.c_str());
        ASSERT_NE(root, nullptr);
        tf_set_workspace(root);
        fs_register_type(as_module(&fat_), 4);
        scx_set_context_writer(scx_write_context);
        Media *m = medium("Disk A");
        for (int i = 0; i < n; ++i) {
            ScanContext *c = scx_new_scan(SCAN_QUICK, m, root);
            ASSERT_NE(c, nullptr);
            ASSERT_NE(fs_create_by_type(c, 4), nullptr);
            scx_end_scan(c, 0);
        }
        for (int i = 1; i <= 15; ++i) {
            ScanContext *c = scx_get_slot(i);
            if (c && c->folder) scx_free(&c);
        }
        fs_clear_types();
        tf_set_workspace(nullptr);
        tf_free(&root);
    }
    std::vector<ScanInfo> scans_info() {
        MemBuf *mb = link_->call([](ScanEngine &e) { return e.get_scans_info(); });
        std::vector<ScanInfo> v;
        if (mb) {
            auto *p = reinterpret_cast<ScanInfo *>(mb->data);
            v.assign(p, p + mb->count);
            membuf_free(mb);
        }
        return v;
    }

    TempDir base_{"skeng"};
    std::string home_, location_, ws_path_, image_;
    LogCapture log_;
    HeadlessControl control_;
    std::unique_ptr<EngineLink> link_;
    FakeModule fat_{"FAT", "MSDOS Filesystem"};
    std::vector<Media *> media_;
};

}  // namespace sktest
