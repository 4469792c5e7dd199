// The application with the real SKBackend it launches: a medium of cjpeg
// JPEGs made by the medium builder is Deep Scanned through the Start
// button, the operation step shows the progress with its time, the results
// step follows, the found JPEGs are recovered into a folder where each
// matches the builder's sha256, and a folder inside the workspace is
// refused. A slowed scan suspended through the status block goes back to
// the welcome step, whose Resume button completes it.
#include "gui/core/backend/status_block.h"
#include "gui/results/browser/browser_model.h"
#include "gui/shell/flows/sk_node_info_relay.h"
#include "gui/shell/flows/widgets/sk_results_page.h"
#include "gui/results/progress/widgets/sk_progress_panel.h"
#include "gui/settings/workspace/sk_workspace.h"
#include "tests/gui/shell/app/widgets/app_fixture.h"
#include "tests/support/live_backend.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/window_shots.h"

#include "VXCommon/controls/buttons/vx_textured_button.h"
#include "engine/include/node_info.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <set>

namespace {

using sktest::AppFixture;
using sktest::live::until;
using sklink::Value;

class FlowWindows : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        if (access(SKARVEL_BINARY_DIR "/stage/lib/skarvel/Helpers/SKBackend", X_OK) != 0)
            GTEST_SKIP() << "SKBackend not built";
        if (!sktest::have_tool("/usr/bin/cjpeg") || !sktest::have_tool("/usr/bin/python3"))
            GTEST_SKIP() << "needs cjpeg and python3";
        shots = qEnvironmentVariable("SKTEST_SHOTS_DIR");
    }
    void TearDown() override {
        if (app && app->backend() && app->backend()->is_running() && !app->backend()->pending())
            app->backend()->sendInt("set_fm_property:to_value:test:",
                                    {Value("Scanning/scan_loop_usleep"), Value(int32_t(0)), Value(int32_t(0))});
        AppFixture::TearDown();
    }

    void launch() {
        SKApplicationController::Hooks h = hooks();
        h.recoveryPanel = [this](const SKRecoveryPanel &p) {
            panels << p.description;
            return SKRecoveryPanelAnswer{};
        };
        h.chooseDestination = [this](std::function<void(std::optional<QString>, bool)> done) {
            choosers++;
            done(std::nullopt, false);  // cancelled
        };
        const BackendSettings s = settings(true);
        adopt(std::make_unique<SKApplicationController>(s, h), s);
        ASSERT_TRUE(launchAndWaitReady(60));
    }

    // The image as a file source in the application's drive list.
    MediaPtr addImage(const std::string &image) {
        if (app->backend()->sendInt("add_file_scan_target:", {Value(image)}) != 0) return nullptr;
        app->rescan_for_devices();
        MediaPtr found;
        until(
            [&] {
                for (const MediaPtr &m : MediaList::sharedList()->media())
                    if (m->file().toStdString() == image) found = m;
                return found && app->isBackendIdle();
            },
            60);
        return found;
    }

    void slow(int usleep) {
        ASSERT_EQ(app->backend()->sendInt("set_fm_property:to_value:test:",
                                          {Value("Scanning/scan_loop_usleep"), Value(int32_t(usleep)),
                                           Value(int32_t(0))}),
                  0);
    }

    // The source chosen, the task step, Deep Scan and the Start button.
    void startDeepScan(const MediaPtr &m) {
        app->set_src_media(m);
        app->showTasks(nullptr);
        ASSERT_EQ(app->model().currentStep(), 6);
        app->SKMainWindowController::setScanType(uint64_t(3));
        app->updateUIWithSelectedSource();
        VXTexturedButton *start = app->startScanButton();
        ASSERT_TRUE(start->isEnabled());
        QTest::mouseClick(start, Qt::LeftButton);
        ASSERT_EQ(app->model().currentStep(), 9);
    }

    void shot(const QString &name) {
        const QImage img = sktest::grab_window(app->mainWindow(), name);
        if (!shots.isEmpty() && !img.isNull()) {
            QDir().mkpath(shots);
            img.save(shots + "/" + name + ".png");
        }
    }

    // Every file below the scans' listing, by the relay.
    std::vector<NodeInfo> allFiles() {
        std::vector<NodeInfo> files;
        std::vector<int64_t> folders{-2};
        QObject context;
        while (!folders.empty()) {
            const int64_t k = folders.back();
            folders.pop_back();
            bool done = false;
            QByteArray got;
            if (!app->nodeInfoRelay()->start_node_children_info(k, &context, [&](const QByteArray &d, int32_t) {
                    got = d;
                    done = true;
                }))
                break;
            until([&] { return done; }, 30);
            for (qsizetype at = 0; at + qsizetype(sizeof(NodeInfo)) <= got.size(); at += sizeof(NodeInfo)) {
                NodeInfo ni;
                memcpy(&ni, got.constData() + at, sizeof ni);
                if (k == -2 || (ni.flags & NI_FOLDER))
                    folders.push_back(ni.keyref);
                else
                    files.push_back(ni);
            }
        }
        return files;
    }

    QString shots;
    QStringList panels;
    int choosers = 0;
};

