// The engine thread: commands one at a time in order, reports and
// completions on the main thread in the order sent, alerts answered while
// the main thread waits, start-up with saved scans, and quit.
#include "tests/engine/control/engine/engine_fixture.h"

#include "engine/control/fs/file_system.h"
#include "engine/foundation/notify/notify.h"
#include "engine/media/media/media_hooks.h"
#include "engine/media/report/media_report.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

using namespace sktest;
namespace stdfs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

TEST_F(EngineTest, AnswersAndReportsInOrderOnTheMainThread) {
    start();
    EXPECT_EQ(link_->call([](ScanEngine &e) { return e.ready_to_respond(); }), 1);
    EXPECT_NE(fe_engine(), nullptr);
    // Drops what start-up reported, so that the count of 51 below covers only this command.
    control_.clear();

    std::thread::id engine_thread;
    int reply = link_->call([&](ScanEngine &e) {
        engine_thread = std::this_thread::get_id();
        for (int i = 0; i < 50; ++i) fe_status(0, "step %d", i);
        // A completion is sent after the 50 status lines to show that different kinds of message
        // keep one common order.
        e.control()->save_scan_file_complete(-7);
        return 3;
    });
    // The reply came after everything sent before it.
    std::vector<RecordedCall> calls = control_.calls();
    EXPECT_EQ(reply, 3);
    // 50 status lines and one completion. They are already recorded here because the waiting main
    // thread handles them before it gets the reply.
    ASSERT_EQ(calls.size(), 51u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(calls[i].selector, "status:");
        EXPECT_EQ(calls[i].texts[0], "step " + std::to_string(i));
    }
    EXPECT_EQ(calls[50].selector, "save_scan_file_complete:");
    EXPECT_EQ(calls[50].number, -7);
    for (const RecordedCall &c : calls) EXPECT_EQ(c.thread, std::this_thread::get_id());
    EXPECT_NE(engine_thread, std::this_thread::get_id());

    // Oneway commands run in the order queued, one at a time.
    std::vector<int> order;
    // post() returns at once, so i is captured by value. order may be captured by reference
    // because the call after the loop keeps it alive until all the commands have run.
    for (int i = 0; i < 20; ++i) link_->post([&order, i](ScanEngine &) { order.push_back(i); });
    // An empty call serves as a barrier: commands run in order, so its answer means that the 20
    // before it are done. The tests below use it in the same way.
    link_->call([](ScanEngine &) {});
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(EngineTest, AlertIsAnsweredWhileTheMainThreadWaits) {
    start();
    std::vector<std::string> order;  // engine thread only
    control_.answers = {2};
    // Runs on the main thread while the engine thread waits for the answer. It has to post: a
    // call() here would wait for the engine, which is itself waiting for this alert.
    control_.on_alert = [&] {
        // The application queues another command while the alert is up.
        link_->post([&order](ScanEngine &) { order.push_back("second"); });
    };
    link_->post([&order](ScanEngine &) {
        int answer = fe_alert("Title", "Message", "OK", "Cancel", nullptr);
        order.push_back("first answered " + std::to_string(answer));
    });
    // The alert is handled only once the main thread waits here, so "second" is queued behind this
    // call. The queue is then the alerting command, this call, "second" and the next call, which
    // is why one call would not be enough.
    link_->call([](ScanEngine &) {});  // waits through the alert
    link_->call([](ScanEngine &) {});  // after the command queued meanwhile
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], "first answered 2");
    EXPECT_EQ(order[1], "second");
    RecordedCall alert = control_.calls().back();
    EXPECT_EQ(alert.selector, "alert_title:msg:defbutn:altbutn:otherbutn:");
    // The fifth text is the third button, passed as null by the command and recorded as "(nil)".
    EXPECT_EQ(alert.texts[4], "(nil)");
    EXPECT_EQ(alert.thread, std::this_thread::get_id());
}

