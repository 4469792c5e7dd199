// The real SKBackend program, driven over the link by a test client.
#include "engine/include/dev_info.h"
#include "engine/include/media_info.h"
#include "tests/support/backend_session.h"
#include "tests/support/loop_device.h"
#include "tests/support/temp_files.h"

#include "engine/foundation/globals/be_globals.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

using namespace std::chrono_literals;
using sktest::BackendClient;
using sktest::BackendProcess;

// The process id separates test programs running at once, and the counter separates the tests
// within one: process 4711 gets sktest-be-4711-0, then sktest-be-4711-1.
std::string unique_name() {
    static std::atomic<int> n{0};
    return "sktest-be-" + std::to_string(getpid()) + "-" + std::to_string(n++);
}

const std::string kToken = "0123456789abcdef0123456789abcdef";

// The fixture only prepares a folder, a name and arguments. Each test starts its own
// BackendProcess, because the tests differ in arguments, token, environment and the way the
// backend ends.
class SkBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        if (access(sktest::backend_program().c_str(), X_OK) != 0)
            GTEST_SKIP() << "SKBackend not built";
        name_ = unique_name();
    }
    // The workspace WS lies inside the temporary folder, which is where log_text() looks for the
    // log.
    std::vector<std::string> args() const {
        return {"-appname",       "SkTest", "-ui",        name_,
                "-workspacename", "WS",     "-workspace", dir_.path().string()};
    }
    std::string log_text() const {
        return sktest::read_text((dir_.path() / "WS" / "ScanEngineLog.txt").string());
    }
    // Waits until the log holds text (the backend logs from its own loop).
    bool log_has(const std::string &text, std::chrono::milliseconds within = 5s) const {
        // The file is read afresh every 20 ms until the text appears or the time is up. A single
        // read could come before the backend has written the line.
        auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            if (log_text().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    sktest::TempDir dir_;
    std::string name_;
};

TEST_F(SkBackend, AnswersTheApplicationsFirstCallsAndQuitsWhenIdle) {
    BackendProcess be(args(), kToken);
    BackendClient app;
    std::string why;
    ASSERT_TRUE(app.connect(name_, kToken, &why)) << why;
    // The answer is 42 whatever number is sent, the smallest and largest 32-bit values included.
    for (uint32_t probe : {0u, 7u, 0xffffffffu}) {
        sklink::Result r = app.call("validate:", {sklink::Value(probe)});
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.value.as_u32(), 42u) << probe;
    }
    ASSERT_TRUE(app.attach());
    EXPECT_EQ(app.call("be_state").value.as_i32(-1), 0);
    EXPECT_EQ(app.call("ready_to_respond").value.as_i32(), 1);
    sklink::Result errors = app.call("error_list");
    ASSERT_TRUE(errors.ok()) << errors.message;
    EXPECT_EQ(errors.value.as_string(), "");
    // Not in the application's protocol: refused, never dispatched.
    EXPECT_FALSE(app.call("busy").ok());

    ASSERT_TRUE(app.call("quit:", {sklink::Value(int32_t(0))}).ok());
    // The exit is awaited before the log is read, so the log is complete and the checks below need
    // no polling.
    EXPECT_EQ(be.wait_exit(10s), 0);
    std::string log = log_text();
    EXPECT_NE(log.find("argv[0] = \"-appname\""), std::string::npos);
    EXPECT_NE(log.find("Connection name: " + name_), std::string::npos);
    EXPECT_NE(log.find("SkTest version "), std::string::npos);
    EXPECT_NE(log.find("Linux "), std::string::npos);
}

