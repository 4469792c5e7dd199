// The main of the widget test programs: the tests run inside a QApplication
// on the offscreen platform, so widgets can be made, shown and rendered
// without a display.
#include <QApplication>

#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings go to a folder of the run's own, never the user's: a test
    // that needs other files installs a store over them.
    QTemporaryDir config;
    if (config.isValid()) qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
