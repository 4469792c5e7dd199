// Registered names, their folder, connect-with-retry and the launch token.
#include "link_test_support.h"

#include <csignal>
#include <fcntl.h>
#include <pwd.h>

using namespace linktest;

// The expected folder is worked out again here from the real uid, so the test passes on machines
// with and without a runtime folder.
TEST(LinkRegistry, TheUsersFolderComesFromTheRealUid) {
    const sklink::Registry r = sklink::Registry::user();
    const std::string uid = std::to_string(real_user_uid());
    struct stat st;
    const std::string run = "/run/user/" + uid;
    if (stat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        EXPECT_EQ(r.dir(), run + "/skarvel");
    }
    else EXPECT_EQ(r.dir(), "/tmp/skarvel-" + uid);
}

// Each case prepares a path, then asks both the check and a registration about it; the two must
// agree, so that no server ends up in a folder the check turned down.
TEST(LinkRegistry, OnlyAPrivateFolderOfTheUserIsAccepted) {
    TempRegistry reg;
    struct Case {
        const char *name;
        // Receives the path to prepare. The case for a missing folder does nothing and leaves the
        // making to the check.
        std::function<void(const std::string &)> make;
        // Giving a folder to another uid takes root, so such cases are skipped for ordinary users.
        bool root_only;
        const char *refusal;  // nullptr: accepted
    };
    auto ok0 = [](int rc) { EXPECT_EQ(rc, 0); };
    const Case cases[] = {
        {"missing, made with mode 0700", [](const std::string &) {}, false, nullptr},
        {"private", [&](const std::string &p) { ok0(mkdir(p.c_str(), 0700)); }, false, nullptr},
        {"readable by others", [&](const std::string &p) { ok0(mkdir(p.c_str(), 0755)); ok0(chmod(p.c_str(), 0755)); },
         false, "mode 0755, not 0700"},
        {"writable by the group",
         [&](const std::string &p) { ok0(mkdir(p.c_str(), 0700)); ok0(chmod(p.c_str(), 0770)); }, false,
         "mode 0770, not 0700"},
        {"sticky", [&](const std::string &p) { ok0(mkdir(p.c_str(), 0700)); ok0(chmod(p.c_str(), 01700)); }, false,
         "mode 1700, not 0700"},
        {"a symbolic link to a private folder",
         [&](const std::string &p) {
             // The link's target is itself a private folder with mode 0700 and would pass if the
             // check followed links. It must look at the link and refuse it, since whoever owns a
             // link can point it elsewhere later.
             ok0(mkdir((reg.dir + "/real").c_str(), 0700));
             ok0(symlink("real", p.c_str()));
         },
         false, "not a folder"},
        {"a file", [&](const std::string &p) { ok0(close(open(p.c_str(), O_CREAT | O_WRONLY, 0700))); }, false,
         "not a folder"},
        {"another user's",
         [&](const std::string &p) { ok0(mkdir(p.c_str(), 0700)); ok0(chown(p.c_str(), 65534, 65534)); }, true,
         "owned by uid 65534, not by the user"},
    };
    int n = 0;
    for (const Case &c : cases) {
        if (c.root_only && geteuid() != 0) continue;
        // A fresh path for each case that runs, so what one case made cannot affect the next.
        const std::string dir = reg.dir + "/f" + std::to_string(n++);
        c.make(dir);
        std::string why;
        // True asks the check to make a missing folder, which the first case relies on.
        const bool ok = sklink::Registry(dir).check(true, &why);
        EXPECT_EQ(ok, c.refusal == nullptr) << c.name << ": " << why;
        if (c.refusal) {
            EXPECT_NE(why.find(c.refusal), std::string::npos) << c.name << ": " << why;
        }
        if (c.root_only) {  // someone else made it first: the message says which folder and what to do
            EXPECT_NE(why.find("have an administrator remove " + dir), std::string::npos) << why;
        }
        if (ok) {
            struct stat st;
            ASSERT_EQ(lstat(dir.c_str(), &st), 0);
            // The mask 07777 keeps the sticky and set-id bits as well as the permissions, so 01700
            // would not pass for 0700. The lstat before it looks at the entry itself and not at
            // what a link leads to.
            EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
        }
        // A refused folder is never used: registering there fails too.
        Toy toy;
        // The reason is not wanted here, and passing null for it is allowed.
        EXPECT_EQ(bool(sklink::Server::register_name("toy", toy.servant, tokenless(), nullptr, sklink::Registry(dir))), ok)
            << c.name;
    }
}

