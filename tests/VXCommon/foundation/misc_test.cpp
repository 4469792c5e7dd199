#include "VXCommon/foundation/vx_bundle.h"
#include "VXCommon/foundation/vx_misc.h"
#include "VXCommon/foundation/vx_url.h"

#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTimer>

#include <filesystem>
#include <fstream>

namespace {

TEST(VXMiscTest, TolerancesNullsAndCallStacks) {
    EXPECT_DOUBLE_EQ(VXMisc::defaultToleranceForTimerInterval(1), 0.1);
    EXPECT_DOUBLE_EQ(VXMisc::defaultToleranceForTimerInterval(60), 1);
    EXPECT_DOUBLE_EQ(VXMisc::defaultToleranceForTimerInterval(0.0005), 0);

    const QVariant a = VXNullDistinct::null(), b = VXNullDistinct::null();
    EXPECT_TRUE(VXNullDistinct::isNull(a));
    EXPECT_TRUE(VXNullDistinct::isNull(b));
    EXPECT_NE(a.value<std::shared_ptr<VXNullDistinct>>(), b.value<std::shared_ptr<VXNullDistinct>>());
    EXPECT_FALSE(VXNullDistinct::isNull(QVariant()));
    EXPECT_FALSE(VXNullDistinct::isNull(QVariant(0)));

    const QStringList stack = VXMisc::formattedCallStackReturnAddresses();
    ASSERT_GE(stack.size(), 2);
    for (const QString &s : stack) EXPECT_TRUE(s.startsWith("0x")) << s.toStdString();

    QObject o;
    VXWeakObjectReference r1(&o), r2(&o);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(r1.hash(), r2.hash());
    EXPECT_EQ(r1.weakObject(), &o);
}

TEST(VXMiscTest, WaitsAndWorkOnTheMainThread) {
    int ran = 0;
    VXMisc::performAsyncOnMain([&] { ran++; });
    EXPECT_EQ(ran, 0);
    VXApplication::waitFor(0.05);
    EXPECT_EQ(ran, 1);

    // One wait ends when an event was handled, and by the time-out at the
    // latest.
    QElapsedTimer t;
    t.start();
    VXMisc::waitForEventWithTimeout(0.2);
    EXPECT_LT(t.elapsed(), 2000);
    int fired = 0;
    QTimer::singleShot(20, [&] { fired++; });
    t.start();
    for (int i = 0; i < 50 && !fired; i++) VXMisc::waitForEventWithTimeout(5);
    EXPECT_EQ(fired, 1);
    EXPECT_LT(t.elapsed(), 4000);

    std::atomic<int> background{0};
    VXMisc::performAsyncInBackground([&] { background = 1; });
    for (int i = 0; i < 200 && !background; i++) VXApplication::waitFor(0.01);
    EXPECT_EQ(background.load(), 1);

    VXApplication::globalSetInt(7, "frontend_experimental_wait");
    EXPECT_EQ(VXApplication::globalInt("frontend_experimental_wait"), 7);
    VXApplication::globalSetObject(QString("text"), "k");
    EXPECT_EQ(VXApplication::globalInt("k"), 0);  // not a number
    EXPECT_EQ(VXApplication::globalObject("k").toString(), "text");
    EXPECT_EQ(VXApplication::globalInt("missing"), 0);
    EXPECT_TRUE(VXApplication::isLionOrNewer());
}

TEST(VXBundleTest, TheStagedTree) {
    VXBundle staged(SKARVEL_BINARY_DIR "/stage");
    EXPECT_EQ(staged.humanReadableName(), "Skarvel");
    EXPECT_FALSE(staged.quorbitBuildIdentifier().isEmpty());
    EXPECT_FALSE(staged.quorbitBuildTimestamp().isEmpty());
    EXPECT_EQ(staged.marketingVersionString(), "4.0.0");
    EXPECT_EQ(staged.marketingVersion(), 0x040000FFu);
    EXPECT_EQ(staged.version(), 0x040000FFull);
    EXPECT_EQ(staged.pathForHelper("SKFilePreview.app"),
              QString(SKARVEL_BINARY_DIR "/stage/lib/skarvel/Helpers/SKFilePreview"));
    EXPECT_EQ(staged.pathForHelper("SKBackend"), staged.quorbitHelpersPath() + "/SKBackend");
    EXPECT_TRUE(staged.iconPath().isNull());  // no icon key yet
    for (const char *key : {"MajorUpgradeURL", "ReferURL", "ReviewURL", "HowToGuides", "WayfoldURL"})
        EXPECT_EQ(staged.infoValue(key), "") << key;

    sktest::TempDir dir;
    VXBundle empty(QString::fromStdString((dir.path() / "Other").string()));
    EXPECT_EQ(empty.humanReadableName(), "Other");  // the folder's name
    EXPECT_EQ(empty.version(), 0u);
}

TEST(VXURLTest, ReachabilityAndPaths) {
    EXPECT_TRUE(VXURL::connectionPossible(QUrl("http://localhost/")));
    EXPECT_FALSE(VXURL::connectionPossible(QUrl("http://no-such-host.invalid/")));
    EXPECT_TRUE(VXURL::connectionPossibleWithInteraction(QUrl("file:///tmp"), true));
    EXPECT_FALSE(VXURL::connectionPossibleWithInteraction(QUrl("file:///tmp"), false));

    QObject context;
    int answers = 0;
    bool answer = false;
    VXURL::connectionPossibleWithHandler(QUrl("http://localhost/"), &context, [&](bool ok) {
        answers++;
        answer = ok;
    });
    for (int i = 0; i < 300 && !answers; i++) VXApplication::waitFor(0.01);
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(answer);

    const QUrl u = VXURL::URLByAppendingPathComponents(QUrl::fromLocalFile("/a"), {"b", "c d"});
    EXPECT_EQ(u.toLocalFile(), "/a/b/c d");
    const QByteArray bm = VXURL::persistentAccessBookmark(QUrl::fromLocalFile("/x/é"));
    EXPECT_EQ(VXURL::URLWithPersistentAccessBookmark(bm).toLocalFile(), QString::fromUtf8("/x/é"));
    EXPECT_FALSE(VXURL::URLWithPersistentAccessBookmark(QByteArray()).isValid());

    // Applications found through desktop entries of a private data folder.
    sktest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "applications");
    std::ofstream(dir.path() / "applications/org.example.Viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=true\nMimeType=x-scheme-handler/skvx;\n";
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.path().string()));
    qputenv("XDG_DATA_DIRS", QByteArray::fromStdString(dir.path().string()));
    int error = 0;
    const QList<QUrl> apps = VXURL::URLsForBundleIdentifier("org.example.Viewer", &error);
    ASSERT_EQ(apps.size(), 1);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(VXURL::URLsForBundleIdentifier("org.example.None", &error).isEmpty());
    EXPECT_NE(error, 0);
    EXPECT_TRUE(VXURL::URLsForBundleIdentifier("../etc/x", &error).isEmpty());

    // The default handler of a scheme, as xdg-mime finds it.
    if (!QStandardPaths::findExecutable("xdg-mime").isEmpty()) {
        std::filesystem::create_directories(dir.path() / "config");
        std::ofstream(dir.path() / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/skvx=org.example.Viewer.desktop\n";
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir.path() / "config").string()));
        qputenv("XDG_CONFIG_DIRS", QByteArray::fromStdString((dir.path() / "config").string()));
        const QUrl app = VXURL::URLForDefaultApplicationOpeningURL(QUrl("skvx://thing"), &error);
        EXPECT_EQ(app, apps.first());
        EXPECT_EQ(error, 0);
        EXPECT_FALSE(VXURL::URLForDefaultApplicationOpeningURL(QUrl("nohandler://x"), &error).isValid());
        EXPECT_NE(error, 0);
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_CONFIG_DIRS");
    }
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_DATA_DIRS");
}

}  // namespace
