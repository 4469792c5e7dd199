// The main of the help viewer's tests: a QApplication on the X server that
// tests/support/with_xvfb.sh started, fresh HOME and XDG folders, and a
// client mode in which the program stands in for the application process.
#include "tests/helpviewer/help_fixture.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv) {
    if (argc >= 2 && std::string(argv[1]) == "--help-client")
        return sktest::help_client_main(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    QTemporaryDir home;
    const QByteArray h = home.path().toUtf8();
    setenv("HOME", h.constData(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/.config").constData(), 1);
    setenv("XDG_DATA_HOME", (h + "/.local/share").constData(), 1);
    setenv("XDG_CACHE_HOME", (h + "/.cache").constData(), 1);
    QApplication app(argc, argv);
    app.setOrganizationName("quorbitlabs");
    app.setApplicationName("SKHelpViewer");
    app.setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
