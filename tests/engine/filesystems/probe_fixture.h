// Probing real volumes: a private workspace, the engine's hooks and module
// registrations as the start-up function installs them, and volumes made by
// the formatting tools in a scratch folder.
#pragma once

#include "engine/control/fmhooks/fm_hooks.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/scan/scan_context.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filesystems/startup/engine_startup.h"
#include "engine/foundation/fmsrc/fm_src.h"
#include "engine/media/media/media.h"
#include "tests/support/control_workspace.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace sktest {

class ProbeTest : public ControlWorkspace {
  protected:
    void SetUp() override {
        ControlWorkspace::SetUp();
        engine_install_hooks();
        fm_register_all(0);
    }
    void TearDown() override {
        for (Media *&m : media_) media_free(&m);
        ControlWorkspace::TearDown();
        fm_registry_clear();
        fs_set_module_hooks(nullptr);
        engine_set_fm_hooks(nullptr);
        fm_set_reread_prefs_hook(nullptr);
    }

  public:  // for the tables' image makers
    std::string path(const std::string &name) const { return (dir_.path() / name).string(); }

    // A sparse file of size bytes.
    std::string blank(const std::string &name, int64_t size) {
        const std::string p = path(name);
        std::ofstream(p, std::ios::binary | std::ios::trunc);
        if (truncate(p.c_str(), size) != 0) return "";
        return p;
    }

    // Runs a tool; the test fails when it does not succeed.
    static bool tool(const std::vector<std::string> &argv) {
        const int rc = run(argv);
        EXPECT_EQ(rc, 0) << argv[0] << " failed";
        return rc == 0;
    }

    static void patch(const std::string &p, int64_t offset, const std::string &bytes) {
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(offset);
        f.write(bytes.data(), std::streamsize(bytes.size()));
    }
    static std::string peek(const std::string &p, int64_t offset, size_t length) {
        std::ifstream f(p, std::ios::binary);
        f.seekg(offset);
        std::string out(length, '\0');
        f.read(out.data(), std::streamsize(length));
        out.resize(size_t(f.gcount()));
        return out;
    }

    // An unlisted file medium, freed by the fixture.
    Media *medium(const std::string &p) {
        Media *m = media_new(p.c_str(), nullptr, MEDIA_ATTACH_FILE, MEDIA_UNLISTED);
        if (m) media_.push_back(m);
        return m;
    }

    struct Probe {
        int result;
        int kind, subtype;
        std::string name;  // "" when the medium keeps no name
    };
    Probe probe(Media *m) {
        Probe p{};
        p.result = fs_probe_media(m);
        const int32_t packed = media_get_determined_fs_type(m);
        p.kind = packed >> 4;
        p.subtype = packed & 0xF;
        p.name = media_get_name(m) ? media_get_name(m) : "";
        return p;
    }
    Probe probe(const std::string &p) { return probe(medium(p)); }

    // A file system of the kind on the medium in a prescan context of its
    // own; release with drop().
    FileSystem *make_fs(Media *m, int32_t kind) {
        scan_ = scx_new_prescan(m, tf_workspace());
        return scan_ ? fs_create_by_type(scan_, kind) : nullptr;
    }
    void drop(FileSystem **fs) {
        fs_destroy(fs);
        scx_free(&scan_);
    }

    std::vector<Media *> media_;
    ScanContext *scan_ = nullptr;
};

}  // namespace sktest
