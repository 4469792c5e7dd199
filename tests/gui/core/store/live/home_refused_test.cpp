// The home folder over the real SKBackend: a folder it takes becomes the
// location, one it refuses leaves the old location and the refusal's text.
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/store/sk_home_directory.h"
#include "gui/core/store/sk_user_defaults.h"
#include "tests/support/backend_process.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::shared_ptr<sklink::Servant> silent_ui() {
    auto s = std::make_shared<sklink::Servant>(
        sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
    for (const ScMethod &m : kUiProtocol)
        s->on(m.selector, [](sklink::Invocation &) { return sklink::Value(); });
    return s;
}

TEST(HomeOverTheRealBackend, ARefusedFolderKeepsTheOldLocation) {
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    const QString good = root + "/good", bad = root + "/bad";
    ASSERT_TRUE(QDir().mkpath(good) && QDir().mkpath(bad));
    // Not the user's to write: another user's folder for root, a read-only
    // one of the user's own otherwise.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(bad.toUtf8().constData(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(bad.toUtf8().constData(), geteuid() == 0 ? 0700 : 0555), 0);

    SKUserDefaults::Setup store;
    store.systemFile = root + "/Skarvel.conf";
    SKUserDefaults::installStandardUserDefaults(store);
    BackendSettings s;
    s.path = QString::fromStdString(sktest::backend_program());
    s.uiName = QString("sktest.home.%1").arg(getpid());
    s.userHome = good;
    s.workspaceName = "WS";
    s.workspace = root;
    s.arguments = {"Skarvel"};
    Backend b(s);
    ASSERT_EQ(Backend::backend(), &b);
    ASSERT_TRUE(b.start(false, silent_ui()));

    SKHomeDirectory home;
    EXPECT_TRUE(home.setLocation(good));
    EXPECT_EQ(home.location(), good);
    EXPECT_TRUE(QFileInfo(good + "/.config").isDir());
    QString why;
    EXPECT_FALSE(home.setLocation(bad, &why));
    EXPECT_EQ(home.location(), good);
    EXPECT_TRUE(why.contains(bad)) << why.toStdString();
    EXPECT_TRUE(b.quit(0));
    chmod(bad.toUtf8().constData(), 0755);
}

}  // namespace
