// The file-manager test on a private session bus, and the view and window
// additions: placement over another window, fading out, activity.
#include "VXCommon/controls/categories/vx_text_view.h"
#include "VXCommon/controls/categories/vx_view_additions.h"
#include "VXCommon/controls/categories/vx_workspace.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTextEdit>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <fstream>

namespace {

// A private session bus for the whole program (the session connection is
// made once per process).
class SessionBus : public ::testing::Test {
  protected:
    // Writes the bus configuration, starts the daemon and waits for its socket before publishing
    // the address. The variable has to be set before the process first uses its session
    // connection.
    void SetUp() override {
        const std::string sock = dir_.path().string() + "/bus";
        const std::string conf = dir_.path().string() + "/bus.conf";
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the daemon can read it.
        std::ofstream(conf)
            << "<busconfig><type>session</type><listen>unix:path=" << sock
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        daemon_ = fork();
        if (daemon_ == 0) {
            execlp("dbus-daemon", "dbus-daemon", "--nofork", ("--config-file=" + conf).c_str(),
                   nullptr);
            // Reached only if execlp fails; _exit ends the child without running the test
            // program's exit handlers or flushing its copied buffers.
            _exit(127);
        }
        // Waits at most 500 times 10 ms, about 5 seconds, and then goes on regardless; the test
        // itself asserts that the socket exists.
        for (int i = 0; i < 500 && !std::filesystem::exists(sock); i++) usleep(10000);
        address_ = QString::fromStdString("unix:path=" + sock);
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    }
    void TearDown() override {
        // A failed fork leaves -1 here, and kill with -1 would signal every process the user may
        // signal.
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
        }
    }
    sktest::TempDir dir_{"sk-bus"};
    pid_t daemon_ = -1;
    QString address_;
};

TEST_F(SessionBus, WorkspaceIsActiveWhileSomeoneOwnsTheFileManagerName) {
    ASSERT_TRUE(std::filesystem::exists(dir_.path() / "bus")) << "dbus-daemon did not start";
    EXPECT_FALSE(VXIsWorkspaceActive());
    {
        // A named connection to the same bus plays the file manager.
        QDBusConnection owner = QDBusConnection::connectToBus(address_, "file-manager");
        ASSERT_TRUE(owner.registerService("org.freedesktop.FileManager1"));
        EXPECT_TRUE(VXIsWorkspaceActive());
        owner.unregisterService("org.freedesktop.FileManager1");
        // The answer follows the release of the name at once, so it is not remembered from the
        // earlier call.
        EXPECT_FALSE(VXIsWorkspaceActive());
    }
    // Qt keeps a named connection open until this call, whatever happens to its handles; the block
    // above ends the handle first.
    QDBusConnection::disconnectFromBus("file-manager");
}

TEST(ViewAdditions, CentredAboveAnotherFrame) {
    // Centring gives 100 + (400 - 101) / 2 = 249.5, cut to 249, and 100 + (300 - 50) / 2 = 225. In
    // the second case the width sets the factor 0.5, so 800 by 200 becomes 400 by 100, placed at y
    // 100.
    EXPECT_EQ(VXFrameCenteredAbove(QRect(0, 0, 101, 50), QRect(100, 100, 400, 300)),
              QRect(249, 225, 101, 50));
    // Too large: scaled down to fit first.
    EXPECT_EQ(VXFrameCenteredAbove(QRect(0, 0, 800, 200), QRect(0, 0, 400, 300)),
              QRect(0, 100, 400, 100));
}

TEST(ViewAdditions, FadeOutHidesTheWindow) {
    QWidget w;
    w.resize(20, 20);
    w.show();
    VXFadeOut(&w);
    QElapsedTimer t;
    t.start();
    // The fade advances while events are processed; the 3-second limit turns a fade that never
    // ends into a failure instead of a hang.
    while (w.isVisible() && t.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(w.isVisible());
    // The steps add up to about 250 ms; the lower bound of 200 leaves room for timer inaccuracy.
    EXPECT_GE(t.elapsed(), 200);  // five steps of 0.2 at 0.05 s
    EXPECT_TRUE(VXIsInactive(&w));
}

TEST(ViewAdditions, StackingAndScrollingText) {
    QWidget parent;
    auto *a = new QWidget(&parent);
    auto *b = new QWidget(&parent);
    VXBringSubviewToFront(&parent, a);
    // Child order is stacking order with the last on top; b was created later, so a is last only
    // because it was moved.
    EXPECT_EQ(parent.children().last(), a);
    QWidget stranger;
    VXBringSubviewToFront(&stranger, b);  // not its child: nothing
    EXPECT_EQ(parent.children().last(), a);
    VXRemoveAllSubviews(&parent);
    EXPECT_TRUE(parent.findChildren<QWidget *>().isEmpty());
    // Removing the subviews detaches them without deleting them, so the test still owns both.
    delete a;
    delete b;

    // The view is returned without a parent, so the caller has to delete it.
    std::unique_ptr<QTextEdit> text(VXScrollingTextView(QRect(0, 0, 200, 100)));
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    QImage img(4, 4, QImage::Format_ARGB32);
    img.fill(Qt::red);
    const QByteArray png = VXImageRepresentation(img, "PNG");
    EXPECT_TRUE(png.startsWith("\x89PNG"));
    EXPECT_TRUE(VXImageRepresentation(QImage(), "PNG").isEmpty());
}

}  // namespace
