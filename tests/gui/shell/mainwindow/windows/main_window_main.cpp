// The main window's tests run in a QApplication on the X server that
// with_xvfb.sh started, with a home and settings folder of their own.
#include "VXCommon/foundation/vx_bundle.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8().constData(), 1);
    // The task descriptions as the build stages them.
    VXBundle::setMainBundleRoot(SKARVEL_BINARY_DIR "/stage");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