TEST_F(SkBackend, RefusesClientsWithoutTheTokenAndServesOn) {
    BackendProcess be(args(), kToken);
    struct Case {
        const char *what;
        std::string token;
    } cases[] = {{"no token", ""}, {"wrong token", "ffffffffffffffffffffffffffffffff"}};
    // The name must be up before strangers try it.
    {
        // This client stays connected through all the attempts that follow. After each refusal it
        // calls again, which shows that the backend neither ended nor stopped serving it.
        BackendClient first;
        std::string why;
        ASSERT_TRUE(first.connect(name_, kToken, &why)) << why;
        ASSERT_EQ(first.call("validate:", {sklink::Value(1u)}).value.as_u32(), 42u);
        ASSERT_TRUE(first.attach());
        for (const Case &c : cases) {
            BackendClient stranger;
            EXPECT_FALSE(stranger.connect(name_, c.token, &why)) << c.what;
            EXPECT_TRUE(be.running()) << c.what;
            EXPECT_EQ(first.call("validate:", {sklink::Value(2u)}).value.as_u32(), 42u) << c.what;
        }
        // The two refusals are logged with different texts, so the log tells a client without a
        // token from one with a wrong token.
        EXPECT_TRUE(log_has("no token presented")) << log_text();
        EXPECT_TRUE(log_has("wrong token"));
        // Only root can switch to another user, so this part is left out otherwise.
        if (geteuid() == 0) {
            // Another user may not even reach the name.
            pid_t child = fork();
            // The child leaves through _exit() on every path, so it never returns into the test
            // runner. Its status is 0 when the connection was refused, 1 when it was accepted and
            // 2 when the user could not be changed.
            if (child == 0) {
                // The group has to change first: once setuid() has given up root, the process may
                // no longer change its group.
                if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
                BackendClient other;
                std::string w;
                // The right token is presented here, so a refusal comes from the user and not from
                // the token.
                _exit(other.connect(name_, kToken, &w) ? 1 : 0);
            }
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ(first.call("validate:", {sklink::Value(3u)}).value.as_u32(), 42u);
        }
        ASSERT_TRUE(first.call("quit:", {sklink::Value(int32_t(0))}).ok());
    }
    EXPECT_EQ(be.wait_exit(10s), 0);
}

TEST_F(SkBackend, ApplicationGoingAwayEndsTheBackend) {
    BackendProcess be(args(), kToken);
    {
        BackendClient app;
        std::string why;
        ASSERT_TRUE(app.connect(name_, kToken, &why)) << why;
        ASSERT_TRUE(app.attach());
        // A second client (a previewer's probe) leaving ends nothing.
        BackendClient probe;
        // The probe connects but does not attach. Dropping it changes nothing, while dropping the
        // attached client below ends the backend.
        ASSERT_TRUE(probe.connect(name_, kToken, &why)) << why;
        EXPECT_EQ(probe.call("validate:", {sklink::Value(0u)}).value.as_u32(), 42u);
        probe.drop();
        EXPECT_EQ(app.call("validate:", {sklink::Value(0u)}).value.as_u32(), 42u);
        // No quit is sent: the lost connection alone has to end the backend, and still with status
        // 0.
        app.drop();
    }
    EXPECT_EQ(be.wait_exit(10s), 0);
    EXPECT_NE(log_text().find("Front end connection died"), std::string::npos);
}

TEST_F(SkBackend, SetUiPidOfAnotherProcessIsRefused) {
    BackendProcess be(args(), kToken);
    BackendClient app;
    std::string why;
    ASSERT_TRUE(app.connect(name_, kToken, &why)) << why;
    // Process 1 is not the caller, so the call is refused. The caller's own id is accepted, and
    // accepted again when it is repeated.
    EXPECT_FALSE(app.call("set_ui_pid:", {sklink::Value(int32_t(1))}).ok());
    EXPECT_TRUE(app.call("set_ui_pid:", {sklink::Value(int32_t(getpid()))}).ok());
    // Once more: no second monitor, still answered.
    EXPECT_TRUE(app.call("set_ui_pid:", {sklink::Value(int32_t(getpid()))}).ok());
    EXPECT_TRUE(log_has("VM Size UI="));
    // Gives a second monitor time to write its own line. Without the pause the search below could
    // pass simply because it looked too early.
    std::this_thread::sleep_for(200ms);
    std::string log = log_text();
    size_t first = log.find("VM Size UI=");
    // Searches from just past the first match, so a result of npos means that the line occurs
    // once.
    EXPECT_EQ(log.find("VM Size UI=", first + 1), std::string::npos) << "two monitors";
    ASSERT_TRUE(app.call("quit:", {sklink::Value(int32_t(0))}).ok());
    EXPECT_EQ(be.wait_exit(10s), 0);
}

