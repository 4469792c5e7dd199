// Starting the backend: its command line, the token's way in, the
// administrator launcher, attaching without a launch, and the limits.
#include "tests/gui/core/backend/backend_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

namespace sktest {
namespace {

// Checks Backend from outside, by what the fake program it talks to records, by that program's
// /proc entries and by the state of the connection. Tests take ready settings from the fixture,
// change a field or two and build their own Backend where started() does not fit.
// Backend::launchArguments is checked first as a plain function over a table; later tests then use
// its result as the expected start of the recording. Environment and descriptor 0 belong to the
// whole process, so a test that changes them puts them back. The last test needs no fake and asks
// only about paths.
class Launch : public FakeBackendTest {};

// The kernel separates arguments and variables with NUL bytes, which a QByteArray keeps, so a scan
// covers all the strings. An entry that cannot be opened gives an empty array; rule that out
// before taking an absence as proof.
QByteArray proc_file(pid_t pid, const char *what) {
    QFile f(QString("/proc/%1/%2").arg(pid).arg(what));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(LaunchArguments, Table) {
    // qgetenv gives a null array for an unset variable, which the end of the test uses to unset it
    // again.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    struct Case {
        const char *xdg;  // nullptr: unset
        bool ctrl;
        QString workspace;
        QString want_workspace;
        QString userHome = "/home/u";  // empty: the user's own home
    };
    const QString home = QDir::homePath();
    // A relative XDG_DATA_HOME counts as unset, and a chosen workspace beats both. The fallback
    // starts from the process's own home, not from userHome: with userHome "/home/u", the second
    // row still expects home + "/.local/share/Skarvel".
    const Case cases[] = {
        {"/data/x", false, "", "/data/x/Skarvel"},
        {nullptr, false, "", home + "/.local/share/Skarvel"},
        {"relative/x", true, "", home + "/.local/share/Skarvel"},
        {"/data/x", false, "/chosen", "/chosen"},
        {"/data/x", false, "", "/data/x/Skarvel", ""},
    };
    for (const Case &c : cases) {
        if (c.xdg)
            qputenv("XDG_DATA_HOME", c.xdg);
        else
            qunsetenv("XDG_DATA_HOME");
        BackendSettings s;
        s.userHome = c.userHome;
        s.language = "German";
        s.workspace = c.workspace;
        s.ctrl = c.ctrl;
        // The lists are compared element by element, so order matters too; -ctrl may only come
        // last.
        QStringList want{"-appname",
                         "Skarvel",
                         "-ui",
                         "com.quorbitlabs.skarvel4",
                         "-l",
                         "German",
                         "-uhome",
                         c.userHome.isEmpty() ? home : c.userHome,
                         "-workspacename",
                         "SkarvelWorkspace",
                         "-workspace",
                         c.want_workspace};
        if (c.ctrl) want << "-ctrl";
        EXPECT_EQ(Backend::launchArguments(s), want) << (c.xdg ? c.xdg : "(unset)");
    }
    if (saved.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);
}

TEST_F(Launch, PassesItsArgumentsAndTheTokenOnlyOnStandardInput) {
    auto b = started();
    ASSERT_TRUE(b->is_running());
    const BackendSettings &s = b->settings();
    // The recording goes on past the arguments, so only its start is compared.
    QStringList args = recorded().mid(0, Backend::launchArguments(s).size());
    EXPECT_EQ(args, Backend::launchArguments(s));
    // The connection stands, so the fake read the right token; it is in
    // neither its command line nor its environment.
    const QByteArray cmdline = proc_file(b->pid(), "cmdline");
    const QByteArray environ_ = proc_file(b->pid(), "environ");
    // An empty read would let the search below pass without having looked at anything.
    ASSERT_FALSE(cmdline.isEmpty());
    EXPECT_TRUE(b->connection()->is_open());
    // A token is 64 hex digits: no run of them appears anywhere.
    for (const QByteArray &text : {cmdline, environ_}) {
        // run counts hex digits in a row and drops to 0 at any other byte, NULs included; "ab1-77"
        // gives a longest of 3. A whole token would give at least 64 even inside a longer string.
        int run = 0, longest = 0;
        for (char ch : text) {
            // The cast matters: isxdigit is undefined for the negative values a plain char can
            // hold.
            run = isxdigit(static_cast<unsigned char>(ch)) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        EXPECT_LT(longest, 64);
    }
    EXPECT_TRUE(b->is_present());
    EXPECT_TRUE(b->quit(0));
    EXPECT_FALSE(b->is_running());
}

TEST_F(Launch, TheAdministratorLauncherPassesArgumentsAndToken) {
    const QString launcher = dir_.path() + "/launcher";
    QFile f(launcher);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // pkexec's way: the caller's uid in PKEXEC_UID, then the program.
    const QByteArray uid = QByteArray::number(getuid());
    // exec keeps the shell's pid and descriptors, so what is written to the launcher's standard
    // input reaches the program. The quoted "$@" keeps arguments with spaces whole.
    f.write("#!/bin/sh\nPKEXEC_UID=" + uid + " exec \"$@\"\n");
    // Closing flushes the script, and Linux will not execute a file still open for writing.
    f.close();
    chmod(launcher.toUtf8().constData(), 0755);
    BackendSettings s = settings();
    s.adminLauncher = launcher;
    Backend b(s);
    ASSERT_TRUE(b.launch(true));
    ASSERT_TRUE(b.connect());
    const QStringList rec = recorded();
    EXPECT_EQ(rec.mid(0, Backend::launchArguments(s).size()), Backend::launchArguments(s));
    EXPECT_TRUE(rec.contains("PKEXEC_UID=" + QString::number(getuid())));

    // A launcher named by a relative path is never run.
    BackendSettings rel = settings();
    rel.adminLauncher = "pkexec";
    Backend r(rel);
    EXPECT_FALSE(r.launch(true));
    EXPECT_TRUE(b.quit(0));
}

TEST_F(Launch, NoLaunchAttachesWithTheTokenFromStandardInput) {
    // A backend that someone else started with a token they hand us.
    BackendSettings s = settings();
    const std::string token = "0123abcdef";
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    // Both strings are built before the fork, leaving the child nothing but system calls until
    // exec.
    const std::string prog = fake_backend_program();
    const std::string ui = s.uiName.toStdString();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        // While the child held a write end, its own standard input could never reach end of file.
        close(in[1]);
        execl(prog.c_str(), prog.c_str(), "-ui", ui.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(in[0]);
    ASSERT_TRUE(sklink::write_token(in[1], token));
    close(in[1]);

    // Our own standard input carries the token.
    int saved = dup(0);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_TRUE(sklink::write_token(p[1], token));
    close(p[1]);
    dup2(p[0], 0);
    close(p[0]);
    s.arguments = {"Skarvel", "-no_launch"};
    {
        Backend attached(s);
        EXPECT_FALSE(attached.shouldLaunch());
        // The token is taken before launch returns: descriptor 0 is restored next, and connect
        // still succeeds.
        EXPECT_TRUE(attached.launch(false));
        dup2(saved, 0);
        close(saved);
        // A pid of -1 means no process of its own, yet is_present must still see the attached one.
        EXPECT_EQ(attached.pid(), -1) << "something was started";
        EXPECT_TRUE(attached.is_present());
        ASSERT_TRUE(attached.connect());
        EXPECT_EQ(attached.sendInt("ready_to_respond"), 1);
        attached.quit(0);
    }
    // The fake is this test's child, not the Backend's, so it is reaped here, once quit has ended
    // it.
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
}

TEST_F(Launch, AShortRetryFailsAndANeverReadyBackendIsLeftAfterItsLimit) {
    BackendSettings s = settings();
    s.retry = {std::chrono::milliseconds(10), 3, {}};
    // Nothing is launched before this connect, so it has to run out of tries.
    Backend nobody(s);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(nobody.connect());
    EXPECT_LT(t.elapsed(), 2000);

    BackendSettings lazy = settings("never_ready");
    lazy.readyTries = 20;
    Backend b(lazy);
    std::vector<std::string> log;
    t.restart();
    // start still answers true after the ready tries are used up; waitUntilReady is what tells,
    // and the connection is kept.
    EXPECT_TRUE(b.start(false, recorder("ui", &log)));
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_FALSE(b.waitUntilReady());
    EXPECT_TRUE(b.connection()->is_open());
    b.quit(0);
}

}  // namespace
}  // namespace sktest

namespace sktest {
namespace {

TEST(NeedsAdministrator, OnlyDevicesTheUserCannotRead) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/image.dmg";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    chmod(file.toUtf8().constData(), 0);
    // Files and images never need it, readable or not.
    EXPECT_FALSE(Backend::needsAdministrator(file));
    EXPECT_FALSE(Backend::needsAdministrator(QString("/dev/null")));
    EXPECT_FALSE(Backend::needsAdministrator(dir.path() + "/missing"));
    EXPECT_FALSE(Backend::needsAdministrator(QString()));
    // Making a device node and changing user both need root; the checks above hold for anyone.
    if (getuid() != 0) return;
    // A disk node only root may read, asked about as another user; one
    // unreadable member of a set is enough.
    chmod(dir.path().toUtf8().constData(), 0755);
    // QTemporaryDir opens its folder to the owner alone, hence the 0755 above: the child must be
    // able to reach the node.
    const QString node = dir.path() + "/disk";
    ASSERT_EQ(mknod(node.toUtf8().constData(), S_IFBLK | 0600, makedev(7, 0)), 0);
    // Only the child gives up root, for good since all three ids change; the parent keeps it to
    // clean up.
    pid_t child = fork();
    if (child == 0) {
        // Exit code 2 tells a failed change of user from a wrong answer, which is 1.
        if (setresuid(65534, 65534, 65534) != 0) _exit(2);
        const bool one = Backend::needsAdministrator(node);
        const bool set = Backend::needsAdministrator(QStringList{"/dev/null", node});
        _exit(one && set ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace sktest