TEST(LinkRegistry, NamesArePlainFileNames) {
    struct Case {
        std::string name;
        bool ok;
    };
    // A name becomes the last part of a path, so anything that would leave the folder, hide the
    // entry or collide with a lock file is refused. The last case is built with an explicit length
    // of 4, because a plain literal would end at its NUL and arrive as the good name nul.
    const Case cases[] = {
        {"com.quorbitlabs.skarvel4", true},
        {"SkarvelPreviewer", true},
        {"SKHelpViewer", true},
        {"a_b-c.d", true},
        {"", false},
        {".hidden", false},
        {"..", false},
        {"../escape", false},
        {"a/b", false},
        {"with space", false},
        {"toy.lock", false},  // would be another name's lock file
        {std::string(101, 'x'), false},
        {std::string("nul\0", 4), false},
    };
    // Nothing here creates this folder: building a path is a matter of text alone, apart from the
    // check of the folder itself.
    const sklink::Registry r("/tmp/skarvel-test");
    for (const Case &c : cases) {
        std::string path, why;
        EXPECT_EQ(r.socket_path(c.name, &path, &why), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(path, "/tmp/skarvel-test/" + c.name);
        }
    }
    // A folder so deep that the socket address cannot hold the path.
    std::string path, why;
    // The path has 5 + 90 + 1 + 12 = 108 characters. Linux gives a Unix socket address 108 bytes
    // for the path including its terminating NUL, so this one is a single character too long.
    EXPECT_FALSE(sklink::Registry("/tmp/" + std::string(90, 'd')).socket_path("SKHelpViewer", &path, &why));
    EXPECT_NE(why.find("too long"), std::string::npos);
}

// Follows one name through its life: taken, refused to a second server, freed by a close, taken
// again, and finally recovered from a server that had no chance to clean up.
TEST(LinkRegistry, ANameHasOneServerAndALeftOverNameIsTakenOver) {
    LogCapture log;
    TempRegistry reg;
    Toy toy;
    std::string why;
    auto first = sklink::Server::register_name("SKHelpViewer", toy.servant, tokenless(), &why, reg.registry());
    ASSERT_TRUE(first) << why;
    EXPECT_FALSE(sklink::Server::register_name("SKHelpViewer", toy.servant, tokenless(), &why, reg.registry()));
    EXPECT_EQ(why, "the name is already registered");
    EXPECT_TRUE(log.has("cannot register SKHelpViewer: the name is already registered"));
    // Closing must free the name at once, while the object still exists; the next registration
    // does not wait for its destruction.
    first->close();
    EXPECT_FALSE(std::filesystem::exists(reg.dir + "/SKHelpViewer"));
    auto second = sklink::Server::register_name("SKHelpViewer", toy.servant, tokenless(), &why, reg.registry());
    ASSERT_TRUE(second) << why;
    second.reset();

    // A server that was killed leaves its socket file behind.
    const std::string dir = reg.dir;
    const pid_t child = spawn([dir] {
        Toy t;
        // Builds its own registry from the copied path. The child is a separate process, so the
        // parent cannot close the server on its behalf.
        auto s = sklink::Server::register_name("SKHelpViewer", t.servant, tokenless(), nullptr, sklink::Registry(dir));
        if (!s) return 3;
        // SIGKILL cannot be caught, so no destructor runs and the socket file stays. The return
        // after it is reached only if the kill failed.
        kill(getpid(), SIGKILL);
        return 4;
    });
    // A death by signal is reported as 128 plus the signal number, here 128 + 9 = 137.
    EXPECT_EQ(reap(child), 128 + SIGKILL);
    // Makes sure that there is a left-over file, or the registration below would prove nothing
    // about taking over.
    ASSERT_TRUE(std::filesystem::exists(reg.dir + "/SKHelpViewer"));
    auto third = sklink::Server::register_name("SKHelpViewer", toy.servant, tokenless(), &why, reg.registry());
    EXPECT_TRUE(third) << why;
}

