// The chooser and the context menu run in a QApplication on the X server
// that with_xvfb.sh started, with a home folder of their own that holds the
// user's standard folders.
#include <QApplication>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string home = "/tmp/skrecwin-XXXXXX";
    if (!mkdtemp(home.data())) return 1;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    unsetenv("XDG_PICTURES_DIR");
    for (const char *d : {"/Pictures", "/Documents", "/Music"}) mkdir((home + d).c_str(), 0700);
    QApplication app(argc, argv);
    const int rc = RUN_ALL_TESTS();
    (void)!std::system(("rm -rf '" + home + "'").c_str());
    return rc;
}
