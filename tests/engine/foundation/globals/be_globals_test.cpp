#include "engine/foundation/globals/be_globals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(BeGlobals, DefaultsAndSetters) {
    be_set_workspace_location("");
    EXPECT_STREQ(be_workspace_location(), "/var/tmp");
    be_set_workspace_location("/mnt/work");
    EXPECT_STREQ(be_workspace_location(), "/mnt/work");
    EXPECT_STREQ(be_workspace_name(), "SkarvelWorkspace");
    be_set_workspace_name("");
    EXPECT_STREQ(be_workspace_name(), "SkarvelWorkspace");
    EXPECT_STREQ(be_app_name(), "Skarvel 3");

    be_set_user_home("/home/ann");
    be_set_app_name("Skarvel");
    EXPECT_STREQ(be_app_support_dir(), "/home/ann/.config/Skarvel");
    be_set_localized_dir("/opt/share/skarvel", "de");
    EXPECT_STREQ(be_localized_dir(), "/opt/share/skarvel/de.lproj");
    be_set_localized_dir(nullptr, "");
    EXPECT_STREQ(be_localized_dir(), "./en.lproj");
}

TEST(BeGlobals, RealUserFromEnvironment) {
    struct Case { const char *pkexec, *sudo_uid, *sudo_gid; uid_t uid; gid_t gid; };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, getuid(), getgid()},
        {nullptr, "1234", "5678", 1234, 5678},
        {"65534", "1234", "5678", 65534, 65534},  // gid comes from the password entry
        // No password entry and no group: never group 0; the overflow group.
        {"4321", nullptr, nullptr, 4321, 65534},
        {"junk", nullptr, nullptr, getuid(), getgid()},
        {"4294967295", nullptr, nullptr, getuid(), getgid()},  // (uid_t)-1
        {nullptr, "4294967295", "5", getuid(), getgid()},
    };
    for (const Case &c : cases) {
        auto set = [](const char *k, const char *v) { v ? setenv(k, v, 1) : unsetenv(k); };
        set("PKEXEC_UID", c.pkexec);
        set("SUDO_UID", c.sudo_uid);
        set("SUDO_GID", c.sudo_gid);
        be_init_real_user();
        EXPECT_EQ(be_real_uid(), c.uid);
        if (c.gid != gid_t(-1)) {
            EXPECT_EQ(be_real_gid(), c.gid);
        }
    }
    unsetenv("PKEXEC_UID"); unsetenv("SUDO_UID"); unsetenv("SUDO_GID");
    be_init_real_user();
    EXPECT_EQ(be_real_uid(), getuid());
}

TEST(BeGlobals, BootEnvironmentNeedsBothMarkers) {
    fs::path root = fs::temp_directory_path() / ("skbootenv-" + std::to_string(getpid()));
    fs::create_directories(root / "etc");
    EXPECT_FALSE(be_boot_environment_at(root.c_str()));
    std::ofstream(root / "etc/rc.cdrom") << "";
    EXPECT_FALSE(be_boot_environment_at(root.c_str()));
    std::ofstream(root / "etc/rc.install") << "";
    EXPECT_TRUE(be_boot_environment_at(root.c_str()));
    fs::remove_all(root);
}

// A process that is not root ignores the variables: anyone can set them.
TEST(BeGlobals, UnprivilegedProcessIgnoresTheVariablesAndNoHomeGivesNoFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        setenv("PKEXEC_UID", "0", 1);
        setenv("SUDO_UID", "0", 1);
        setenv("SUDO_GID", "0", 1);
        be_init_real_user();
        _exit(be_real_uid() == 65534 && be_real_gid() == 65534 ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // A user named by sudo without a password entry has no home: the
    // settings folder is empty rather than "/.config/...".
    be_set_user_home("");
    setenv("SUDO_UID", "4321", 1);
    setenv("SUDO_GID", "4322", 1);
    be_init_real_user();
    EXPECT_EQ(be_real_uid(), 4321u);
    EXPECT_STREQ(be_real_home(), "");
    EXPECT_STREQ(be_app_support_dir(), "");
    unsetenv("SUDO_UID");
    unsetenv("SUDO_GID");
    be_init_real_user();
}

TEST(BeGlobals, AppNamesThatLeaveTheConfigFolderAreRefused) {
    be_set_user_home("/home/ann");
    be_set_app_name("Skarvel");
    for (const char *name : {"../../etc", "a/b", "..", "x..y"}) {
        be_set_app_name(name);
        EXPECT_STREQ(be_app_name(), "Skarvel") << name;
        EXPECT_STREQ(be_app_support_dir(), "/home/ann/.config/Skarvel") << name;
    }
    be_set_app_name(nullptr);
    EXPECT_STREQ(be_app_name(), "Skarvel 3");
    be_set_user_home("");
}