// The application's side in a child process, acting as `uid`'s launcher
// would see it (PKEXEC_UID names the real user); `then` runs after attach.
// The child's exit status: 0 when everything it did was answered.
pid_t app_child(const std::string &name, uid_t uid,
                const std::function<int(BackendClient &)> &then) {
    // Only the parent returns from here, with the child's process id. The child ends in _exit() on
    // every path: 3 when it cannot connect, 4 when it cannot attach, otherwise the value of
    // `then`.
    pid_t child = fork();
    if (child != 0) return child;
    // Set before be_init_real_user() is called, so that the child takes on the given user before
    // it connects.
    setenv("PKEXEC_UID", std::to_string(uid).c_str(), 1);
    be_init_real_user();
    BackendClient app;
    std::string why;
    if (!app.connect(name, kToken, &why)) {
        fprintf(stderr, "%s\n", why.c_str());
        _exit(3);
    }
    if (!app.attach()) _exit(4);
    _exit(then(app));
}

// Waits for the child and folds both ways of ending into one number: a normal exit gives its
// status, and death by a signal gives 128 plus the signal, so SIGKILL (9) reads as 137. A failed
// wait gives -1.
int child_status(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(SkBackend, AsRootForAUserQuitGivesTheSettingsToThatUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const uid_t nobody = 65534;
    std::filesystem::path home = dir_.path() / "home", loc = dir_.path() / "loc";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(loc);
    // The home and workspace folders are given to the user, so that the user may write there; the
    // test runs as root, which made them.
    for (const auto &p : {dir_.path(), home, loc}) ASSERT_EQ(chown(p.c_str(), nobody, nobody), 0);
    chmod(dir_.path().c_str(), 0755);
    BackendProcess be({"-appname", "SkTest", "-ui", name_, "-uhome", home.string(),
                       "-workspacename", "WS", "-workspace", loc.string()},
                      kToken, {"PKEXEC_UID=65534"});
    // The application's side runs in a child because it takes on another user's identity, which
    // must not stay with the test process. Status 5 means the backend was not ready, 6 that quit
    // was not answered.
    pid_t app = app_child(name_, nobody, [](BackendClient &c) {
        if (c.call("ready_to_respond").value.as_i32() != 1) return 5;
        return c.call("quit:", {sklink::Value(int32_t(0))}).ok() ? 0 : 6;
    });
    EXPECT_EQ(child_status(app), 0);
    EXPECT_EQ(be.wait_exit(10s), 0);
    // lstat() describes the entry itself and does not follow a symbolic link, so the owner checked
    // is that of whatever stands at this path.
    struct stat st;
    std::string prefs = (home / ".config" / "SkTest" / "prefs.plist").string();
    ASSERT_EQ(lstat(prefs.c_str(), &st), 0) << prefs;
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_gid, nobody);
}

// Each entry below a folder: its inode, owner, mode and size.
std::map<std::string, std::vector<long>> tree_of(const std::filesystem::path &root) {
    // Keyed by path, so two snapshots can be compared with ==. The inode reveals a file that was
    // replaced by another of the same name and size. The root folder itself is not among the
    // entries.
    std::map<std::string, std::vector<long>> out;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st;
        if (lstat(e.path().c_str(), &st) == 0)
            out[e.path().string()] = {long(st.st_ino), long(st.st_uid), long(st.st_mode),
                                      long(st.st_size)};
    }
    return out;
}