TEST(LinkRegistry, ConnectRetriesUntilTheNameIsRegistered) {
    LogCapture log;
    TempRegistry reg;
    const std::string dir = reg.dir;
    std::string why;

    // Nobody there: gives up after the tries or the time it was given.
    struct Case {
        // Pause between tries, number of tries, and time limit. The first and last case run on
        // tries with a limit of 0 ms, so zero means no limit; the second has tries without end and
        // stops on time.
        sklink::Retry retry;
        std::chrono::milliseconds at_least, at_most;
        const char *gave_up;
    };
    // Five tries have four pauses between them, 40 ms in all, and the lower bound of 35 ms leaves
    // a little slack for timers. A single try has no pause, so its lower bound is zero. The upper
    // bounds are wide for busy machines.
    const Case cases[] = {
        {{10ms, 5, 0ms}, 35ms, 1000ms, "gave up after 5 tries"},
        {{10ms, INT_MAX, 100ms}, 80ms, 1000ms, "(gave up after"},
        {{10ms, 1, 0ms}, 0ms, 200ms, "gave up after 1 tries"},
    };
    for (const Case &c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(sklink::Connection::connect("toy", c.retry, {}, &why, reg.registry()));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, c.at_most);
        EXPECT_NE(why.find("no server registered as toy"), std::string::npos) << why;
        EXPECT_NE(why.find(c.gave_up), std::string::npos) << why;
    }

    // The server comes up a little later: the client gets it.
    const pid_t server = spawn([dir] {
        // Long enough for the client's first tries to find nobody, so the connect below succeeds
        // through a retry.
        usleep(300 * 1000);
        return serve_toy(dir, "toy");
    });
    auto conn = sklink::Connection::connect("toy", kTestRetry, {}, &why, reg.registry());
    ASSERT_TRUE(conn) << why;
    // Asks the server to end, which lets the child return 0 and be reaped; without it the wait
    // below would not finish by itself.
    conn->root_proxy()->send("quit");
    conn->close();
    EXPECT_EQ(reap(server), 0);

    // A folder that fails the checks is refused at once, without retrying.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sklink::Connection::connect("toy", kTestRetry, {}, &why, reg.registry()));
    // A wrong mode will not mend itself between tries, so the answer has to come well before a
    // retry loop would give up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_NE(why.find("mode 0755, not 0700"), std::string::npos) << why;
}

// Running without a token has to be asked for. Leaving out both the token and the flag is refused,
// so a forgotten token cannot quietly open the server to clients that present none.
TEST(LinkRegistry, AServerHasATokenOrSaysItHasNone) {
    TempRegistry reg;
    struct Case {
        const char *name;
        std::string token;
        bool without_token;
        bool registers;
    };
    const Case cases[] = {
        {"no token, nothing said", "", false, false},
        {"no token, said so", "", true, true},
        {"a token", sklink::make_token(), false, true},
    };
    for (const Case &c : cases) {
        sklink::Options options;
        options.token = c.token;
        options.without_token = c.without_token;
        Toy toy;
        std::string why;
        // Declared after toy, so it is destroyed first, and at the end of each round, which frees
        // the name for the next case.
        auto server = sklink::Server::register_name("toy", toy.servant, options, &why, reg.registry());
        EXPECT_EQ(bool(server), c.registers) << c.name << ": " << why;
        if (!c.registers) {
            EXPECT_NE(why.find("without_token"), std::string::npos) << why;
        }
    }
}

TEST(LinkRegistry, ConnectKeepsItsDeadlineWhenTheServersBacklogIsFull) {
    TempRegistry reg;
    const std::string path = reg.dir + "/full";
    // A bare socket stands in for the server, because a real one would accept and empty the queue.
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 0), 0);  // a server that never accepts
    std::vector<int> queued;
    for (int i = 0; i < 64; ++i) {
        // Non-blocking, so that a full queue is reported as EAGAIN; a blocking connect would hang
        // in this loop.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ASSERT_EQ(errno, EAGAIN);
            ::close(fd);
            break;
        }
        // These must stay open until the end: they occupy the queue that the connect under test
        // has to find full.
        queued.push_back(fd);
    }
    std::string why;
    const auto start = std::chrono::steady_clock::now();
    // The number of tries is unlimited, so only the 300 ms can end this. The lower bound of 250 ms
    // shows that a full queue is tried again and not taken for a final refusal.
    EXPECT_FALSE(sklink::Connection::connect("full", {10ms, INT_MAX, 300ms}, {}, &why, reg.registry()));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 3s);  // a blocking connect would wait for the server for good
    EXPECT_NE(why.find("accepts no more clients"), std::string::npos) << why;
    for (int fd : queued) ::close(fd);
    ::close(listener);
}

