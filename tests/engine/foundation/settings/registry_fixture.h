// Registry tests start from an empty tree over empty settings, with the
// built-in source (index 0) as the default source, counting "PrefsChanged".
#pragma once

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/notify/notify.h"
#include "engine/foundation/settings/fm_registry.h"
#include "tests/engine/foundation/settings/settings_fixture.h"

#include <string>

namespace sktest {

class RegistryTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        fm_init_builtin_source();
        fm_node_free(fm_root());
        clear_engine_errors();
        prefs_changed = 0;
        notify_observe("PrefsChanged", count_prefs_changed, &prefs_changed);
    }
    void TearDown() override {
        notify_unobserve("PrefsChanged", count_prefs_changed, &prefs_changed);
        fm_node_free(fm_root());
        SettingsTest::TearDown();
    }
    static void count_prefs_changed(const char *, void *, void *user) {
        ++*static_cast<int *>(user);
    }

    // The stored value of section / key, or "absent".
    static std::string stored(const char *section, const char *key) {
        int64_t v = 0;
        return prefs_get_int64(section, key, &v) == 0 ? std::to_string(v) : "absent";
    }

    int prefs_changed = 0;
};

}  // namespace sktest
