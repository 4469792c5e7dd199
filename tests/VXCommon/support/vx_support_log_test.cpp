// The support log end to end: collected into a real XAR archive, posted to a
// loopback service, listed with bsdtar; its states and texts; what it finds
// of crash reports and log lines.
#include "VXCommon/foundation/vx_bundle.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_task.h"
#include "VXCommon/support/vx_support_log.h"
#include "VXCommon/support/vx_support_log_store.h"
#include "VXCommon/support/vx_support_utils.h"
#include "tests/support/support_log_service.h"
#include "tests/support/temp_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Drives VXSupportLog through whole submissions and checks what a loopback service received, with
// a few direct checks of the archive store, the crash report search and the line filter. The
// fixture supplies a small bundle with a known Info.plist, an empty temporary folder and a log
// sink. Its submit() runs the event loop until the handler reports a final state, 3 for success or
// 4 for failure, and returns the reports in order. The received archive is then read back with
// bsdtar, so the contents are judged by a separate program. Defaults set on VXSupportLog are
// process-wide and are reset after each test.
struct Report {
    QString text;
    unsigned state;
};

class SupportLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root_.ok() && temp_.ok());
        fs::create_directories(root_.path() / "share/skarvel");
        fs::create_directories(root_.path() / "lib/skarvel/Helpers");
        // These values come back in the tests: CFBundleName starts the archive's file name, 4.1
        // becomes <version> and 412 becomes <build>. There is no key for a build timestamp, which
        // is why that element is expected to be empty. The temporary stream is closed at the end
        // of the statement, before the bundle root is set.
        std::ofstream(root_.path() / "share/skarvel/Info.plist")
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
               "<key>CFBundleName</key><string>Skarvel</string>"
               "<key>CFBundleVersion</key><string>412</string>"
               "<key>CFBundleShortVersionString</key><string>4.1</string>"
               "<key>VXBuildIdentifier</key><string>abc123</string>"
               "</dict></plist>";
        VXBundle::setMainBundleRoot(QString::fromStdString(root_.path().string()));
        // The mutex allows lines to arrive from another thread while a test reads the log.
        VXSetLogSink([this](const char *line) {
            std::lock_guard<std::mutex> lock(log_mutex_);
            log_ += line;
            log_ += "\n";
        });
    }
    // The sink captures this, so it must be removed before the fixture is destroyed. The address
    // and window source would otherwise carry over into the next test.
    void TearDown() override {
        VXSetLogSink({});
        VXSupportLog::setDefaultServiceAddress(QString());
        VXSupportLog::setDefaultWindowSource({});
    }

    // Submits and runs the event loop until state 3 or 4 (or 60 s).
    std::vector<Report> submit(VXSupportLog &log) {
        std::vector<Report> reports;
        bool done = false;
        log.setTemporaryFolder(QString::fromStdString(temp_.path().string()));
        // The handler writes to locals of this function, so the loop below keeps the function
        // alive until a final state arrives. That state is recorded before done is set, which
        // makes it the last report in the usual case.
        EXPECT_TRUE(log.submitWithHandler([&](const QString &text, unsigned state) {
            reports.push_back({text, state});
            if (state >= 3) done = true;
        }));
        QElapsedTimer t;
        t.start();
        while (!done && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(done);
        return reports;
    }

    // The entries of the archive the service received last.
    QStringList entries(const std::string &archive) {
        const QString out = VXTask::outputStringForTaskAtPath(
            "/usr/bin/bsdtar", {"-tf", QString::fromStdString(archive)});
        return out.split('\n', Qt::SkipEmptyParts);
    }
    // Extracts one entry to standard output (-O), so nothing is written to disk. The name must
    // match the entry in full, folder included.
    QString member(const std::string &archive, const QString &name) {
        return VXTask::outputStringForTaskAtPath(
            "/usr/bin/bsdtar", {"-xOf", QString::fromStdString(archive), name}, true);
    }
    // Returns a copy made under the lock, so the caller can search it while more lines arrive.
    std::string logged() {
        std::lock_guard<std::mutex> lock(log_mutex_);
        return log_;
    }

    sktest::TempDir root_{"supportroot"};
    sktest::TempDir temp_{"supporttmp"};
    std::mutex log_mutex_;
    std::string log_;
};

