// The reconstruction's tests: settings and a workspace of their own, the
// engine's hooks and fm_init as at start-up ("cbr " first in the list), toy
// modules registered by each test, images written by the tests.
#pragma once

#include "engine/control/fmhooks/fm_hooks.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/suspend/suspend.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filesystems/startup/engine_startup.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/fmsrc/fm_src.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/engine/foundation/settings/registry_fixture.h"
#include "tests/support/cbr_pass.h"
#include "tests/support/temp_files.h"
#include "tests/support/toy_modules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace sktest {

// Gives each test its own settings, workspace and module list. TearDown undoes what SetUp did to
// the process-wide state, so a test may call the pair again between cases.
class CbrTest : public RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        ASSERT_TRUE(dir_.ok());
        ws_path_ = (dir_.path() / "SkarvelWorkspace").string();
        // A second SetUp in the same test finds the same dir_, and create_directory accepts a
        // directory that already exists.
        std::filesystem::create_directory(ws_path_);
        root_ = tf_new(nullptr, ws_path_.c_str());
        ASSERT_NE(root_, nullptr);
        tf_set_workspace(root_);
        reset_state();
        engine_install_hooks();
        // These null entries go in before fm_init runs, so the three file-system codes have no
        // register function by the time it builds the module list.
        fm_set_register_fn(fm_code("fat "), nullptr);
        fm_set_register_fn(fm_code("ntfs"), nullptr);
        fm_set_register_fn(fm_code("hfs "), nullptr);
        fm_init(0);
        clear_engine_errors();
    }
    void TearDown() override {
        reset_state();
        toy_forget_all();
        fm_registry_clear();
        fm_tree_free(fm_current_tree());
        fs_set_module_hooks(nullptr);
        engine_set_fm_hooks(nullptr);
        fm_set_reread_prefs_hook(nullptr);
        // The global workspace pointer is cleared before root_ is freed, so it never points at
        // freed memory.
        tf_set_workspace(nullptr);
        tf_free(&root_);
        RegistryTest::TearDown();
    }
    // Called from both SetUp and TearDown, because a suspend or abort flag left over from one test
    // would stop the next one's scan.
    static void reset_state() {
        scx_reset_all();
        fs_clear_types();
        sr_clear_context();
        BeStatus *st = bestatus();
        st->abort_flag = 0;
        st->suspend_flag = 0;
        st->can_suspend = 0;
        st->early_end_flag = 0;
        file_clear_write_failed();
    }

    // A setting of "Scanning/<cbr name>" (zspans, disable_ifms, ...).
    static void set_scan_setting(const char *name, int64_t value) {
        const std::string path = std::string("Scanning/") + cbr_get_name();
        fm_property_set_int_by_path(path.c_str(), name, value);
    }

    // An image of size bytes (zeros) with pieces written at their offsets.
    std::string image(const std::string &name, int64_t size,
                      const std::vector<std::pair<int64_t, std::string>> &pieces) {
        const std::string p = (dir_.path() / name).string();
        std::string bytes(size_t(size), '\0');
        // Later pieces overwrite earlier ones. A piece that runs past the end makes the image
        // longer than size, and an offset beyond the end throws.
        for (const auto &[off, data] : pieces) bytes.replace(size_t(off), data.size(), data);
        // The temporary stream is closed at the end of this statement, so the image is complete on
        // disk when its path is returned.
        std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
        return p;
    }

    // The records of a workspace file of the reconstruction.
    template <typename T>
    std::vector<T> records(FileSystem *fs, const char *name) {
        // Returns an empty vector for a missing file as well as for an empty one. Bytes left over
        // after the last whole record are dropped. T must have the same layout as the records on
        // disk.
        std::vector<T> out;
        std::ifstream in(std::string(fs->folder->path) + "/" + name, std::ios::binary);
        T r;
        while (in.read(reinterpret_cast<char *>(&r), sizeof r)) out.push_back(r);
        return out;
    }
    bool exists(FileSystem *fs, const char *name) {
        return std::filesystem::exists(std::string(fs->folder->path) + "/" + name);
    }
    std::string path(const std::string &name) const { return (dir_.path() / name).string(); }

    // Outlives the TearDown and SetUp pairs inside a test, so images from earlier cases stay until
    // they are overwritten.
    TempDir dir_{"skcbr"};
    std::string ws_path_;
    TempFiles *root_ = nullptr;
};

// Whether a classification list (fm_classify_head, fm_classify_sectors)
// names the category path.
inline bool lists_category(const MemBuf *list, const std::string &path) {
    const auto *records = reinterpret_cast<const FmCatRecord *>(list->data);
    // The match is on the full path and is case-sensitive: "Misc" does not match a record for
    // "Misc/Toy".
    for (int32_t i = 0; i < list->count; ++i)
        if (path == records[i].path) return true;
    return false;
}

}  // namespace sktest
