// Module tests: the reconstruction's environment (hooks, fm_init, a
// workspace), a home folder and a bundle folder of their own, reports
// recorded, and the module registered from the definition files written
// there.
#pragma once

#include "engine/control/bridge/fe_report.h"
#include "engine/filemodules/gfm/gfm_module.h"
#include "engine/foundation/globals/be_globals.h"
#include "tests/engine/filemodules/cbr/cbr_fixture.h"
#include "tests/engine/filemodules/gfm/gfm_fixture.h"
#include "tests/support/recording_control.h"

#include <pthread.h>

#include <filesystem>
#include <string>

namespace sktest {

// Adds the module's folders and the recording control to the scanning fixture. A test puts its
// definition files first and calls registered() afterwards, because registration is what loads
// them.
class GfmModuleTest : public CbrTest {
  protected:
    void SetUp() override {
        CbrTest::SetUp();
        fm_src_table_init();
        fe_set_control(&control, &control, pthread_self());
        home = dir_.path() / "home";
        bundle = dir_.path() / "bundle";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(bundle);
        // The home folder has to be set before gfm_user_dir() is asked, since the user folder's
        // path follows from it.
        be_set_user_home(home.c_str());
        gfm_set_bundle_dir(bundle.c_str());
        user = gfm_user_dir();
        std::filesystem::create_directories(user);
    }
    void TearDown() override {
        // The module is dropped before the source table is emptied, as its definitions refer to
        // sources by index. The folder paths and the control are process-wide, so they are reset
        // while the fixture's own members still exist.
        gfm_forget();
        for (int32_t i = 1; i < fm_src_count(); ++i)
            if (FmSrc *s = fm_src_by_index(i)) fm_src_release(s);
        gfm_set_bundle_dir("");
        be_set_user_home("");
        fe_set_control(nullptr, nullptr, pthread_self());
        CbrTest::TearDown();
    }
    // Enciphers under the default key; a test that needs another key has to write the file itself.
    static void put(const std::filesystem::path &folder, const std::string &name,
                    const std::string &body) {
        write_text((folder / name).string(), encipher_text(body));
    }
    GfmModule *registered() {
        gfm_register(0, kGfmFmId);
        return gfm_module();
    }
    // With no module registered the loop does not run and the result is -1.
    int find(const char *title) {
        GfmModule *m = gfm_module();
        for (int32_t i = 0; m && i < m->count; ++i)
            if (m->table[i].installed && std::strcmp(m->table[i].title, title) == 0) return i;
        return -1;
    }
    // The title must be installed: the index from find() is used unchecked. Assert find() first
    // where a load may have failed.
    GfmDefinition &def(const char *title) { return gfm_module()->table[find(title)]; }
    bool reported(const char *selector, const std::string &part) {
        for (const RecordedCall &c : control.calls())
            if (c.selector == selector && c.texts.at(0).find(part) != std::string::npos)
                return true;
        return false;
    }

    RecordingControl control;
    std::filesystem::path home, bundle, user;
};

}  // namespace sktest