TEST_F(SupportLogTest, ArchiveReachesTheServiceWithItsEntriesInfoAndScreenshots) {
    sktest::SupportLogService service;
    ASSERT_TRUE(service.ok());
    VXSupportLog::setDefaultServiceAddress(QString::fromStdString(service.address()));
    VXSupportLog log;
    // This test program is the one ancillary process, so it is sampled.
    log.ancillaryProcesses().clear();
    // The name inserted here decides the entry Samples/<process name>.txt that is looked for
    // below.
    log.ancillaryProcesses().insert(VXSupportUtils::processName());
    log.userEmail = "  user@example.org \n";
    log.userComment = "   ";
    log.includeAppScreenshots = true;
    // The variables are never read; their addresses merely serve as three distinct window
    // identities.
    int a, b, c;
    log.windowsToExcludeFromScreenshots = {&c};
    // Gives back a function that yields the bytes when called, so each window's picture is
    // produced on demand.
    auto png = [](const char *bytes) { return [bytes] { return QByteArray(bytes); }; };
    // Of the three windows only the first may be pictured: the second carries false and the third
    // is in the exclusion list. That is why exactly one entry under Screenshots/ is expected.
    log.setWindowSource([&] {
        return QList<VXAppWindow>{{&a, "Scan: disk/one", true, png("PNG-A")},
                                  {&b, "Hidden", false, png("PNG-B")},
                                  {&c, "Support", true, png("PNG-C")}};
    });
    log.handler = [](VXSupportLogStoreProtocol &s) { s.addText("engine log", "Extra.txt"); };

    const std::vector<Report> reports = submit(log);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().state, 3u);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The service records four strings for a request: the path, the form field, the uploaded
    // file's name and the path of the archive it saved.
    ASSERT_EQ(requests[0].size(), 4u);
    EXPECT_EQ(requests[0][0], "/resources/supportlogs/api.php");
    EXPECT_EQ(requests[0][1], "file");
    EXPECT_TRUE(QString::fromStdString(requests[0][2])
                    .contains(QRegularExpression("^Skarvel-SupportInfo-[0-9]+\\.xar$")))
        << requests[0][2];
    const std::string archive = requests[0][3];
    const QStringList names = entries(archive);
    // The title "Scan: disk/one" turns into "Scan- disk-one.png", since a slash left in the name
    // would look like a further folder in the archive.
    for (const QString &n : QStringList{"Info.xml", "System Profile.txt", "System Log (filtered).txt", "Extra.txt",
          "Screenshots/Scan- disk-one.png", QString("Samples/%1.txt").arg(VXSupportUtils::processName())})
        EXPECT_TRUE(names.contains(n)) << n.toStdString() << "\n" << names.join('\n').toStdString();
    EXPECT_EQ(names.filter("Screenshots/").size(), 1);
    EXPECT_EQ(member(archive, "Screenshots/Scan- disk-one.png"), "PNG-A");
    // Each command's output follows a heading with its command line, so this finds the heading and
    // the start of what uname printed.
    EXPECT_TRUE(member(archive, "System Profile.txt").contains("=== uname -a ===\nLinux"));
    // "#0" marks the innermost frame of a backtrace, so the sample holds a real stack and not just
    // a heading.
    EXPECT_TRUE(member(archive, QString("Samples/%1.txt").arg(VXSupportUtils::processName()))
                    .contains("#0"));

    // The elements in their order; the comment of blanks is left out.
    const QString info = member(archive, "Info.xml");
    QStringList order;
    // The pattern takes opening tags only: </info> has a slash and an XML declaration a question
    // mark after the bracket. Each element is thus listed once, in document order.
    QRegularExpressionMatchIterator it = QRegularExpression("<([A-Za-z]+)>").globalMatch(info);
    while (it.hasNext()) order << it.next().captured(1);
    EXPECT_EQ(order, QStringList({"info", "isCrashReport", "email", "date", "product", "version",
                                  "build", "buildID", "buildTimestamp"}));
    EXPECT_TRUE(info.contains("<email>user@example.org</email>"));
    EXPECT_TRUE(info.contains("<isCrashReport>false</isCrashReport>"));
    EXPECT_TRUE(info.contains("<version>4.1</version>") && info.contains("<build>412</build>"));
    EXPECT_TRUE(info.contains("<buildTimestamp></buildTimestamp>") ||
                info.contains("<buildTimestamp/>"));
    EXPECT_FALSE(info.at(0).isSpace() || info.back().isSpace());

    // Nothing is left in the temporary folder.
    EXPECT_TRUE(fs::is_empty(temp_.path()));
}