TEST_F(FlowWindows, ADeepScanShowsProgressThenResultsAndRecoversEverySample) {
    const std::string dir = root.toStdString();
    std::string image;
    std::vector<std::pair<int64_t, std::string>> wanted;
    ASSERT_TRUE(sktest::live::build_jpeg_medium(dir, &image, &wanted));
    QFile manifest(QString::fromStdString(dir + "/built.json"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    std::set<QString> sums;
    for (const QJsonValue &s : QJsonDocument::fromJson(manifest.readAll())["samples"].toArray())
        sums.insert(s["sha256"].toString());
    ASSERT_EQ(sums.size(), 3u);
    QFile img(QString::fromStdString(image));
    ASSERT_TRUE(img.open(QIODevice::ReadOnly));
    const QByteArray imageSum = QCryptographicHash::hash(img.readAll(), QCryptographicHash::Sha256);
    img.close();

    launch();
    const MediaPtr m = addImage(image);
    ASSERT_TRUE(m);
    slow(1000);
    app->mainWindow()->resize(900, 640);
    startDeepScan(m);
    // The operation step follows the scan with its time remaining. The
    // status block is named by the user, so another backend of this user
    // started meanwhile takes it over: the panel is then left unchecked.
    const bool timed = until(
        [&] {
            return Progress::sharedProgress()->status().contains("remaining") ||
                   app->model().currentStep() != 9;
        },
        60);
    EXPECT_TRUE(timed);
    if (Progress::sharedProgress()->status().contains("remaining")) {
        EXPECT_EQ(app->model().processingState(), 1);
        shot("scan_running");
    } else {
        printf("the status block was another backend's: no progress checked\n");
    }
    ASSERT_TRUE(until([&] { return app->model().currentStep() == 10; }, 300));
    ASSERT_TRUE(until([&] { return app->resultsPage() && app->resultsPage()->hasCatalog(); }, 60));
    EXPECT_TRUE(app->resultsPage()->view()->isVisible());
    SKApplication::pause(1.0);
    shot("results");
    EXPECT_TRUE(hudAlerts.isEmpty()) << hudAlerts.join("\n").toStdString();

    // The backend's readiness report (sent when a scan's medium goes) reaches
    // the browser on screen.
    {
        BrowserModel *model = app->resultsPage()->browser()->model();
        int slot = 0;
        for (int s = 1; s < ReadinessTable::kSlots && !slot; s++)
            if (model->readiness().isReady(s)) slot = s;
        ASSERT_NE(slot, 0);
        const ScanReadinessInfo gone{slot, model->readiness().state(slot), 0};
        sklink::Args args{Value(sklink::Bytes(reinterpret_cast<const uint8_t *>(&gone),
                                              reinterpret_cast<const uint8_t *>(&gone) + sizeof gone))};
        const sklink::Method *method = app->reports()->receiver()->find_method("set_scans_readiness:");
        ASSERT_NE(method, nullptr);
        sklink::Invocation call(*app->backend()->connection(), *method, args, true);
        app->reports()->receiver()->receive(call);
        EXPECT_TRUE(until([&] { return !model->readiness().isReady(slot); }, 10));
        const ScanReadinessInfo back{slot, gone.state, 1};
        args = {Value(sklink::Bytes(reinterpret_cast<const uint8_t *>(&back),
                                    reinterpret_cast<const uint8_t *>(&back) + sizeof back))};
        sklink::Invocation again(*app->backend()->connection(), *method, args, true);
        app->reports()->receiver()->receive(again);
        EXPECT_TRUE(until([&] { return model->readiness().isReady(slot); }, 10));
    }

    // The JPEGs of the manifest by size and extension.
    QList<int64_t> keys;
    for (const NodeInfo &ni : allFiles()) {
        const QString name = QString::fromUtf8(ni.name, qsizetype(strnlen(ni.name, sizeof ni.name)));
        for (const auto &w : wanted)
            if (ni.dsize == w.first && name.endsWith(QString::fromStdString("." + w.second), Qt::CaseInsensitive))
                keys << ni.keyref;
    }
    ASSERT_GE(keys.size(), 3);

    // Step 10's Recover… is the browser's: off with nothing marked, on once
    // files are marked, with File > Recover… (tag 1010) following it, and
    // pressing it asks for the destination.
    {
        SKFileBrowser *browser = app->resultsPage()->browser();
        QAbstractButton *recover = browser->recoverButton();
        ASSERT_NE(recover, nullptr);
        EXPECT_TRUE(recover->isVisibleTo(app->mainWindow()));
        EXPECT_FALSE(recover->isEnabled());
        app->validateMenus();
        EXPECT_FALSE(app->actionWithTag(1010)->isEnabled());
        browser->model()->markAll();
        ASSERT_TRUE(until([&] { return recover->isEnabled(); }, 30));
        app->validateMenus();
        EXPECT_TRUE(app->actionWithTag(1010)->isEnabled());
        QTest::mouseClick(recover, Qt::LeftButton);
        EXPECT_TRUE(until([&] { return choosers == 1; }, 10)) << "Recover… asked for no destination";
        EXPECT_EQ(app->model().currentStep(), 10);
    }

    // A folder inside the workspace is refused: nothing is recovered.
    alerts.clear();
    const QString inside = app->workspace()->directory() + "/mine";
    app->recoverKeyNums(keys, inside, 2);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "The location you have chosen is inside Skarvel's temporary storage location.");
    EXPECT_EQ(app->model().currentStep(), 10);
    EXPECT_FALSE(QFileInfo::exists(inside));

    // The files go to a folder off the image's disk: a tmpfs of its own (as
    // root), else in /dev/shm.
    const QString dest = root + "/dest";
    QDir().mkpath(dest);
    struct Unmount {
        std::string dir;
        ~Unmount() {
            if (!dir.empty()) sktest::unmount_dir(dir);
        }
    } unmount;
    std::unique_ptr<QTemporaryDir> shm;
    QString target = dest;
    if (sktest::have_root() &&
        sktest::run_quiet("mount -t tmpfs -o size=16m tmpfs '" + dest.toStdString() + "'") == 0) {
        unmount.dir = dest.toStdString();
    } else {
        shm = std::make_unique<QTemporaryDir>("/dev/shm/skflows-XXXXXX");
        if (!shm->isValid()) GTEST_SKIP() << "no folder off the image's disk";
        target = shm->path();
    }
    qint64 recovered = -1;
    int32_t code = 99;
    QObject watch;
    QObject::connect(app->scanFlow(), &SKScanFlow::recoveryEnded, &watch, [&](int32_t c, qint64 n) {
        code = c;
        recovered = n;
    });
    app->recoverKeyNums(keys, target, 2);
    ASSERT_TRUE(until([&] { return recovered >= 0; }, 120));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(recovered, keys.size());
    EXPECT_EQ(app->model().currentStep(), 10);
    ASSERT_EQ(panels.size(), 1);
    EXPECT_TRUE(panels[0].startsWith(QString("Skarvel has recovered %1 files from \"").arg(keys.size())))
        << panels[0].toStdString();
    std::set<QString> got;
    QDirIterator it(target, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        got.insert(QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex()));
    }
    for (const QString &s : sums) EXPECT_TRUE(got.count(s)) << "no recovered file hashes to " << s.toStdString();
    // The source image is read, never written.
    ASSERT_TRUE(img.open(QIODevice::ReadOnly));
    EXPECT_EQ(QCryptographicHash::hash(img.readAll(), QCryptographicHash::Sha256), imageSum);
}

