// Scan files and media choices over the real SKBackend: what is not a scan
// file, keyrefs that are not whole, unknown scans and media.
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/results/scanfiles/media_choices.h"
#include "gui/results/scanfiles/scan_file_session.h"
#include "gui/core/store/recovery_environment.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/settings/workspace/scan.h"
#include "tests/support/backend_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstring>
#include <unistd.h>

namespace {

std::shared_ptr<sklink::Servant> ui() {
    auto s = std::make_shared<sklink::Servant>(
        sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
    for (const ScMethod &m : kUiProtocol) s->on(m.selector, [](sklink::Invocation &) { return sklink::Value(); });
    return s;
}

bool spinUntil(const std::function<bool()> &done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

ScanPtr unknownScan(int64_t keyref) {
    ScanInfo r;
    memset(&r, 0, sizeof r);
    r.slot = 1;
    r.keyref = keyref;
    r.state = 2;
    return std::make_shared<Scan>(&r);
}

class LiveScanFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        root = QDir(tmp.path()).canonicalPath();
        QDir().mkpath(root + "/home");
        qputenv("HOME", QFile::encodeName(root + "/home"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
        SKUserDefaults::Setup store;
        store.systemFile = root + "/Skarvel.conf";
        SKUserDefaults::installStandardUserDefaults(store);
        sk_set_recovery_environment_for_testing(0);
    }
    void TearDown() override { sk_set_recovery_environment_for_testing(-1); }
    QTemporaryDir tmp;
    QString root;
};

TEST_F(LiveScanFiles, BadFilesUnknownScansAndNoMediaAreRefused) {
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    BackendSettings s;
    s.path = QString::fromStdString(sktest::backend_program());
    s.uiName = QString("sktest.scanfiles.%1").arg(getpid());
    s.userHome = root + "/home";
    s.workspace = root + "/ws";
    s.arguments = {"Skarvel"};
    QDir().mkpath(s.workspace);
    Backend b(s);
    ASSERT_TRUE(b.start(false, ui()));
    ASSERT_EQ(Backend::backend(), &b);
    ScanFileSession session;
    QSignalSpy finished(&session, &ScanFileSession::finished);

    // Random bytes named like a scan file: nothing to import, the load fails
    // with the backend's status and the workspace keeps no scan.
    const QString junk = root + "/home/x.skscan";
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray bytes(8192, '\0');
        for (char &c : bytes) c = char(QRandomGenerator::global()->bounded(256));
        f.write(bytes);
    }
    EXPECT_TRUE(Scan::scansFromFile(junk).isEmpty());
    ASSERT_TRUE(session.load(junk, {unknownScan(1)}));
    ASSERT_TRUE(spinUntil([&] { return !finished.isEmpty(); }, 20000));
    EXPECT_NE(finished[0][0].toInt(), 0);
    EXPECT_FALSE(session.busy());
    const sklink::Result info = b.send("scans_info", {});
    ASSERT_TRUE(info.ok());
    EXPECT_TRUE(info.value.as_bytes().empty());

    // A scan the backend does not hold is no save: it fails, and no file
    // stands for it.
    const QString out = root + "/home/out.skscan";
    ASSERT_TRUE(session.save(out, {unknownScan(424242)}, {0}));
    ASSERT_TRUE(spinUntil([&] { return finished.size() == 2; }, 20000));
    EXPECT_NE(finished[1][0].toInt(), 0);
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_TRUE(Scan::scansFromFile(out).isEmpty());

    // Bytes that are not whole keyrefs are refused.
    const QString part = root + "/home/part.skscan";
    int32_t partial = 0;
    bool answered = false;
    ScanFileBackend::current()->saveScanFile(part, QByteArray(5, 'k'), [&](int32_t r) {
        partial = r;
        answered = true;
    });
    ASSERT_TRUE(spinUntil([&] { return answered; }, 20000));
    EXPECT_NE(partial, 0);

    // Deleting an unknown scan reports the backend's code and goes on.
    const QStringList errors = session.deleteRows({unknownScan(7), unknownScan(8)}, {0, 1});
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[0].startsWith("An error occurred while trying to delete the scan (")) << errors[0].toStdString();

    // No medium for an unknown scan: nothing offered, the message instead.
    for (bool all : {false, true}) {
        MediaChoiceList list;
        list.rebuild(ScanFileBackend::current()->mediaChoices(424242, all));
        EXPECT_EQ(list.count(), 0);
        EXPECT_EQ(list.message(), MediaChoiceList::nothingOfferedMessage());
    }
    EXPECT_NE(ScanFileBackend::current()->setMedia(1, 424242), 0);
    b.quit();
}

}  // namespace