TEST_F(SupportLogTest, FiveStepsReportTheirShareBeforeSendingAndAFailingStepCounts) {
    sktest::SupportLogService service;
    ASSERT_TRUE(service.ok());
    VXSupportLog log;
    log.setServiceAddress(QString::fromStdString(service.address()));
    // With no ancillary processes there is nothing to sample, which keeps the number of steps at
    // five and each step's share at 20%.
    log.ancillaryProcesses().clear();
    // Info, handler, crash reports, profile, log: five steps.
    log.handler = [](VXSupportLogStoreProtocol &) { throw std::runtime_error("step broke"); };
    const std::vector<Report> reports = submit(log);
    QStringList texts;
    std::vector<unsigned> states;
    for (const Report &r : reports) {
        states.push_back(r.state);
        // Final reports are kept out of the texts, as their text is null; their states are still
        // collected.
        if (r.state <= 2) texts << r.text;
    }
    ASSERT_GE(texts.size(), 7);
    // Seven texts are fixed: the opening one, five shares from 20% to 100%, and "Sending…". How
    // many upload progress texts follow depends on the transfer, so those are checked by their
    // beginning alone.
    EXPECT_EQ(texts.mid(0, 7),
              QStringList({"Collecting data…", "Collecting data (20%)…", "Collecting data (40%)…",
                           "Collecting data (60%)…", "Collecting data (80%)…",
                           "Collecting data (100%)…", "Sending…"}));
    for (const QString &t : texts.mid(7)) EXPECT_TRUE(t.startsWith("Sending (")) << t.toStdString();
    EXPECT_EQ(states.back(), 3u);
    // A state may repeat but must never go back, for instance from sending to collecting.
    EXPECT_TRUE(std::is_sorted(states.begin(), states.end()));
    // The message is matched literally, number included, so rewording it in the logging code means
    // changing this test too.
    EXPECT_NE(logged().find("Exception @ 266: step broke Backtrace: 0x"), std::string::npos) << logged();
}

// The reply is compared whole: "true" gives state 3, while "true" with a newline gives 4, so it
// must not be trimmed first. An unreachable address ends in the same state 4 as a refusal.
TEST_F(SupportLogTest, OnlyTheExactAnswerTrueIsSuccess) {
    struct Case {
        const char *reply;  // nullptr: no service listens
        const char *address;
        unsigned state;
    } cases[] = {
        {"true", nullptr, 3},       {"true\n", nullptr, 4},         {"false", nullptr, 4},
        {"", nullptr, 4},           {nullptr, "http://127.0.0.1:1", 4}, {nullptr, "", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply ? c.reply : c.address);
        sktest::SupportLogService service;
        ASSERT_TRUE(service.ok());
        VXSupportLog log;
        log.ancillaryProcesses().clear();
        // This tests the pointer, not the text: an empty reply is still a reply and goes to the
        // service, while nullptr selects the address of the case.
        if (c.reply) {
            service.set_reply(c.reply);
            log.setServiceAddress(QString::fromStdString(service.address()));
        } else {
            log.setServiceAddress(c.address);
        }
        const std::vector<Report> reports = submit(log);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().state, c.state);
        // isNull is stricter than isEmpty: the final report must carry no text at all, on success
        // as well as on failure.
        EXPECT_TRUE(reports.back().text.isNull());
        size_t ends = 0;
        for (const Report &r : reports) ends += r.state >= 3;
        // A submission ends once; a second final report would make a caller handle the end twice.
        EXPECT_EQ(ends, 1u);
    }
}

