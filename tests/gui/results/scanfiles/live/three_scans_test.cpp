// Three real scans over the real SKBackend: saving them sends their keyrefs
// in table order and the file loads back into a fresh workspace; a scan
// loaded from a file lists its medium attached under a loop device among
// the media it can be bound to, and binding it goes through.
#include "engine/include/dev_info.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/waits.h"
#include "gui/results/scanfiles/media_choices.h"
#include "gui/results/scanfiles/scan_file_session.h"
#include "gui/core/store/recovery_environment.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/settings/workspace/scan.h"
#include "tests/support/backend_process.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstring>
#include <fstream>
#include <unistd.h>

namespace {

using sklink::Value;

// Takes scans through a real SKBackend: builds random images, scans them, saves the scans to a
// file and loads it into a second backend with an empty workspace, where they are deleted or bound
// to a medium. The backend answers through servants made by receiver, which fill a Seen, while
// until waits for the state a step needs. LiveScans holds the steps as helpers: medium, start,
// mediaIdOf, deepScan and scans. Each test quits its first backend before starting the second.
struct Seen {
    std::vector<DevInfo> devices;
    // 99 stands for no answer yet; deepScan waits for it to change.
    int32_t scanStatus = 99;
};

// Answers every method of the UI protocol with an empty value and notes only devices and the
// scan's end. It keeps bare pointers, so both the Seen and the Backend must outlive the calls that
// arrive.
std::shared_ptr<sklink::Servant> receiver(Seen *seen, Backend *b) {
    auto s = std::make_shared<sklink::Servant>(
        sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
    for (const ScMethod &m : kUiProtocol)
        s->on(m.selector, [seen, b](sklink::Invocation &c) {
            if (c.selector() == "add_device:") {
                const sklink::Bytes &bytes = c.arg(0).as_bytes();
                DevInfo d{};
                // Copied only when the size matches exactly, so a message of another length is
                // never read past its end.
                if (bytes.size() == sizeof d) memcpy(&d, bytes.data(), sizeof d);
                seen->devices.push_back(d);
                // An entry with id 0 and no name closes the device list. command_done is called
                // for it, and mediaIdOf waits for pending() to turn false.
                if (d.media_id == 0 && d.name[0] == 0) b->command_done();
            }
            if (c.selector() == "scan_complete:n_keys:") seen->scanStatus = c.arg(0).as_i32();
            return Value();
        });
    return s;
}

// Turns a condition to wait for into the one that wait_while keeps waiting on; the result is true
// when cond held within the time.
bool until(const std::function<bool()> &cond, double seconds) {
    return SKApplication::wait_while([&] { return !cond(); }, seconds);
}

// Passes every call on to the real commands and keeps the keyrefs sent.
class Recording : public ScanFileBackend {
  public:
    explicit Recording(ScanFileBackend *real) : real_(real) {}
    // Stored before the call goes on, so the bytes can be read as soon as the completion has run.
    void saveScanFile(const QString &path, const QByteArray &keyrefs, Completion done) override {
        saved = keyrefs;
        real_->saveScanFile(path, keyrefs, std::move(done));
    }
    void loadScansFromFile(const QString &path, const QByteArray &keyrefs, Completion done) override {
        loaded = keyrefs;
        real_->loadScansFromFile(path, keyrefs, std::move(done));
    }
    int32_t deleteScan(int64_t keyref) override { return real_->deleteScan(keyref); }
    QByteArray mediaChoices(int64_t keyref, bool showAll) override { return real_->mediaChoices(keyref, showAll); }
    int32_t setMedia(int32_t mediaID, int64_t keyref) override { return real_->setMedia(mediaID, keyref); }
    QByteArray saved, loaded;

  private:
    // Not owned: the real commands must live longer than this wrapper.
    ScanFileBackend *real_;
};

class LiveScans : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
        // The medium builder is a Python script, so without the interpreter there is nothing to
        // scan.
        if (!sktest::have_tool("/usr/bin/python3")) GTEST_SKIP() << "needs python3";
        ASSERT_TRUE(tmp.isValid());
        root = QDir(tmp.path()).canonicalPath();
        QDir().mkpath(root + "/home");
        // Set before a backend is started, so that the home and data folders used are those of
        // this test.
        qputenv("HOME", QFile::encodeName(root + "/home"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
        SKUserDefaults::Setup store;
        store.systemFile = root + "/Skarvel.conf";
        SKUserDefaults::installStandardUserDefaults(store);
        sk_set_recovery_environment_for_testing(0);
    }
    // GoogleTest runs this after a skip or a failed assertion in SetUp too, so the override does
    // not leak into the next test.
    void TearDown() override { sk_set_recovery_environment_for_testing(-1); }

    // A medium of random bytes made by the medium builder.
    std::string medium(const std::string &name, int seed) {
        const std::string r = root.toStdString();
        const std::string desc = r + "/" + name + ".json";
        // The temporary stream closes here, so the builder reads a finished description. For
        // medium("m0", 11) that is m0.json, asking for 4M of random fill with seed 11 and no
        // samples.
        std::ofstream(desc) << R"({"image": {"size": "4M", "fill": "random", "seed": )" << seed
                            << R"(}, "samples": []})";
        const std::string image = r + "/" + name + ".img";
        if (sktest::run({"/usr/bin/python3", SKARVEL_SOURCE_DIR "/tests/fixtures/medium/build_medium.py",
                         desc, image, "--manifest", r + "/" + name + ".built.json", "--base", r}) != 0)
            return {};
        return image;
    }

    // Returns null when the backend does not start. The tag and the process id go into the UI
    // name, so the backends of one run, and of runs side by side, do not share one.
    std::unique_ptr<Backend> start(const QString &workspace, const char *tag) {
        BackendSettings s;
        s.path = QString::fromStdString(sktest::backend_program());
        s.uiName = QString("sktest.scans.%1.%2").arg(tag).arg(getpid());
        s.userHome = root + "/home";
        s.workspace = workspace;
        s.arguments = {"Skarvel"};
        QDir().mkpath(workspace);
        auto b = std::make_unique<Backend>(s);
        // The servant needs the backend's address, so it is made after the object and before the
        // start that hands it over.
        ui = receiver(&uiSeen, b.get());
        if (!b->start(false, ui)) return nullptr;
        return b;
    }

    // The backend's media id of an image file, added as a scan target when
    // asked; 0 when the list does not hold it.
    int32_t mediaIdOf(Backend &b, const std::string &path, bool addTarget) {
        if (addTarget && b.sendInt("add_file_scan_target:", {Value(path)}) != 0) return 0;
        // A list of its own, so that only devices reported for this refresh are searched and not
        // those sent to the UI servant.
        Seen list;
        auto r = receiver(&list, &b);
        if (!b.send("refresh_device_list_async:", {Value(r)}).ok()) return 0;
        if (!b.send("fetch_devices:", {Value(r)}).ok()) return 0;
        if (!until([&] { return !b.pending(); }, 60)) return 0;
        // An image is matched by its file and a loop device by its node. strnlen bounds the read,
        // as these fixed arrays need not end in a zero byte.
        for (const DevInfo &d : list.devices)
            if (path == std::string(d.file, strnlen(d.file, sizeof d.file)) ||
                path == std::string(d.dev, strnlen(d.dev, sizeof d.dev)))
                return d.media_id;
        return 0;
    }

    bool deepScan(Backend &b, int32_t id) {
        Seen scan;
        auto r = receiver(&scan, &b);
        if (!b.send("start_scan:type:proxy:", {Value(id), Value(int32_t(3)), Value(r)}).ok()) return false;
        // Waits for both the status and the end of the command. A timeout gives false, and so does
        // a scan that ended with a status other than 0.
        return until([&] { return scan.scanStatus != 99 && !b.pending(); }, 120) && scan.scanStatus == 0;
    }

    // A failed call gives an empty list, just as a workspace without scans does.
    ScanList scans(Backend &b) {
        const sklink::Result info = b.send("scans_info", {});
        if (!info.ok()) return {};
        const sklink::Bytes &bytes = info.value.as_bytes();
        // QByteArray copies the bytes here, so the list does not depend on the reply, which ends
        // with this function.
        return Scan::scansFromData(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
    }

    QTemporaryDir tmp;
    QString root;
    Seen uiSeen;
    // Declared after uiSeen, which its handlers write to, so this reference is dropped first.
    std::shared_ptr<sklink::Servant> ui;
};

TEST_F(LiveScans, ThreeScansSaveInTableOrderAndLoadIntoAFreshWorkspace) {
    std::vector<std::string> images;
    for (int i = 0; i < 3; i++) {
        // Seeds 11, 12 and 13 give the three images different contents, and m0 to m2 become the
        // names checked after loading.
        images.push_back(medium("m" + std::to_string(i), 11 + i));
        ASSERT_FALSE(images.back().empty());
    }
    const QString file = root + "/home/three.skscan";
    std::vector<int64_t> keyrefs;
    {
        auto b = start(root + "/ws1", "a");
        ASSERT_TRUE(b);
        for (const std::string &image : images) {
            const int32_t id = mediaIdOf(*b, image, true);
            ASSERT_GT(id, 0) << image;
            ASSERT_TRUE(deepScan(*b, id)) << image;
        }
        const ScanList table = scans(*b);
        ASSERT_EQ(table.size(), 3);
        for (const ScanPtr &s : table) keyrefs.push_back(s->keyref());

        // Sits between the session and the real commands, so the bytes sent can be compared while
        // the save still takes place.
        Recording rec(ScanFileBackend::current());
        ScanFileSession session(&rec);
        QSignalSpy finished(&session, &ScanFileSession::finished);
        // Selected last to first: the file still holds them in table order.
        ASSERT_TRUE(session.save(file, table, {2, 0, 1}));
        EXPECT_FALSE(session.mayClose());  // Done while the save runs
        ASSERT_TRUE(until([&] { return !finished.isEmpty(); }, 60));
        EXPECT_EQ(finished[0][0].toInt(), 0);
        // Three keyrefs of 8 bytes each.
        ASSERT_EQ(rec.saved.size(), 24);
        for (int i = 0; i < 3; i++) {
            int64_t k = 0;
            // Keyref i starts at byte 8 * i, so the third is at 16. memcpy reads it whatever the
            // alignment of the buffer.
            memcpy(&k, rec.saved.constData() + 8 * i, 8);
            EXPECT_EQ(k, keyrefs[size_t(i)]) << i;
        }
        EXPECT_TRUE(session.mayClose());
        b->quit();
    }
    ASSERT_TRUE(QFileInfo(file).size() > 0);

    // A fresh workspace: the file's scans come back, all three.
    auto b = start(root + "/ws2", "b");
    ASSERT_TRUE(b);
    // Empty before the load, so the scans found afterwards can only have come from the file.
    ASSERT_TRUE(scans(*b).isEmpty());
    const ScanList inFile = Scan::scansFromFile(file);
    ASSERT_EQ(inFile.size(), 3);
    ScanFileSession session;
    QSignalSpy finished(&session, &ScanFileSession::finished);
    ASSERT_TRUE(session.load(file, inFile));
    ASSERT_TRUE(until([&] { return !finished.isEmpty(); }, 120));
    EXPECT_EQ(finished[0][0].toInt(), 0);
    const ScanList back = scans(*b);
    ASSERT_EQ(back.size(), 3);
    QStringList names;
    for (const ScanPtr &s : back) names << s->media_name();
    // Sorted because this check is about which scans came back, not their order.
    names.sort();
    EXPECT_EQ(names, (QStringList{"m0.img", "m1.img", "m2.img"})) << names.join(",").toStdString();

    // Deleting two of them leaves the third.
    EXPECT_TRUE(session.deleteRows(back, {2, 0}).isEmpty());
    const ScanList left = scans(*b);
    ASSERT_EQ(left.size(), 1);
    // Rows 2 and 0 were deleted, so row 1 remains. Both numbers refer to the list as it was
    // passed, not to one that shrinks after the first deletion.
    EXPECT_EQ(left[0]->keyref(), back[1]->keyref());
    b->quit();
}

// The scan is made on the image file, and the image is attached to a loop device only after that
// backend has quit. The second backend therefore meets the same bytes as a device.
TEST_F(LiveScans, AScanFromAFileIsBoundToItsImageUnderALoopDevice) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for a loop device";
    const std::string image = medium("disk", 21);
    ASSERT_FALSE(image.empty());
    const QString file = root + "/home/one.skscan";
    {
        auto b = start(root + "/ws1", "c");
        ASSERT_TRUE(b);
        const int32_t id = mediaIdOf(*b, image, true);
        ASSERT_GT(id, 0);
        ASSERT_TRUE(deepScan(*b, id));
        const ScanList table = scans(*b);
        ASSERT_EQ(table.size(), 1);
        ScanFileSession session;
        QSignalSpy finished(&session, &ScanFileSession::finished);
        ASSERT_TRUE(session.save(file, table, {0}));
        ASSERT_TRUE(until([&] { return !finished.isEmpty(); }, 60));
        ASSERT_EQ(finished[0][0].toInt(), 0);
        b->quit();
    }
    sktest::LoopDevice loop(image);
    if (!loop.ok()) GTEST_SKIP() << "no free loop device";

    auto b = start(root + "/ws2", "d");
    ASSERT_TRUE(b);
    // Not added as a scan target: the loop device has to turn up in the device list by itself.
    const int32_t loopId = mediaIdOf(*b, loop.path(), false);
    ASSERT_GT(loopId, 0) << loop.path();
    ScanFileSession session;
    QSignalSpy finished(&session, &ScanFileSession::finished);
    ASSERT_TRUE(session.load(file, Scan::scansFromFile(file)));
    ASSERT_TRUE(until([&] { return !finished.isEmpty(); }, 120));
    ASSERT_EQ(finished[0][0].toInt(), 0);
    const ScanList loaded = scans(*b);
    ASSERT_EQ(loaded.size(), 1);
    // Read from the new workspace, since this is the keyref that the second backend knows the scan
    // by.
    const int64_t keyref = loaded[0]->keyref();

    MediaChoiceList list;
    list.rebuild(ScanFileBackend::current()->mediaChoices(keyref, false));
    // Stays -1 when no row has the loop device's id, which the assertion below reports.
    qsizetype row = -1;
    for (qsizetype i = 0; i < list.count(); i++)
        if (list.at(i).mediaID == loopId) row = i;
    ASSERT_GE(row, 0) << "the loop device is not offered";
    list.select(row);
    // Show-all rebuilds the list and keeps the choice.
    list.rebuild(ScanFileBackend::current()->mediaChoices(keyref, true));
    // The choice has to survive by media id, as the rebuilt list may have the device in another
    // row.
    ASSERT_TRUE(list.hasChoice());
    EXPECT_EQ(list.choiceMediaID(), loopId);
    EXPECT_EQ(ScanFileBackend::current()->setMedia(loopId, keyref), 0);
    // Fetched again, because the list built before setMedia cannot show the new binding.
    list.rebuild(ScanFileBackend::current()->mediaChoices(keyref, false));
    // Stays false if the device is missing from the list. Both the flag and the " (current)"
    // ending of the shown name must be there.
    bool currentMarked = false;
    for (qsizetype i = 0; i < list.count(); i++)
        if (list.at(i).mediaID == loopId)
            currentMarked = list.at(i).current && list.displayName(i).endsWith(" (current)");
    EXPECT_TRUE(currentMarked);
    b->quit();
}

}  // namespace
