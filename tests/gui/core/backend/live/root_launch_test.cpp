// The real SKBackend started as root through a launcher stand-in that does
// what pkexec does (PKEXEC_UID, then the program), for an application of
// another user: the backend serves that user and the status block is theirs.
#include "engine/foundation/globals/be_globals.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/status_block.h"
#include "platform/link/registry.h"
#include "tests/support/backend_process.h"
#include "tests/support/loop_device.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

constexpr uid_t kUser = 65534;

// The child's findings, one bit per check that failed.
enum : int {
    kStarted = 1,
    kReady = 2,
    kBlockMapped = 4,
    kQuit = 8,
};

// A server's name stays in the user's folder after it ends.
void remove_name(const std::string &ui) {
    sklink::Registry users(access("/run/user/65534", F_OK) == 0 ? "/run/user/65534/skarvel"
                                                                : "/tmp/skarvel-65534");
    std::string socket, why;
    if (users.socket_path(ui, &socket, &why)) {
        unlink(socket.c_str());
        unlink((socket + ".lock").c_str());
    }
}

TEST(RootLaunch, TheLauncherStandInStartsABackendThatServesTheRealUser) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root";
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    QTemporaryDir dir;
    ASSERT_EQ(chmod(dir.path().toUtf8().constData(), 0755), 0);
    const QString root = QDir(dir.path()).canonicalPath();
    QDir(root).mkpath("home");
    QDir(root).mkpath("ws");
    ASSERT_EQ(chown((root + "/home").toUtf8().constData(), kUser, kUser), 0);
    ASSERT_EQ(chown((root + "/ws").toUtf8().constData(), kUser, kUser), 0);
    const QString launcher = root + "/launcher";
    {
        QFile f(launcher);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // As pkexec: the caller's uid in PKEXEC_UID, the program wholly
        // root (-p keeps the shell's root to get there).
        f.write(
            "#!/bin/sh -p\nPKEXEC_UID=$(id -ru) exec setpriv --reuid=0 --regid=0 --clear-groups "
            "\"$@\"\n");
    }
    ASSERT_EQ(chmod(launcher.toUtf8().constData(), 0755), 0);

    const std::string ui = "sktest.root." + std::to_string(getpid());
    pid_t child = fork();
    if (child == 0) {
        // The application as the user, keeping root only to start the
        // launcher (which pkexec would be).
        if (setresuid(kUser, 0, 0) != 0) _exit(100);
        // This process may have learned its real user already (as root).
        be_init_real_user();
        BackendSettings s;
        s.path = QString::fromStdString(sktest::backend_program());
        s.uiName = QString::fromStdString(ui);
        s.userHome = root + "/home";
        s.workspace = root + "/ws";
        s.arguments = {"Skarvel"};
        s.adminLauncher = launcher;
        int failed = 0;
        {
            Backend b(s);
            if (!b.start(true, nullptr)) failed |= kStarted;
            if (b.sendInt("ready_to_respond") <= 0) failed |= kReady;
            if (!be_status_block()) failed |= kBlockMapped;
            if (!b.quit(0)) failed |= kQuit;
        }
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "failed checks (bits): started 1, ready 2, block 4, quit 8";
    remove_name(ui);
}

TEST(RootLaunch, TheBlockTheBackendMakesBelongsToTheRealUser) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root";
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    // Started the way the launcher starts it, and watched while it runs.
    QTemporaryDir dir;
    ASSERT_EQ(chmod(dir.path().toUtf8().constData(), 0755), 0);
    const QString root = QDir(dir.path()).canonicalPath();
    QDir(root).mkpath("ws");
    ASSERT_EQ(chown((root + "/ws").toUtf8().constData(), kUser, kUser), 0);
    const std::string ui = "sktest.rootblock." + std::to_string(getpid());
    auto be = std::make_unique<sktest::BackendProcess>(
        std::vector<std::string>{"-ui", ui, "-workspace", (root + "/ws").toStdString()},
        "0123456789abcdef", std::vector<std::string>{"PKEXEC_UID=65534"});
    char name[kBeStatusNameSize];
    bestatus_shm_name(kUser, ui.c_str(), name, sizeof name);
    struct stat st {};
    bool seen = false;
    // The backend's own block (an older one would carry another pid).
    for (int i = 0; i < 500 && !seen; i++) {
        int fd = shm_open(name, O_RDONLY | O_NOFOLLOW, 0);
        if (fd >= 0) {
            if (fstat(fd, &st) == 0 && st.st_size >= off_t(kBeStatusSize)) {
                void *p = mmap(nullptr, kBeStatusSize, PROT_READ, MAP_SHARED, fd, 0);
                if (p != MAP_FAILED) {
                    seen = static_cast<const BeStatus *>(p)->pid == be->pid();
                    munmap(p, kBeStatusSize);
                }
            }
            close(fd);
        }
        if (!seen) usleep(20000);
    }
    be.reset();
    // Killed, it leaves its block and its name behind.
    if (seen) shm_unlink(name);
    remove_name(ui);
    ASSERT_TRUE(seen);
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