TEST_F(SupportLogTest, CrashReportsGoAlongOnceWithoutSamples) {
    sktest::SupportLogService service;
    ASSERT_TRUE(service.ok());
    VXSupportLog log;
    log.setServiceAddress(QString::fromStdString(service.address()));
    log.ancillaryProcesses().clear();
    // The process is named on purpose: without a crash report it would be sampled, so the absence
    // of Samples/ below shows that the report is what suppresses it.
    log.ancillaryProcesses().insert(VXSupportUtils::processName());
    log.userEmail = "   ";
    const std::string report = (root_.path() / "Skarvel_2026-01-01-000000_7.crash").string();
    std::ofstream(report) << "Signal: 11\n";
    log.addCrashReport(QString::fromStdString(report));
    // The same path a second time must not add another entry, neither in the list nor in the
    // archive.
    log.addCrashReport(QString::fromStdString(report));
    EXPECT_EQ(log.crashReports().size(), 1);
    ASSERT_EQ(submit(log).back().state, 3u);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    // An index of 0 means the name starts with this prefix, where an ordinary log has
    // "Skarvel-SupportInfo-".
    EXPECT_EQ(QString::fromStdString(requests[0][2]).indexOf("Skarvel-CrashReport-"), 0);
    const QStringList names = entries(requests[0][3]);
    EXPECT_EQ(names.filter("Skarvel_2026-01-01-000000_7.crash").size(), 1) << names.join('\n').toStdString();
    EXPECT_TRUE(names.filter("Samples/").isEmpty());
    EXPECT_TRUE(names.filter("Screenshots/").isEmpty());
    const QString info = member(requests[0][3], "Info.xml");
    EXPECT_TRUE(info.contains("<isCrashReport>true</isCrashReport>"));
    // The search leaves out the closing bracket, so any form of the element would be found; an
    // address of blanks must produce none.
    EXPECT_FALSE(info.contains("<email"));
}

TEST_F(SupportLogTest, TheFullProfileAndTheWholeJournalWhenAsked) {
    sktest::SupportLogService service;
    ASSERT_TRUE(service.ok());
    VXSupportLog log;
    log.setServiceAddress(QString::fromStdString(service.address()));
    log.ancillaryProcesses().clear();
    log.useFullSystemProfile = true;
    log.useFullSystemLog = true;
    ASSERT_EQ(submit(log).back().state, 3u);
    // requests() may return a temporary, so the path is copied into a string of its own before the
    // statement ends.
    const std::string archive = service.requests().back()[3];
    const QStringList names = entries(archive);
    EXPECT_TRUE(names.contains("System Profile.spx"));
    EXPECT_TRUE(names.contains("System Log.txt"));
    // The full variants replace the short ones; an archive never carries both.
    EXPECT_FALSE(names.contains("System Profile.txt"));
    EXPECT_FALSE(names.contains("System Log (filtered).txt"));
    const QString profile = member(archive, "System Profile.spx");
    EXPECT_TRUE(profile.contains("=== lsblk -J ===\n{")) << profile.toStdString();
}

TEST_F(SupportLogTest, AnArchiveThatCannotBeMadeEndsInFailure) {
    VXSupportLog log;
    log.setServiceAddress("http://127.0.0.1:1");
    log.ancillaryProcesses().clear();
    std::vector<Report> reports;
    bool done = false;
    // The folder does not exist, so the archive cannot be created there. The submission is run by
    // hand because submit() would set the fixture's valid folder instead.
    log.setTemporaryFolder(QString::fromStdString((temp_.path() / "missing").string()));
    ASSERT_TRUE(log.submitWithHandler([&](const QString &t, unsigned s) {
        reports.push_back({t, s});
        done = s >= 3;
    }));
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(done);
    // The failure comes through the handler: submitWithHandler has already returned true, the
    // first report is an ordinary state 1, and only the last one is 4.
    EXPECT_EQ(reports.front().state, 1u);
    EXPECT_EQ(reports.back().state, 4u);
    EXPECT_NE(logged().find("Exception @ 295"), std::string::npos);
    // A submission without a handler is refused at once with false.
    EXPECT_FALSE(log.submitWithHandler({}));
}