// Root acting for a user, handed a workspace in root's folder: a folder
// name the user could not make there, or root's own folder with a log in
// it. Nothing is made, renamed or given away there; the backend serves from
// the same name in /var/tmp, made as the user.
TEST_F(SkBackend, AsRootAWorkspaceTheUserCannotMakeIsLeftAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const uid_t nobody = 65534;
    namespace fs = std::filesystem;
    fs::path home = dir_.path() / "home", roots = dir_.path() / "roots";
    // The first name does not exist in the folder yet and the second does, holding a log, so the
    // loop covers both making a new folder and taking over an existing one.
    const std::string made = name_ + ".service.d", existing = name_ + "-ws";
    fs::create_directories(home);
    fs::create_directories(roots / existing);
    // Only the home folder goes to the user. The other folders stay root's with mode 0755, so the
    // user can enter and read them but cannot create anything there.
    ASSERT_EQ(chown(home.c_str(), nobody, nobody), 0);
    for (const auto &p : {dir_.path(), roots, roots / existing}) chmod(p.c_str(), 0755);
    std::ofstream(roots / existing / "ScanEngineLog.txt") << "root's log";
    for (const std::string &ws : {made, existing}) {
        // Taken anew for each workspace name, right before its backend starts, so a difference
        // belongs to that run.
        const auto before = tree_of(roots);
        const std::string ui = name_ + "-" + ws;
        BackendProcess be({"-appname", "SkTest", "-ui", ui, "-uhome", home.string(),
                           "-workspacename", ws, "-workspace", roots.string()},
                          kToken, {"PKEXEC_UID=65534"});
        pid_t app = app_child(ui, nobody, [](BackendClient &c) {
            return c.call("quit:", {sklink::Value(int32_t(0))}).ok() ? 0 : 6;
        });
        EXPECT_EQ(child_status(app), 0) << ws;
        EXPECT_EQ(be.wait_exit(10s), 0) << ws;
        EXPECT_EQ(tree_of(roots), before) << ws;
        const fs::path fallback = fs::path("/var/tmp") / ws;
        // Zeroed, so that if lstat() fails the owner reads as 0, which is not the expected user,
        // and the check below fails too.
        struct stat st {};
        EXPECT_EQ(lstat((fallback / "ScanEngineLog.txt").c_str(), &st), 0) << ws;
        EXPECT_EQ(st.st_uid, nobody) << ws;
        std::error_code ec;
        // The fallback folder lies outside the temporary folder, so it is removed here by hand.
        // With the error code given, a failure to remove it does not throw.
        fs::remove_all(fallback, ec);
    }
    // The snapshots compare size but not content, so the text of root's log is checked separately.
    EXPECT_EQ(sktest::read_text((roots / existing / "ScanEngineLog.txt").string()), "root's log");
}

TEST_F(SkBackend, AKilledApplicationEndsTheBackend) {
    BackendProcess be(args(), kToken);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The child writes one byte to the pipe once it is attached and then sleeps in pause(). It
    // acts for the same real user as the test, so the connection is accepted as usual.
    pid_t app = app_child(name_, be_real_uid(), [&](BackendClient &) {
        (void)!write(ready[1], "x", 1);
        pause();
        return 0;
    });
    char c;
    // Blocks until the child's byte arrives. Killing it earlier could hit a client that was not
    // attached yet, whose end the backend need not notice.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);
    // SIGKILL cannot be caught, so the child sends no quit and runs no cleanup. The backend can
    // only notice that the connection has closed.
    kill(app, SIGKILL);
    // Reaps the killed child; its status is of no interest here.
    child_status(app);
    EXPECT_EQ(be.wait_exit(10s), 0);
    EXPECT_NE(log_text().find("Front end connection died"), std::string::npos);
}

TEST_F(SkBackend, StringsModeNeedsNoTokenRegistersNothingAndEndsZero) {
    std::string out = (dir_.path() / "en.strings").string();
    // The token is empty on purpose. With ordinary arguments an empty token ends the backend with
    // status 1, as the next test shows, but with -strings it has to end with 0.
    BackendProcess be({"-ui", name_, "-workspace", dir_.path().string(), "-strings", out}, "");
    EXPECT_EQ(be.wait_exit(30s), 0);
    std::string why;
    sklink::Options o;
    EXPECT_EQ(sklink::Connection::connect(name_, sklink::Retry{}, o, &why), nullptr);
    EXPECT_TRUE(std::filesystem::exists(out));
}

TEST_F(SkBackend, CommandLineFaultsEndWithStatusOne) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string token;
    } cases[] = {
        {"no token on standard input", args(), ""},
        {"-workspace without a value", {"-ui", name_, "-workspace"}, kToken},
        {"unknown option", {"-ui", name_, "-bogus"}, kToken},
    };
    // Each case has a single fault. The two with bad arguments get a valid token, so status 1
    // comes from the arguments and not from the token.
    for (const Case &c : cases) {
        BackendProcess be(c.args, c.token);
        EXPECT_EQ(be.wait_exit(10s), 1) << c.what;
    }
}

