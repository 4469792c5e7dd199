// What a support log collects from the real SKBackend: its logs and its own
// stack sample, also while a slowed Deep Scan holds the engine, with no file
// left in a temporary folder; and the sample row's refusals.
#include "VXCommon/foundation/vx_task.h"
#include "VXCommon/support/vx_support_log.h"
#include "engine/include/dev_info.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/waits.h"
#include "gui/shell/support_windows/sk_support_actions.h"
#include "tests/support/backend_process.h"
#include "tests/support/support_log_service.h"
#include "tests/support/temp_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace {

using sklink::Value;

// Filled by the handlers of receiver(). The value 99 stands until scan_complete:n_keys: arrives,
// so a later check for 99 shows that the scan has not reported its end.
struct Seen {
    std::vector<DevInfo> devices;
    int32_t scan_status = 99;
};

// Registers one handler for every selector of kUiProtocol, so no call of that protocol goes
// without an answer. The handlers keep the raw pointers: both the Seen and the Backend have to
// outlive any call that reaches the servant.
std::shared_ptr<sklink::Servant> receiver(Seen *seen, Backend *b) {
    auto s = std::make_shared<sklink::Servant>(
        sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
    for (const ScMethod &m : kUiProtocol)
        s->on(m.selector, [seen, b](sklink::Invocation &c) {
            if (c.selector() == "add_device:") {
                const sklink::Bytes &bytes = c.arg(0).as_bytes();
                DevInfo d{};
                // Copied only when the size matches the struct exactly. With any other size d
                // stays all zero and is treated below like the empty record.
                if (bytes.size() == sizeof d) memcpy(&d, bytes.data(), sizeof d);
                seen->devices.push_back(d);
                // The empty record, with id 0 and no name, marks the end of the listing. It is
                // stored like the others, and command_done() goes to the same backend whose
                // pending() the test waits on.
                if (d.media_id == 0 && d.name[0] == 0) b->command_done();
            }
            if (c.selector() == "scan_complete:n_keys:") seen->scan_status = c.arg(0).as_i32();
            return Value();
        });
    return s;
}

// Returns a set, so that two listings compare equal whatever order the folder is read in. A folder
// that cannot be opened gives an empty set, because the error code overload does not throw there.
std::set<std::string> sampleNamesIn(const fs::path &dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        const std::string n = e.path().filename().string();
        // The names a sample would take there; other tests running beside
        // this one make folders of their own in /tmp.
        if (n.rfind("Sample", 0) == 0 || n.find("SKBackendSample") != std::string::npos ||
            n.find("SKBackend-sample") != std::string::npos)
            out.insert(n);
    }
    return out;
}

