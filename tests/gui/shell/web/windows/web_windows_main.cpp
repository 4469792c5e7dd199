// The web views' window tests run in a QApplication on the X server that
// with_xvfb.sh started, with a home folder of their own.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string home = "/tmp/skwebwin-XXXXXX";
    if (const char *t = std::getenv("TMPDIR")) home = std::string(t) + "/skwebwin-XXXXXX";
    if (!mkdtemp(home.data())) return 1;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    QApplication app(argc, argv);
    const int rc = RUN_ALL_TESTS();
    (void)!std::system(("rm -rf '" + home + "'").c_str());
    return rc;
}
