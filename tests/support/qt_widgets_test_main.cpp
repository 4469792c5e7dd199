// The main of the widget test programs: the tests run inside a QApplication
// on the offscreen platform, so widgets can be made, shown and rendered
// without a display.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