TEST_F(EngineTest, DevicesRemovedNoticeRunsAsACommand) {
    start();
    control_.clear();
    // The notice is posted on the main thread, but its work is queued for the engine thread; the
    // empty call waits until that work is done.
    notify_post("devices_removed", nullptr);  // from the main thread
    link_->call([](ScanEngine &) {});
    std::string text = log_.text();
    EXPECT_NE(text.find("-[ScanEngine devices_removed]"), std::string::npos) << text;
    EXPECT_NE(text.find("-[ScanEngine devices_refreshed]"), std::string::npos);
    for (const RecordedCall &c : control_.calls()) EXPECT_EQ(c.thread, std::this_thread::get_id());
}

TEST_F(EngineTest, InboxDescriptorSignalsWaitingReports) {
    start();
    // Nothing waits: a oneway command's report wakes the descriptor.
    link_->post([](ScanEngine &) { fe_status(0, "from the engine"); });
    // No call() is made in this test, so nothing is waiting inside the link and the descriptor
    // must become readable by itself. The wait is at most 5000 ms.
    pollfd p{link_->inbox_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    // Drains by hand as an event loop would, and repeats because one drain need not bring the
    // status. The time limit makes a lost report fail the test instead of hanging it.
    for (auto until = Clock::now() + std::chrono::seconds(5);
         control_.count_of("status:") == 0 && Clock::now() < until;)
        link_->inbox().drain();
    EXPECT_EQ(control_.last().texts[0], "from the engine");
}

TEST_F(EngineTest, StartUpInstallsTheLayersHooks) {
    // Checked before start(): the hook is in place from the fixture's set-up and does not depend
    // on a running engine thread.
    EXPECT_EQ(media_fs_hooks()->probe_media, &fs_probe_media);
    start();
    // A status from the media layer reaches the application.
    control_.clear();
    link_->call([](ScanEngine &) { media_report_status("probing %s", "disk"); });
    EXPECT_EQ(control_.last().selector, "status:");
    EXPECT_EQ(control_.last().texts[0], "probing disk");
}

TEST_F(EngineTest, StartUpLoadsTheSavedScans) {
    for (bool with_hooks : {true, false}) {
        SCOPED_TRACE(with_hooks ? "module hooks installed" : "every module hook empty");
        saved_scans(2);
        // Emptied only after the scans are written and before the engine starts, so it is the
        // loading that has to manage without module hooks.
        if (!with_hooks) engine_set_fm_hooks(nullptr);
        start();
        std::vector<ScanInfo> scans = scans_info();
        ASSERT_EQ(scans.size(), 2u);
        EXPECT_TRUE(log_.has("Loaded 2 existing scans from " + ws_path_)) << log_.text();
        EXPECT_TRUE(log_.has("Temp dir is \"" + ws_path_ + "\""));
        // Both rounds use the same workspace. Without this the second round would find the first
        // round's scans beside its own two.
        EXPECT_EQ(link_->call([](ScanEngine &e) { return e.delete_all_scans(); }), 0);
        stop();
        scx_reset_all();
        fm_tree_free(fm_current_tree());  // the next start makes its own
        engine_install_hooks();
        fm_set_register_fn(fm_code("fat "), nullptr);
        fm_set_register_fn(fm_code("ntfs"), nullptr);
        install_fake_module_hooks();
    }
}

TEST_F(EngineTest, QuitEndsInTimeAndRemovesOnlyRecoveredFiles) {
    for (bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "during a long command" : "idle");
        start();
        std::string keep = ws_path_ + "/keep.txt";
        std::ofstream(keep) << "stays";
        stdfs::create_directories(ws_path_ + "/Recovered Files/RFTemp/deep");
        std::ofstream(ws_path_ + "/Recovered Files/RFTemp/deep/x") << "goes";
        if (busy) {
            // Ends when the abort flag is raised, or after 30 s. That is far beyond the 5 s given
            // to quit, so a quit that did not raise the flag would fail the test.
            link_->post([](ScanEngine &) {
                CmdFrame frame("-[ScanEngine long_command]");
                auto until = Clock::now() + std::chrono::seconds(30);
                while (!bestatus()->abort_flag && Clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                frame.exit(bestatus()->abort_flag ? -5 : 0);
            });
            // Gives the engine thread time to get into the long command; otherwise quit could
            // arrive before there was anything to interrupt.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        auto t0 = Clock::now();
        EXPECT_TRUE(link_->quit(std::chrono::seconds(5)));
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
        EXPECT_FALSE(link_->running());
        // The whole folder goes, nested files included, while keep.txt beside it in the workspace
        // stays.
        EXPECT_FALSE(stdfs::exists(ws_path_ + "/Recovered Files"));
        EXPECT_TRUE(stdfs::exists(keep));
        EXPECT_TRUE(log_.has("Quit command"));
        EXPECT_EQ(fe_engine(), nullptr);
        // Commands after the end do nothing and answer a default value.
        EXPECT_EQ(link_->call([](ScanEngine &e) { return e.ready_to_respond(); }), 0);
        // With the link gone, stop() in TearDown has nothing left to quit.
        link_.reset();
        fm_tree_free(fm_current_tree());
    }
}

TEST_F(EngineTest, LinkedWorkspaceFallsBackToVarTmp) {
    // A planted link at the workspace is never used; the fallback is.
    std::string name = "SkarvelWorkspace-test-" + std::to_string(getpid());
    be_set_workspace_name(name.c_str());
    std::string elsewhere = (base_.path() / "elsewhere").string();
    stdfs::create_directories(elsewhere);
    stdfs::create_directory_symlink(elsewhere, location_ + "/" + name);
    link_ = std::make_unique<EngineLink>(&control_);
    ASSERT_TRUE(link_->start());
    EXPECT_TRUE(log_.has("tf_new failed for " + location_ + "/" + name + ", trying with /var/tmp"))
        << log_.text();
    EXPECT_TRUE(log_.has("Temp dir is \"/var/tmp/" + name + "\""));
    EXPECT_TRUE(stdfs::is_empty(elsewhere)) << "nothing was made through the link";
    struct stat st;
    // lstat looks at the entry itself, so a link standing in /var/tmp would not pass for the
    // folder made there.
    ASSERT_EQ(lstat(("/var/tmp/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The engine must be gone before its folder is. The folder lies outside the test's own
    // temporary folder, so it is removed by hand.
    stop();
    stdfs::remove_all("/var/tmp/" + name);
}

// Saves killed before their rename leave ".<name>.tmp.<pid>.<n>" files in
// the workspace and its scan folders: opening the workspace removes those of
// processes that are gone, and leaves a live one's and everything else.
TEST_F(EngineTest, StaleSaveTemporariesAreRemovedWhenTheWorkspaceOpens) {
    // Makes a process id that is known to be dead. The child leaves with _exit so that it runs
    // none of the parent's exit handlers, and waitpid is needed because an unreaped child still
    // counts as a process.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    // The parent process stands for the live one: it is running and is not this process.
    const std::string g = std::to_string(gone), live = std::to_string(getppid());
    stdfs::create_directories(ws_path_ + "/Scan.01");
    // The flag tells whether the file must still exist. The last two carry the dead id but do not
    // fit the pattern: one has no name before ".tmp", the other ends in "x" instead of a number.
    const std::vector<std::pair<std::string, bool>> files = {
        {ws_path_ + "/.saved.skscan.tmp." + g + ".0", false},
        {ws_path_ + "/Scan.01/.context.tmp." + g + ".3", false},
        {ws_path_ + "/Scan.01/.context.tmp." + live + ".1", true},
        {ws_path_ + "/Scan.01/context", true},
        {ws_path_ + "/Scan.01/.tmp." + g + ".1", true},
        {ws_path_ + "/Scan.01/.context.tmp." + g + ".x", true},
    };
    // Written before start(), because the clean-up happens while the workspace is being opened.
    for (const auto &[path, kept] : files) std::ofstream(path) << "x";
    start();
    for (const auto &[path, kept] : files) EXPECT_EQ(stdfs::exists(path), kept) << path;
}

}  // namespace