// Hot-plug: a loop device attached while the backend runs is announced;
// detached while idle, its media records are detached and the scans'
// readiness is sent again.
TEST_F(SkBackend, LoopDeviceArrivingAndLeavingIsAnnounced) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    const std::string image = (dir_.path() / "plug.img").string();
    // 8 << 20 is 8,388,608 bytes, or 8 MiB.
    ASSERT_TRUE(sktest::write_whole_file(image, sktest::pattern_bytes(8 << 20)));
    BackendProcess be(args(), kToken);
    BackendClient app;
    std::string why;
    ASSERT_TRUE(app.connect(name_, kToken, &why)) << why;
    ASSERT_TRUE(app.attach());
    // Counts the reports from index `from` on with this selector. An empty text matches whatever
    // the arguments are, and it is tested first so that args[0] is not read for a report that may
    // have none.
    auto count = [&](const std::string &selector, const std::string &text, size_t from) {
        size_t n = 0;
        for (size_t i = from; i < app.reports.size(); i++)
            if (app.reports[i].selector == selector &&
                (text.empty() || app.reports[i].args[0].as_string() == text))
                n++;
        return n;
    };
    auto wait_for = [&](const std::string &selector, const std::string &text, size_t from) {
        return app.serve_until([&] { return count(selector, text, from) > 0; }, 20s);
    };
    // The disks present at start are logged only.
    ASSERT_TRUE(log_has("Device added: /dev/"));

    // losetup prints the path of the device it chose, followed by a line end. The line end is
    // stripped because the path is compared with the device list and searched for in the log.
    std::string loop = sktest::run_output("losetup -f --show '" + image + "'");
    while (!loop.empty() && loop.back() == '\n') loop.pop_back();
    // Covers an empty output as well as an error message: neither starts with /dev/loop.
    if (loop.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "no free loop device";
    size_t mark = app.reports.size();
    EXPECT_TRUE(wait_for("notify:", "device_added", mark));
    EXPECT_TRUE(log_has("Device added: " + loop));

    // The application asks for the list: the new disk is in it.
    mark = app.reports.size();
    ASSERT_TRUE(app.call("refresh_device_list_async:", {app.receiver()}).ok());
    ASSERT_TRUE(wait_for("refresh_device_list_complete:", "", mark));
    std::vector<DevInfo> list;
    EXPECT_TRUE(sktest::fetch_devices(app, &list));
    // Stays 0 when no entry has the loop device's path, so the assertion below also fails when the
    // disk is missing from the list.
    int32_t id = 0;
    for (const DevInfo &d : list)
        if (loop == d.dev) id = d.media_id;
    ASSERT_GT(id, 0) << loop;
    // The same bytes are sent back twice: accepted with 0 while the device is attached, and
    // refused with -7 once it is gone. Only the state of the medium differs between the two calls.
    sklink::Bytes params = app.call("get_media_params:", {sklink::Value(id)}).value.as_bytes();
    ASSERT_EQ(params.size(), sizeof(MediaParamsInfo));
    EXPECT_EQ(app.call("set_media_params:", {sklink::Value(params)}).value.as_i32(99), 0);

    // Taken before the detach, and used for both waits, so the two reports may come in either
    // order.
    mark = app.reports.size();
    EXPECT_EQ(sktest::run_quiet("losetup -d " + loop), 0);
    EXPECT_TRUE(wait_for("notify:", "device_removed", mark));
    EXPECT_TRUE(wait_for("set_scans_readiness:", "", mark));
    EXPECT_TRUE(log_has("Device removed: " + loop));
    EXPECT_EQ(app.call("set_media_params:", {sklink::Value(params)}).value.as_i32(99), -7)
        << "its medium is detached";

    ASSERT_TRUE(app.call("quit:", {sklink::Value(int32_t(0))}).ok());
    EXPECT_EQ(be.wait_exit(10s), 0);
}

}  // namespace
