// The backend's death and a silent backend: signals, the queue, the busy
// code, and calls that carry a limit of their own.
#include "gui/core/backend/status_block.h"
#include "tests/gui/core/backend/backend_fixture.h"

#include <QElapsedTimer>

#include <fcntl.h>
#include <sys/mman.h>

namespace sktest {
namespace {

using sklink::Value;

class Death : public FakeBackendTest {};

TEST_F(Death, KillNineReportsDiedOnceDropsTheQueueAndClearsTheBusyCode) {
    // A block of our own stands in for the backend's.
    const std::string name = "/sktest.block." + std::to_string(getpid());
    // A block left by an earlier run with the same process id would make O_EXCL fail.
    shm_unlink(name.c_str());
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kBeStatusSize), 0);
    auto *mine = static_cast<BeStatus *>(
        mmap(nullptr, kBeStatusSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    ASSERT_NE(mine, MAP_FAILED);
    ASSERT_TRUE(be_status_attach_named(name.c_str()));
    // A nonzero start value, so that the 0 expected later proves the death cleared it.
    mine->state = 5;

    auto b = started();
    int died = 0, timed_out = 0;
    QObject::connect(b.get(), &Backend::died, [&](const QString &) { died++; });
    QObject::connect(b.get(), &Backend::timed_out, [&](const QString &) { timed_out++; });
    std::vector<std::string> log;
    auto r = recorder("scan", &log);
    // The 5000 ms delays outlast the test's steps, so both scans are still unfinished when the
    // kill comes and neither may write to the log.
    ASSERT_TRUE(b->send("start_scan:type:proxy:", scan(1, 5000, r)).ok());
    ASSERT_TRUE(b->send("start_scan:type:proxy:", scan(2, 5000, r)).ok());
    ASSERT_EQ(kill(b->pid(), SIGKILL), 0);
    ASSERT_TRUE(until([&] { return died > 0; }));
    // Gives a second died signal or a late time-out the chance to arrive before the counts are
    // checked.
    SKApplication::pause(0.2);
    EXPECT_EQ(died, 1);
    EXPECT_EQ(timed_out, 0);
    EXPECT_FALSE(b->pending());
    EXPECT_EQ(b->queued(), 0u);
    EXPECT_EQ(mine->state, 0);
    // The code under test has let go of the block, but mine is a mapping of the test's own and
    // stays readable until munmap().
    EXPECT_EQ(be_status_block(), nullptr) << "the block stayed attached";
    // A call after the death fails at once and is no answer.
    EXPECT_EQ(b->sendInt("ready_to_respond"), -1);
    EXPECT_TRUE(log.empty());
    munmap(mine, kBeStatusSize);
    shm_unlink(name.c_str());
}

TEST_F(Death, ASilentBackendTimesOutButACallWithItsOwnLimitDoesNot) {
    BackendSettings s = settings("silent");
    s.replyTimeout = std::chrono::milliseconds(300);
    Backend b(s);
    ASSERT_TRUE(b.launch(false));
    ASSERT_TRUE(b.connect());
    int timed_out = 0, failures = 0;
    QObject::connect(&b, &Backend::timed_out, [&](const QString &) { timed_out++; });
    QObject::connect(&b, &Backend::call_failed,
                     [&](const QString &, const QString &) { failures++; });

    // The call brings its own 200 ms limit, below the general 300 ms. Running out shows in the
    // result and as call_failed, but does not raise timed_out.
    sklink::Result own = b.call("be_state", {}, std::chrono::milliseconds(200));
    EXPECT_EQ(own.status, sklink::Status::timed_out);
    EXPECT_EQ(timed_out, 0);

    EXPECT_EQ(failures, 1);
    // Without a limit of its own the call falls under replyTimeout: now timed_out fires and
    // call_failed stays at 1, so one failure never gives both signals.
    EXPECT_EQ(b.sendInt("be_state"), -1);
    EXPECT_EQ(timed_out, 1);
    EXPECT_EQ(failures, 1) << "a time-out gave two failure signals";
    b.terminate();
}

// quit() returns true when the backend leaves by itself and false when it had to be ended; in both
// cases it is no longer running afterwards.
TEST_F(Death, QuitWaitsForTheDeathAndEndsABackendThatStays) {
    auto b = started();
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(b->quit(0));
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_FALSE(b->is_running());

    auto stays = started("stay");
    int died = 0;
    QObject::connect(stays.get(), &Backend::died, [&](const QString &) { died++; });
    t.restart();
    EXPECT_FALSE(stays->quit(0));
    // The wait before a forced end is about five seconds; the lower bound sits slightly under that
    // to allow for timer rounding.
    EXPECT_GE(t.elapsed(), 4900);
    EXPECT_LT(t.elapsed(), 8000);
    EXPECT_FALSE(stays->is_running());
    EXPECT_EQ(died, 0) << "an awaited end is no death";
}

TEST_F(Death, RelaunchStartsAFreshBackend) {
    BackendSettings s = settings();
    Backend b(s);
    std::vector<std::string> log;
    ASSERT_TRUE(b.start(false, recorder("ui", &log)));
    const pid_t before = b.pid();
    ASSERT_TRUE(b.relaunch(false));
    // A new process id proves a new process, and the answer below shows that relaunch() also
    // connects, since the test does not.
    EXPECT_NE(b.pid(), before);
    EXPECT_TRUE(b.is_running());
    EXPECT_EQ(b.sendInt("ready_to_respond"), 1);
    // log is declared after b and so destroyed first; quitting here ends the backend while the log
    // still exists.
    b.quit(0);
}

}  // namespace
}  // namespace sktest