TEST(LinkRegistry, RootRefusesToServeAUidWithoutAPasswordEntry) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    TempRegistry reg;
    // Where the search for a uid without an account starts; the loop below climbs past any that
    // exist.
    uid_t unknown = 4000000;
    while (getpwuid(unknown)) ++unknown;
    const std::string dir = reg.dir;
    // Runs in a child because the environment and the remembered real user belong to the whole
    // process and would leak into later tests.
    const pid_t child = spawn([dir, unknown] {
        // As if started through pkexec for that uid.
        setenv("PKEXEC_UID", std::to_string(unknown).c_str(), 1);
        // A uid left by sudo could compete with the one set above, so it is removed before the
        // real user is worked out again.
        unsetenv("SUDO_UID");
        real_user_init();
        // Exit code 2 means the set-up failed, 3 that the server was registered after all, and 4
        // that it was refused for another reason.
        if (real_user_uid() != unknown) return 2;
        Toy toy;
        std::string why;
        auto s = sklink::Server::register_name("toy", toy.servant, tokenless(), &why, sklink::Registry(dir));
        if (s) return 3;
        return why.find("has no password entry") != std::string::npos ? 0 : 4;
    });
    EXPECT_EQ(reap(child), 0);
}

TEST(LinkRegistry, TheTokenTravelsAsOneLine) {
    const std::string a = sklink::make_token(), b = sklink::make_token();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two tokens made in a row must differ; with 64 hexadecimal digits an accidental match is out
    // of the question.
    EXPECT_NE(a, b);

    struct Case {
        std::string written;
        bool ok;
        std::string token;  // or the refusal
    };
    const Case cases[] = {
        {a + "\n-ui com.quorbitlabs.skarvel4\n", true, a},  // what follows stays unread
        {"abc", true, "abc"},                               // the end of the input ends the line
        {"\n", false, "no token given"},
        {"", false, "no token given"},
        {"abc def\n", false, "not a letter or digit"},
        {std::string(257, 'a') + "\n", false, "token too long"},
    };
    for (const Case &c : cases) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        // Everything is written before anyone reads. The longest case is 258 bytes, well within
        // what a pipe holds, so the write does not block.
        ASSERT_EQ(write(p[1], c.written.data(), c.written.size()), ssize_t(c.written.size()));
        // Closing the write end gives the reader an end of input, which ends the line in the case
        // without a newline. Left open, the read would wait for good.
        close(p[1]);
        std::string token, why;
        EXPECT_EQ(sklink::read_token(p[0], &token, &why), c.ok) << c.written;
        // For an accepted line the token itself is compared, for a refused one the tail of the
        // reason. The min keeps the start of the substring in range when the reason is shorter
        // than expected.
        EXPECT_EQ(c.ok ? token : why.substr(why.size() - std::min(why.size(), c.token.size())), c.token) << why;
        // True just for the case with text after its newline; the others have nothing left in the
        // pipe.
        if (c.ok && c.written.size() > c.token.size() + 1) {
            char rest[64] = {};
            // Bytes taken from a pipe cannot be put back, so read_token must stop exactly at the
            // newline. Otherwise the rest of the launcher's input would be missing for whoever
            // reads it next.
            EXPECT_GT(read(p[0], rest, sizeof rest - 1), 0);
            EXPECT_STREQ(rest, "-ui com.quorbitlabs.skarvel4\n");
        }
        close(p[0]);
    }

    // The launcher's side of the pipe.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The read below stops at the end of a line or of the input, so this also shows that what one
    // side writes is what the other side takes as a token.
    EXPECT_TRUE(sklink::write_token(p[1], a));
    close(p[1]);
    std::string token, why;
    EXPECT_TRUE(sklink::read_token(p[0], &token, &why));
    EXPECT_EQ(token, a);
    close(p[0]);

    // A launcher that ended before reading (a dismissed prompt): the write
    // fails and this process goes on, SIGPIPE at its default action or not.
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    // At the default action a write to a pipe without readers kills the process. Setting it here
    // proves that write_token deals with the signal itself and does not count on the program
    // ignoring it.
    void (*old)(int) = signal(SIGPIPE, SIG_DFL);
    EXPECT_FALSE(sklink::write_token(p[1], a));
    // Puts back what was in force before, as the tests after this one share the process.
    signal(SIGPIPE, old);
    close(p[1]);
}
