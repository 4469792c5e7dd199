// The SKHelpViewer program itself: the token, the one registered name, and
// its end with the application's process or link, not with anyone else's.
#include "platform/link/registry.h"
#include "tests/helpviewer/help_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <climits>
#include <thread>

namespace sktest {

// --help-client LINKDIR TOKEN URL: connects as the application would, shows
// the page, leaves a child holding the socket (so that only the end of this
// process tells the viewer), prints that child's pid and exits when its
// standard input closes.
int help_client_main(int argc, char **argv) {
    if (argc != 5) return 2;
    sklink::Options o;
    o.token = argv[3];
    std::string why;
    auto conn = sklink::Connection::connect("SKHelpViewer", sklink::kHelpViewerRetry, o, &why,
                                            sklink::Registry(argv[2]));
    if (!conn) {
        fprintf(stderr, "client: %s\n", why.c_str());
        return 1;
    }
    if (!conn->root_proxy()->send("showURL:", {sklink::Value(std::string(argv[4]))}).ok()) return 1;
    pid_t keeper = fork();
    if (keeper == 0) {
        for (;;) pause();
    }
    printf("%d\n", int(keeper));
    fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    _exit(0);
}

}  // namespace sktest

namespace {

std::string self_program() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// A child with a pipe to its standard input and from its standard output;
// its standard error goes to a file.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string err_path;
    bool reaped = false;
    int status = 0;

    Child(const std::string &program, const std::vector<std::string> &args, const std::string &err)
        : err_path(err) {
        int i[2], o[2];
        if (pipe2(i, O_CLOEXEC) != 0 || pipe2(o, O_CLOEXEC) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(i[0], 0);
            dup2(o[1], 1);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (e >= 0) dup2(e, 2);
            std::vector<char *> argv{const_cast<char *>(program.c_str())};
            for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(i[0]);
        close(o[1]);
        in = i[1];
        out = o[0];
    }
    ~Child() {
        if (in >= 0) close(in);
        if (out >= 0) close(out);
        if (pid > 0 && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    void write_line(const std::string &s) {
        std::string line = s + "\n";
        (void)!write(in, line.data(), line.size());
    }
    void close_input() {
        close(in);
        in = -1;
    }
    std::string read_line() {
        std::string s;
        char c;
        while (read(out, &c, 1) == 1 && c != '\n') s += c;
        return s;
    }
    // The exit status, or -1 when it still runs after `ms` (or was killed).
    int wait_exit(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!reaped) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                reaped = true;
                break;
            }
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool running() { return wait_exit(0) == -1 && !reaped; }
    std::string err() const {
        QFile f(QString::fromStdString(err_path));
        f.open(QIODevice::ReadOnly);
        return f.readAll().toStdString();
    }
};

const QString kStagedViewer = SKARVEL_BINARY_DIR "/stage/lib/skarvel/Helpers/SKHelpViewer";

class HelpViewerProcessTest : public ::testing::Test {
  protected:
    // The program runs from an install tree of the test's own, whose
    // share/skarvel is the book, as it finds it from its own folder.
    void SetUp() override {
        const QString helpers = book.tmp.path() + "/lib/skarvel/Helpers";
        QDir().mkpath(helpers);
        ASSERT_TRUE(QFile::copy(kStagedViewer, helpers + "/SKHelpViewer"));
        kViewer = (helpers + "/SKHelpViewer").toStdString();
    }
    std::unique_ptr<Child> start_viewer(const char *tag) {
        auto c = std::make_unique<Child>(
            kViewer, std::vector<std::string>{"-linkdir", book.linkDir().toStdString()},
            book.tmp.path().toStdString() + "/" + tag + ".err");
        c->write_line(token);
        return c;
    }
    bool registered() {
        return sktest::wait_until([&] { return QFile::exists(book.linkDir() + "/SKHelpViewer"); });
    }
    std::unique_ptr<Child> start_client(const std::string &url) {
        return std::make_unique<Child>(
            self_program(),
            std::vector<std::string>{"--help-client", book.linkDir().toStdString(), token, url},
            book.tmp.path().toStdString() + "/client.err");
    }

    sktest::HelpBook book;
    std::string token = sklink::make_token();
    std::string kViewer;
};

TEST_F(HelpViewerProcessTest, ASecondViewerCannotRegisterTheName) {
    auto first = start_viewer("first");
    ASSERT_TRUE(registered()) << first->err();
    auto second = start_viewer("second");
    EXPECT_EQ(second->wait_exit(5000), 1);
    EXPECT_NE(second->err().find("Couldn't register name"), std::string::npos) << second->err();
    EXPECT_TRUE(first->running());
}

TEST_F(HelpViewerProcessTest, WithoutTheTokenNobodyIsServed) {
    auto none = std::make_unique<Child>(
        kViewer, std::vector<std::string>{"-linkdir", book.linkDir().toStdString()},
        book.tmp.path().toStdString() + "/none.err");
    none->close_input();
    EXPECT_EQ(none->wait_exit(5000), 1);  // no token on standard input

    auto viewer = start_viewer("viewer");
    ASSERT_TRUE(registered());
    sktest::HelpClient wrong;
    EXPECT_FALSE(wrong.connect(book.linkDir(), sklink::make_token()));
    // A refused client is not the application: its going ends nothing.
    wrong = {};
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(viewer->running());
}

TEST_F(HelpViewerProcessTest, EndsWithTheApplicationsProcessOnly) {
    auto viewer = start_viewer("viewer");
    ASSERT_TRUE(registered());
    auto app = start_client(book.url("second.html"));
    const pid_t keeper = std::stoi("0" + app->read_line());
    ASSERT_GT(keeper, 0) << app->err();

    // Other processes ending, and a later client coming and going, leave it running.
    Child other("/bin/true", {}, book.tmp.path().toStdString() + "/other.err");
    EXPECT_EQ(other.wait_exit(5000), 0);
    {
        sktest::HelpClient later;
        ASSERT_TRUE(later.connect(book.linkDir(), token)) << later.why;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(viewer->running());

    // The keeper still holds the application's socket: only the process's end tells.
    app->close_input();
    EXPECT_EQ(app->wait_exit(5000), 0);
    EXPECT_EQ(viewer->wait_exit(5000), 0) << viewer->err();
    kill(keeper, SIGKILL);
    // The page came from the install's own book and was shown.
    EXPECT_EQ(viewer->err().find("refused"), std::string::npos) << viewer->err();
}

TEST_F(HelpViewerProcessTest, EndsWhenTheApplicationsLinkDies) {
    auto viewer = start_viewer("viewer");
    ASSERT_TRUE(registered());
    sktest::HelpClient app;
    ASSERT_TRUE(app.connect(book.linkDir(), token)) << app.why;
    const std::string outside = "file://" + book.tmp.path().toStdString() + "/outside.html";
    ASSERT_TRUE(app.show(sklink::Value(outside)));
    EXPECT_TRUE(sktest::wait_until(
        [&] { return viewer->err().find("refused to show") != std::string::npos; }));
    EXPECT_TRUE(viewer->running());
    app.conn->close();
    EXPECT_EQ(viewer->wait_exit(5000), 0) << viewer->err();
}

}  // namespace
