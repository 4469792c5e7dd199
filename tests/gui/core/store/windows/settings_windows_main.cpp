// The home-folder step's tests run in a QApplication on the X server that
// with_xvfb.sh started, with a home folder of their own.
#include <QApplication>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// Set when the program has a mount namespace of its own (root only): mounts
// elsewhere on the machine then reach none of its volume watchers.
bool g_private_mounts = false;

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread starts.
    if (geteuid() == 0)
        g_private_mounts = unshare(CLONE_NEWNS) == 0 &&
                           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    std::string home = "/tmp/skhomewin-XXXXXX";
    if (!mkdtemp(home.data())) return 1;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    QApplication app(argc, argv);
    const int rc = RUN_ALL_TESTS();
    (void)!std::system(("rm -rf '" + home + "'").c_str());
    return rc;
}