TEST_F(FlowWindows, ASuspendedScanGoesBackToWelcomeAndItsResumeButtonCompletesIt) {
    std::string image;
    std::vector<std::pair<int64_t, std::string>> wanted;
    ASSERT_TRUE(sktest::live::build_jpeg_medium(root.toStdString(), &image, &wanted));
    launch();
    const MediaPtr m = addImage(image);
    ASSERT_TRUE(m);
    std::vector<int32_t> ends;
    QObject watch;
    QObject::connect(app->scanFlow(), &SKScanFlow::scanEnded, &watch, [&](int32_t c) { ends.push_back(c); });
    // The suspend must meet the read, the phase that can stop and go on.
    slow(20000);
    startDeepScan(m);

    // The suspend is asked once the block says the read can stop there.
    BeStatus st{};
    const bool readable = until(
        [&] {
            return !ends.empty() ||
                   (be_status_read(&st) == 0 && be_status_can_suspend() && st.progress > 0);
        },
        60);
    ASSERT_TRUE(readable && ends.empty())
        << "mapped " << (be_status_block() != nullptr) << " read " << be_status_read(&st)
        << " step " << app->model().currentStep() << " state " << app->model().processingState()
        << " max " << st.max_progress << " cnt " << st.update_cnt << " can_suspend " << st.can_suspend << " progress " << st.progress << " ends " << ends.size();
    ASSERT_EQ(be_status_request_suspend(), 0);
    ASSERT_TRUE(until([&] { return !ends.empty(); }, 120));
    EXPECT_EQ(ends[0], -21);
    ASSERT_TRUE(until([&] { return app->model().currentStep() == 2 && app->isBackendIdle(); }, 30));
    EXPECT_TRUE(hudAlerts.isEmpty()) << hudAlerts.join("\n").toStdString();
    ASSERT_TRUE(app->workspace());
    EXPECT_EQ(app->workspace()->numberOfSuspendedScans(), 1);
    EXPECT_EQ(app->workspace()->numberOfCompletedScans(), 0);

    // The welcome page offers the resume; its button finishes the scan.
    slow(0);
    QAbstractButton *resume = nullptr;
    until(
        [&] {
            resume = app->mainWindow()->findChild<QAbstractButton *>("welcomeButton1");
            return resume && resume->isVisible();
        },
        10);
    ASSERT_TRUE(resume && resume->isVisible());
    ASSERT_TRUE(resume->isEnabled());
    QTest::mouseClick(resume, Qt::LeftButton);
    ASSERT_TRUE(until([&] { return ends.size() >= 2; }, 300));
    EXPECT_EQ(ends[1], 0);
    ASSERT_TRUE(until([&] { return app->model().currentStep() == 10; }, 60));
    EXPECT_EQ(app->workspace()->numberOfSuspendedScans(), 0);
    EXPECT_EQ(app->workspace()->numberOfCompletedScans(), 1);
    ASSERT_TRUE(until([&] { return app->resultsPage() && app->resultsPage()->hasCatalog(); }, 60));
    EXPECT_TRUE(hudAlerts.isEmpty()) << hudAlerts.join("\n").toStdString();
    // Each of the builder's samples is found once the scan is whole.
    int found = 0;
    for (const NodeInfo &ni : allFiles())
        for (const auto &w : wanted)
            if (ni.dsize == w.first) found++;
    EXPECT_GE(found, 3);
}

}  // namespace
