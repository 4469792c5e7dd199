// A Backend over the scripted fake backend, and receivers that record what
// reaches them.
#pragma once

#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/waits.h"
#include "tests/support/fake_backend.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace sktest {

// Built from the same table that recorder() walks, so the declared methods and the handlers cannot
// drift apart.
inline sklink::Protocol ui_protocol() {
    std::vector<sklink::Method> methods;
    for (const ScMethod &m : kUiProtocol)
        methods.push_back(
            {m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
    return sklink::Protocol("UiProtocol", std::move(methods));
}

// Appends "<tag> <selector>" to a shared log for every message it receives.
inline std::shared_ptr<sklink::Servant> recorder(const std::string &tag,
                                                 std::vector<std::string> *log,
                                                 std::function<void()> on_message = {}) {
    auto s = std::make_shared<sklink::Servant>(ui_protocol());
    // Every handler holds a copy of the raw log pointer, so the vector must outlive the servant.
    for (const ScMethod &m : kUiProtocol)
        s->on(m.selector, [tag, log, on_message](sklink::Invocation &c) {
            // With tag "ui" and a first argument of 3 the line ends in " 3"; a first argument of
            // another type is left out.
            std::string line = tag + " " + c.selector();
            if (!c.args().empty() && c.arg(0).is(sklink::Value::Type::int32))
                line += " " + std::to_string(c.arg(0).as_i32());
            log->push_back(line);
            // Runs after the line is stored, so the callback already finds it in the log.
            if (on_message) on_message();
            return sklink::Value();
        });
    return s;
}

// The process id separates test programs running side by side, the counter the backends within
// one.
inline std::string unique_ui_name() {
    static std::atomic<int> n{0};
    return "sktest.fake." + std::to_string(getpid()) + "." + std::to_string(n++);
}

class FakeBackendTest : public ::testing::Test {
  protected:
    // Mode and record path reach the fake backend through the environment, which a child process
    // gets at launch. Call this before launching, and launch before calling it again with another
    // mode.
    BackendSettings settings(const char *mode = "") {
        setenv("SKTEST_FAKE_MODE", mode, 1);
        record_ = dir_.path() + "/record";
        setenv("SKTEST_FAKE_RECORD", record_.toUtf8().constData(), 1);
        BackendSettings s;
        s.path = QString::fromStdString(fake_backend_program());
        s.uiName = QString::fromStdString(unique_ui_name());
        s.workspace = dir_.path();
        s.arguments = {"Skarvel"};
        s.retry = {std::chrono::milliseconds(20), 250, {}};
        return s;
    }
    std::unique_ptr<Backend> started(const char *mode = "") {
        // The fatal ASSERT macros need a function returning void, so a failure here is reported
        // and the test still gets its object.
        auto b = std::make_unique<Backend>(settings(mode));
        EXPECT_TRUE(b->launch(false));
        EXPECT_TRUE(b->connect());
        return b;
    }
    void TearDown() override {
        // The environment belongs to the whole process; a mode left behind would reach backends
        // launched by later tests.
        unsetenv("SKTEST_FAKE_MODE");
        unsetenv("SKTEST_FAKE_RECORD");
    }
    QStringList recorded() const {
        QFile f(record_);
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        // "a\nb\n" splits into "a", "b" and an empty string, which is no record.
        if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
        return lines;
    }
    // Serves events until cond() or the time is up.
    static bool until(const std::function<bool()> &cond, double seconds = 10) {
        // wait_while() waits as long as its condition holds, hence the negation; true means cond()
        // came in time.
        return SKApplication::wait_while([&] { return !cond(); }, seconds);
    }

    // Removed with the fixture, after the locals of the test body, such as its backends, are gone.
    QTemporaryDir dir_;
    QString record_;
};

// Arguments in the order of start_scan:type:proxy:, with the delay travelling in the place of the
// type.
inline sklink::Args scan(int32_t id, int32_t delay_ms, std::shared_ptr<sklink::Receiver> r) {
    return {sklink::Value(id), sklink::Value(delay_ms), sklink::Value(std::move(r))};
}

}  // namespace sktest