// Uses the store directly, in the order the calls need: add, close, then take the bytes. The fixed
// date makes the file name predictable, 1700000000 being its seconds since the epoch.
TEST_F(SupportLogTest, TheArchiveLivesInAPrivateFolderRemovedWithItsBytes) {
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1700000000);
    VXSupportLogStore store("Skarvel", date, false, QString::fromStdString(temp_.path().string()));
    ASSERT_TRUE(store.isOpen());
    const fs::path path = store.path().toStdString();
    EXPECT_EQ(path.filename(), "Skarvel-SupportInfo-1700000000.xar");
    struct stat st;
    ASSERT_EQ(stat(path.parent_path().c_str(), &st), 0);
    // The mask strips the file type bits and leaves the permissions: the owner has full access,
    // group and others none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The store must make a folder of its own inside the given one, since it deletes its folder
    // later and may not delete the caller's.
    EXPECT_NE(path.parent_path(), temp_.path());
    // A null string must be taken without trouble; whether an entry results is not checked.
    store.addText(QString(), "Null.txt");
    store.close();
    const QByteArray bytes = store.takeBytes();
    EXPECT_FALSE(bytes.isEmpty());
    EXPECT_FALSE(fs::exists(path.parent_path()));
}

// Two of the files qualify: SKBackend_1.crash, and sub/skbackend_2.crash, which shows that
// subfolders are searched and case is ignored. The rest each fail one rule: another name, another
// suffix, a hidden folder, a folder itself named .crash, a linked file and a linked folder.
TEST(SupportUtils, CrashReportsAreFoundByNameAndNeverThroughALink) {
    sktest::TempDir dir("crashes"), other("elsewhere");
    const fs::path d = dir.path();
    fs::create_directories(d / "sub");
    fs::create_directories(d / "folder.crash");
    fs::create_directories(d / ".hidden");
    for (const char *f : {"SKBackend_1.crash", "sub/skbackend_2.crash", "Other_3.crash",
                          "SKBackend_4.log", ".hidden/SKBackend_5.crash",
                          "folder.crash/SKBackend_6.crash"})
        std::ofstream(d / f) << "x";
    std::ofstream(other.path() / "SKBackend_7.crash") << "x";
    // Both links lead to a real report with a matching name outside the searched folder, so only
    // their being links can keep it out.
    fs::create_symlink(other.path() / "SKBackend_7.crash", d / "SKBackend_link.crash");
    fs::create_directory_symlink(other.path(), d / "SKBackend_dir");
    // The folder that does not exist must be passed over without spoiling the results from the
    // other one.
    QStringList found = VXSupportUtils::crashReportsForProcesses(
        {"SKBackend"}, {QString::fromStdString(d.string()), "/no/such/folder"});
    // The order of a directory listing is not defined, so the result is sorted before it is
    // compared.
    found.sort();
    EXPECT_EQ(found, QStringList({QString::fromStdString((d / "SKBackend_1.crash").string()),
                                  QString::fromStdString((d / "sub/skbackend_2.crash").string())}));
    EXPECT_TRUE(VXSupportUtils::crashReportsForProcesses({"Nothing"}, {QString::fromStdString(d.string())})
                    .isEmpty());
}

// Kept lines retain their order and newline. An empty list of names selects nothing rather than
// everything.
TEST(SupportUtils, LogLinesAreFilteredByAnyNameInAnyCase) {
    const QString log = "a SKBackend[1]: x\nb kernel: y\nc skfilepreview: z\nd none\n";
    EXPECT_EQ(VXSupportUtils::filterLines(log, {"skbackend", "SKFilePreview"}),
              "a SKBackend[1]: x\nc skfilepreview: z\n");
    EXPECT_EQ(VXSupportUtils::filterLines(log, {}), "");
    EXPECT_EQ(VXSupportUtils::filterLines(log, {"absent"}), "");
}

// Every slash and colon becomes a dash, so "a/b:c" gives "a-b-c"; the only slash left is the one
// after Screenshots.
TEST(SupportUtils, ScreenshotNamesReplaceSlashesAndColons) {
    EXPECT_EQ(VXSupportLog::screenshotName("a/b:c"), "Screenshots/a-b-c.png");
    EXPECT_EQ(VXSupportLog::screenshotName("Skarvel"), "Screenshots/Skarvel.png");
}

}  // namespace
