// Media-layer tests run over empty settings, a zeroed status block
// and fake report hooks that keep what the application would have been told.
#pragma once

#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/media/report/media_report.h"
#include "tests/engine/foundation/settings/registry_fixture.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sktest {

struct SlowReport {
    std::string device;
    int64_t offset;
    uint32_t duration_ms;
};

// What the fake bridge received, from any thread.
struct FakeReports {
    std::mutex mutex;
    std::vector<std::string> status;
    std::vector<SlowReport> slow;
    // Runs on every status text, on the reporting thread.
    std::function<void(const std::string &)> on_status;

    static FakeReports &get() {
        static FakeReports reports;
        return reports;
    }
    static void status_hook(const char *text) {
        FakeReports &r = get();
        std::function<void(const std::string &)> then;
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            r.status.push_back(text);
            then = r.on_status;
        }
        if (then) then(text);
    }
    static void slow_hook(const char *device, int64_t offset, uint32_t ms) {
        FakeReports &r = get();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.slow.push_back({device, offset, ms});
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        status.clear();
        slow.clear();
        on_status = nullptr;
    }
    std::vector<SlowReport> slow_reports() {
        std::lock_guard<std::mutex> lock(mutex);
        return slow;
    }
    bool has_status(const std::string &text) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto &s : status)
            if (s == text) return true;
        return false;
    }
};

class MediaReportTest : public RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        bestatus_clear();
        reports().reset();
        static const MediaReportHooks hooks = {FakeReports::status_hook, FakeReports::slow_hook};
        media_report_set_hooks(&hooks);
    }
    void TearDown() override {
        media_report_set_hooks(nullptr);
        reports().reset();
        bestatus_clear();
        RegistryTest::TearDown();
    }
    static FakeReports &reports() { return FakeReports::get(); }
    // Sets a declared integer setting as the application would.
    static void set_setting(const char *group, const char *name, int64_t value) {
        ASSERT_EQ(fm_property_set_int_by_path(group, name, value), 0) << group << "/" << name;
    }
};

}  // namespace sktest