TEST(BackendSample, TheSupportLogHoldsTheBackendsLogsAndSampleAlsoDuringADeepScan) {
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    if (access(SKSupportActions::kSamplerPath, X_OK) != 0) GTEST_SKIP() << "no eu-stack";
    // Three folders, so that leftovers can be told apart: the backend's and the log's must be
    // empty at the end, while the first one keeps the image and the script.
    sktest::TempDir dir("sample"), backendTmp("sampletmp"), logTmp("samplelog");
    // Made canonical because the image path is later compared as text with the file in the device
    // list, where a symbolic link in the path could make the two differ.
    const QString root = QString::fromStdString(fs::canonical(dir.path()).string());
    QDir(root).mkpath("home");
    const QString image = root + "/medium.img";
    {
        QFile f(image);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The fixed seed gives the same 16 blocks of 1 MiB on each run. The scope around this
        // closes the file before the backend is started.
        std::mt19937 rng(7);
        QByteArray block(1 << 20, 0);
        for (int i = 0; i < 16; i++) {
            for (char &c : block) c = char(rng());
            f.write(block);
        }
    }
    // Taken before the backend starts, so that names left by earlier runs do not count against
    // this one in the last check.
    const std::set<std::string> tmpBefore = sampleNamesIn("/tmp");
    // The backend inherits a temporary folder of the test's own.
    const QByteArray oldTmp = qgetenv("TMPDIR");
    // Needed only while the child process is started, which copies the environment. It is put back
    // before the start is asserted, since a failing ASSERT would leave the function with the
    // variable still changed.
    qputenv("TMPDIR", backendTmp.path().c_str());
    BackendSettings s;
    s.path = QString::fromStdString(sktest::backend_program());
    // The process id keeps the names of two runs at the same time apart.
    s.uiName = QString("sktest.sample.%1").arg(getpid());
    s.userHome = root + "/home";
    s.workspaceName = "WS";
    s.workspace = root;
    s.arguments = {"Skarvel"};
    Backend b(s);
    Seen ui;
    auto ui_receiver = receiver(&ui, &b);
    const bool started = b.start(false, ui_receiver);
    if (oldTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
    ASSERT_TRUE(started);

    sktest::SupportLogService service;
    ASSERT_TRUE(service.ok());
    SKSupportActions actions;
    actions.setBackend(&b);
    VXSupportLog log;
    log.setServiceAddress(QString::fromStdString(service.address()));
    log.setTemporaryFolder(QString::fromStdString(logTmp.path().string()));
    actions.configureSupportLog(&log);
    EXPECT_TRUE(log.ancillaryProcesses().contains("SKBackend"));
    // The application's own samples would also take other backends of this
    // user on the machine: only the backend's own sample is looked at here.
    log.ancillaryProcesses().clear();

    // One submission; the entries of the archive the service received.
    auto collect = [&](QString *sample, QString *currentLog) {
        bool done = false;
        unsigned last = 0;
        log.submitWithHandler([&](const QString &, unsigned state) {
            // Any state from 3 up ends the wait, and only 3 is accepted afterwards. A higher end
            // state thus fails at once instead of using up the 60 seconds.
            last = state;
            done = state >= 3;
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
        ASSERT_EQ(last, 3u);
        // The last request, so the second call of collect reads its own archive and not the first
        // one. Index 3 holds the archive's path.
        const std::string archive = service.requests().back()[3];
        auto member = [&](const char *name) {
            // bsdtar writes the named member to its standard output, so nothing is unpacked to
            // disk.
            return VXTask::outputStringForTaskAtPath(
                "/usr/bin/bsdtar", {"-xOf", QString::fromStdString(archive), name}, true);
        };
        *sample = member("SKBackend-sample.txt");
        *currentLog = member("Current Scan Engine Log.txt");
    };

    QString sample, current;
    collect(&sample, &current);
    EXPECT_TRUE(sample.startsWith("Status: 0\n\n")) << sample.left(200).toStdString();
    EXPECT_TRUE(sample.contains("#0 ")) << sample.left(400).toStdString();
    EXPECT_TRUE(current.contains("argv[")) << current.left(200).toStdString();

    // While a slowed Deep Scan holds the engine thread.
    ASSERT_EQ(b.sendInt("add_file_scan_target:", {Value(image.toStdString())}), 0);
    Seen list;
    auto list_receiver = receiver(&list, &b);
    ASSERT_TRUE(b.send("refresh_device_list_async:", {Value(list_receiver)}).ok());
    ASSERT_TRUE(b.send("fetch_devices:", {Value(list_receiver)}).ok());
    ASSERT_TRUE(SKApplication::wait_while([&] { return b.pending(); }, 60));
    // Stays 0 when no record names the image, which the assertion below turns into a failure.
    int32_t id = 0;
    for (const DevInfo &d : list.devices)
        if (image.toStdString() == d.file) id = d.media_id;
    ASSERT_GT(id, 0);
    // Set before start_scan, so that the scan is still running when the sample is taken. It goes
    // back to 0 before the backend is asked to quit.
    ASSERT_EQ(b.sendInt("set_fm_property:to_value:test:", {Value("Scanning/scan_loop_usleep"),
                                                           Value(int32_t(100)), Value(int32_t(0))}),
              0);
    Seen scan;
    auto scan_receiver = receiver(&scan, &b);
    ASSERT_TRUE(
        b.send("start_scan:type:proxy:", {Value(id), Value(int32_t(3)), Value(scan_receiver)}).ok());
    collect(&sample, &current);
    // Still 99 after the whole submission: the sample was taken and packed without the scan having
    // ended.
    EXPECT_EQ(scan.scan_status, 99) << "the sample waited for the scan";
    EXPECT_TRUE(sample.startsWith("Status: 0\n\n")) << sample.left(200).toStdString();
    EXPECT_TRUE(sample.contains("#0 "));

    // Refused without running anything: another pid, another argument list,
    // arguments that are not texts, a program not in the table.
    const std::string marker = root.toStdString() + "/ran";
    const std::string script = root.toStdString() + "/prog";
    // The unnamed stream is closed at the end of this statement, so the script is complete before
    // it is made executable. Running it would create the marker file, which is how a run would
    // show.
    std::ofstream(script) << "#!/bin/sh\ntouch " << marker << "\n";
    chmod(script.c_str(), 0755);
    const std::string pid = std::to_string(b.pid());
    // The first row has the right form but this test's own pid; the fourth has the backend's pid,
    // but as an integer instead of a text.
    const std::vector<std::pair<std::string, sklink::Array>> refused = {
        {SKSupportActions::kSamplerPath, {Value("-p"), Value(std::to_string(getpid()))}},
        {SKSupportActions::kSamplerPath, {Value("-p"), Value(pid), Value("-v")}},
        {SKSupportActions::kSamplerPath, {Value("-p")}},
        {SKSupportActions::kSamplerPath, {Value("-p"), Value(int32_t(b.pid()))}},
        {script, {}},
    };
    for (const auto &[path, args] : refused) {
        SCOPED_TRACE(path + " " + std::to_string(args.size()));
        QElapsedTimer t;
        t.start();
        sklink::Result r = b.callAnsweredAtOnce("runTaskAtPath:withArguments:",
                                                {Value(path), Value(args)}, sklink::Millis(10000));
        ASSERT_TRUE(r.ok()) << r.message;
        // A refusal is a successful call whose dictionary holds status -1 and no output entry, so
        // r.ok() alone does not tell that something ran.
        EXPECT_EQ(r.value.as_dict().at("status").as_i32(), -1);
        EXPECT_EQ(r.value.as_dict().count("output"), 0u);
        // Half the call's own limit of 10 seconds: a refusal must not wait for the engine, which
        // the scan still holds.
        EXPECT_LT(t.elapsed(), 5000);
    }
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(scan.scan_status, 99);

    b.sendInt("set_fm_property:to_value:test:",
              {Value("Scanning/scan_loop_usleep"), Value(int32_t(0)), Value(int32_t(0))});
    EXPECT_TRUE(b.quit(0));
    // Looked at after quit(), when the backend has had its chance to remove its files.
    EXPECT_TRUE(fs::is_empty(backendTmp.path()));
    EXPECT_TRUE(fs::is_empty(logTmp.path()));
    EXPECT_EQ(sampleNamesIn("/tmp"), tmpBefore);
}

}  // namespace
