// The recovery destination over the real SKBackend: two images are Deep
// Scanned and a JPEG of each is marked; the second image is also a
// partitioned disk on a loop device. A folder on its mounted partition is
// refused by the chooser's checks (the scans' media, not only the current
// source) and by the backend (-15, nothing written); a tmpfs is taken and
// the files arrive there.
#include "engine/include/dev_info.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/waits.h"
#include "gui/results/browser/backend_browser_service.h"
#include "gui/results/recovery/sk_recovery_destination.h"
#include "gui/results/recovery/write_precheck.h"
#include "gui/results/tree/backend_node_info_service.h"
#include "gui/results/tree/cat_item_tree_model.h"
#include "tests/gui/results/browser/browser_test_support.h"
#include "tests/support/backend_process.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/recording_app_delegate.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace {

using sklink::Value;
namespace stdfs = std::filesystem;

// Makes two images, lets a real backend scan them, and tries to recover one JPEG from both into
// several folders. make_jpeg and build_medium prepare the images and a table of the sizes to look
// for; receiver turns the backend's calls into a Seen record; until waits for that record or for
// the backend to be idle; Catalog finds the JPEGs in the scanned tree. The application's checks
// and the backend's refusal are then tried separately on the same volume. The steps build on one
// another, so a failed precondition ends the test early.
bool make_jpeg(const std::string &path, int w, int h, unsigned seed) {
    const std::string ppm = path + ".ppm";
    {
        // The inner block closes the stream, so the whole picture is on disk before cjpeg reads
        // it.
        std::ofstream f(ppm, std::ios::binary);
        f << "P6 " << w << " " << h << " 255\n";
        // The + 1 gives seed 0 a state of 1; this generator would never leave a state of 0.
        unsigned x32 = seed * 2654435761u + 1;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                x32 ^= x32 << 13, x32 ^= x32 >> 17, x32 ^= x32 << 5;
                // One in three of the 24-pixel squares is noise and the rest a gradient. Noise
                // compresses badly, which makes the JPEG larger and its size more its own; the
                // size is what the file is later found by.
                uint8_t v = ((x / 24 + y / 24) % 3 == 0) ? uint8_t(x32) : uint8_t(x * 3 + y * 5);
                f.put(char(v)).put(char(v * 5)).put(char(255 - v));
            }
    }
    const int rc = sktest::run({"/usr/bin/cjpeg", "-quality", "90", "-outfile", path, ppm});
    stdfs::remove(ppm);
    return rc == 0;
}

// 99 stands for "no call yet". The waits below end when the status differs from it, so a fresh
// record is needed for each scan or recovery.
struct Seen {
    std::vector<DevInfo> devices;
    int32_t scan_status = 99;
    int32_t recover_status = 99;
};

// Answers all the methods of the UI protocol with one handler and records the few the test needs.
// The handler keeps plain pointers, so the record and the backend must live as long as calls can
// arrive.
std::shared_ptr<sklink::Servant> receiver(Seen *seen, Backend *b) {
    auto s = std::make_shared<sklink::Servant>(
        sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
    for (const ScMethod &m : kUiProtocol)
        s->on(m.selector, [seen, b](sklink::Invocation &c) {
            if (c.selector() == "add_device:") {
                const sklink::Bytes &bytes = c.arg(0).as_bytes();
                DevInfo d{};
                // Copied only when the size fits exactly; otherwise d stays zeroed and is taken
                // below for the end of the list.
                if (bytes.size() == sizeof d) memcpy(&d, bytes.data(), sizeof d);
                seen->devices.push_back(d);
                // An entry without id and name ends the list. command_done is called here so that
                // the test's wait for pending() to turn false can finish.
                if (d.media_id == 0 && d.name[0] == 0) b->command_done();
            }
            if (c.selector() == "scan_complete:n_keys:") seen->scan_status = c.arg(0).as_i32();
            if (c.selector() == "recover_complete:info:") seen->recover_status = c.arg(0).as_i32();
            return Value();
        });
    return s;
}

// wait_while goes on as long as its condition holds, so the condition is turned round. Callers
// expect true when cond was met within the given seconds.
bool until(const std::function<bool()> &cond, double seconds) {
    return SKApplication::wait_while([&] { return !cond(); }, seconds);
}

// Builds a medium with JPEGs at the offsets; size -> extension of each.
bool build_medium(const std::string &root, const std::string &name, const char *size,
                  const std::vector<std::pair<int, int64_t>> &jpegs,
                  std::multimap<int64_t, QString> *wanted) {
    std::string samples;
    // A pair is a width and a byte offset, and the height is three quarters of the width: {320, 1
    // << 20} is a 320 by 240 JPEG at 1 MiB.
    for (size_t i = 0; i < jpegs.size(); i++) {
        const std::string file = name + std::to_string(i) + ".jpg";
        if (!make_jpeg(root + "/" + file, jpegs[i].first, jpegs[i].first * 3 / 4, unsigned(i + 7)))
            return false;
        samples += std::string(i ? "," : "") + R"({"name": ")" + file + R"(", "file": ")" + file +
                   R"(", "offset": )" + std::to_string(jpegs[i].second) + "}";
    }
    // The temporary stream is closed at the end of this statement, before the script below opens
    // the file.
    std::ofstream(root + "/" + name + ".json")
        << R"({"image": {"size": ")" << size << R"(", "fill": "random", "seed": 3}, "samples": [)"
        << samples << "]}";
    if (sktest::run({"/usr/bin/python3",
                     SKARVEL_SOURCE_DIR "/tests/fixtures/medium/build_medium.py",
                     root + "/" + name + ".json", root + "/" + name + ".img", "--manifest",
                     root + "/" + name + ".built.json", "--base", root}) != 0)
        return false;
    QFile f(QString::fromStdString(root + "/" + name + ".built.json"));
    if (!f.open(QIODevice::ReadOnly)) return false;
    // The sizes come from the manifest of the finished medium. A multimap keeps two samples of
    // equal size apart.
    for (const QJsonValue &s : QJsonDocument::fromJson(f.readAll())["samples"].toArray())
        wanted->emplace(int64_t(s["size"].toDouble()), s["extension"].toString());
    return true;
}

// The found-file tree over the link, every folder opened.
struct Catalog {
    // The later members are built with pointers to earlier ones, and members are built in the
    // order they are declared and destroyed in reverse, so this order has to stay.
    BackendNodeInfoService service;
    NodeInfoRequests requests;
    CatItemRefresher refresher;
    CatItemChildrenLoader loader;
    CatItemTreeModel model;
    explicit Catalog(Backend &b)
        : service(&b, [&b] { return !b.pending(); }),
          requests(&service),
          refresher(&requests),
          loader(&requests),
          model(&loader, &refresher) {
        // An empty item serves as the root; the scans appear below it once its children are
        // fetched.
        model.setTopLevelItem(CatItem::make());
    }
    // The first file of each wanted size with its extension, outside the
    // scans whose keyrefs are in skip.
    std::vector<CatItem::Ptr> find(const std::multimap<int64_t, QString> &wanted,
                                   const std::set<int64_t> &skip) {
        std::vector<CatItem::Ptr> found;
        // Children arrive asynchronously, so the whole tree is walked again after each wait and
        // may have grown in between. Clearing found means that only the last walk counts. After 40
        // rounds the result may be incomplete, so callers check how many files they got.
        for (int round = 0; round < 40; round++) {
            std::vector<QModelIndex> todo{QModelIndex()};
            found.clear();
            std::multimap<int64_t, QString> left = wanted;
            bool fetching = false;
            while (!todo.empty()) {
                const QModelIndex p = todo.back();
                todo.pop_back();
                if (CatItem *pi = model.itemForIndex(p);
                    p.isValid() && pi->is_root() && skip.count(pi->keyref()))
                    continue;
                // A fetch started here, or one still running, means that this walk did not see
                // everything and another has to follow.
                if (model.canFetchMore(p)) model.fetchMore(p), fetching = true;
                if (loader.isLoadingChildrenForItem(model.itemForIndex(p))) fetching = true;
                for (int r = 0; r < model.rowCount(p); r++) {
                    const QModelIndex i = model.index(r, 0, p);
                    CatItem *item = model.itemForIndex(i);
                    if (item->is_dir()) {
                        todo.push_back(i);
                        continue;
                    }
                    // Matched by size first and then by extension. The entry is erased once used,
                    // so a second file of the same size is not taken unless it was wanted twice.
                    auto it = left.find(item->data_size());
                    if (it != left.end() &&
                        model.data(i).toString().endsWith("." + it->second, Qt::CaseInsensitive)) {
                        // Shares ownership, so the item stays valid for the caller on its own
                        // account.
                        found.push_back(item->shared_from_this());
                        left.erase(it);
                    }
                }
            }
            // Nothing was fetched and nothing is on its way, so this walk covered the whole tree.
            if (!fetching && !requests.busy()) break;
            until([&] { return !requests.busy(); }, 30);
        }
        return found;
    }
};

TEST(RecoveryDestinationLive, AFolderOnTheSecondScannedImagesLoopDeviceIsRefused) {
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for a loop device";
    if (!sktest::have_tool("/usr/bin/cjpeg") || !sktest::have_tool("/usr/bin/python3"))
        GTEST_SKIP() << "needs cjpeg and python3";
    QTemporaryDir dir;
    // Canonical, because paths below it are compared as plain strings with the ones the backend
    // reports.
    const std::string root = QDir(dir.path()).canonicalPath().toStdString();
    std::multimap<int64_t, QString> wanted;
    ASSERT_TRUE(build_medium(root, "first", "16M", {{320, 1 << 20}}, &wanted));
    // The offset of 2 MiB has to fit the partition table written below: the first partition starts
    // at sector 2048, which is 1 MiB, and is 40 MiB long. The JPEG therefore lies inside it, and
    // formatting the second partition does not touch it.
    ASSERT_TRUE(build_medium(root, "second", "64M", {{400, 2 << 20}}, &wanted));
    const std::string second = root + "/second.img";
    // The second image is a disk too: a table, its data partition holding
    // the JPEG, and an ext4 volume after it.
    ASSERT_TRUE(sktest::sfdisk_write(second, "label: dos\nstart=2048,size=40M,type=83\n,,L\n"));
    sktest::LoopDevice loop(second);
    if (!loop.ok()) GTEST_SKIP() << "no loop device";
    // Makes the partitions known to the kernel, so that the p2 device exists for mkfs and mount.
    ASSERT_EQ(sktest::run_quiet("partx -a " + loop.path()), 0);
    const std::string p2 = loop.path() + "p2";
    ASSERT_EQ(sktest::run_quiet("mkfs.ext4 -q -F " + p2), 0);
    const std::string m2 = root + "/m2", good = root + "/good";
    stdfs::create_directories(m2);
    stdfs::create_directories(good);
    sktest::Mount volume(p2, m2);
    ASSERT_TRUE(volume.ok());
    // A file system in memory lies on neither image, which makes it the destination that has to be
    // accepted.
    ASSERT_EQ(sktest::run_quiet("mount -t tmpfs -o size=8m tmpfs '" + good + "'"), 0);
    // A destructor also runs when an ASSERT leaves the test early. It is declared after the
    // temporary directory and before the backend, so the backend goes first, then the mount, then
    // the directory.
    struct Unmount {
        std::string dir;
        ~Unmount() { sktest::unmount_dir(dir); }
    } unmount{good};

    BackendSettings s;
    s.path = QString::fromStdString(sktest::backend_program());
    // The process id keeps the names of two runs at the same time apart.
    s.uiName = QString("sktest.recovery.%1").arg(getpid());
    QDir(dir.path()).mkpath("home");
    s.userHome = dir.path() + "/home";
    s.workspaceName = "WS";
    s.workspace = QString::fromStdString(root);
    s.arguments = {"Skarvel"};
    Backend b(s);
    Seen ui;
    auto ui_receiver = receiver(&ui, &b);
    ASSERT_TRUE(b.start(false, ui_receiver));
    for (const char *name : {"first", "second"})
        ASSERT_EQ(b.sendInt("add_file_scan_target:", {Value(root + "/" + name + ".img")}), 0);
    Seen list;
    auto list_receiver = receiver(&list, &b);
    ASSERT_TRUE(b.send("refresh_device_list_async:", {Value(list_receiver)}).ok());
    ASSERT_TRUE(b.send("fetch_devices:", {Value(list_receiver)}).ok());
    // The end marker of the device list ends the wait, through command_done in the receiver.
    ASSERT_TRUE(until([&] { return !b.pending(); }, 60));
    std::map<int32_t, MediaPtr> media;
    std::vector<int32_t> ids;
    // The images are recognised by their file path. The loop device is in the same list under its
    // device name and is looked for at the end.
    for (const DevInfo &d : list.devices)
        if (std::string(d.file) == root + "/first.img" || std::string(d.file) == second) {
            ids.push_back(d.media_id);
            media[d.media_id] = Media::fromDevInfo(d);
        }
    ASSERT_EQ(ids.size(), 2u);
    for (int32_t id : ids) {
        Seen scan;
        auto scan_receiver = receiver(&scan, &b);
        ASSERT_TRUE(
            b.send("start_scan:type:proxy:", {Value(id), Value(int32_t(3)), Value(scan_receiver)})
                .ok());
        // Both conditions are needed: the status shows that the scan reported its end, and
        // pending() that the backend can take the next command.
        ASSERT_TRUE(until([&] { return scan.scan_status != 99 && !b.pending(); }, 240));
        ASSERT_EQ(scan.scan_status, 0);
    }

    Catalog catalog(b);
    std::vector<CatItem::Ptr> jpegs = catalog.find(wanted, {});
    ASSERT_EQ(jpegs.size(), 2u);
    // find returns files in tree order, so scan1 need not be first.img; that medium is looked up
    // by its file name further down.
    CatItem::Ptr scan1 = jpegs[0]->rootParent(), scan2 = jpegs[1]->rootParent();
    ASSERT_TRUE(scan1 && scan2 && scan1 != scan2) << "one JPEG in each scan";

    // The scans as the workspace lists them, with their media.
    sklink::Result info = b.send("scans_info");
    ASSERT_TRUE(info.ok());
    const sklink::Bytes &infoBytes = info.value.as_bytes();
    const ScanList listed = Scan::scansFromData(
        QByteArray(reinterpret_cast<const char *>(infoBytes.data()), qsizetype(infoBytes.size())));
    ScanList scans;
    // The outer loop runs over the scan items, so scans ends in the same order as the list given
    // to setScanItems.
    for (const CatItem::Ptr &si : {scan1, scan2})
        for (const ScanPtr &sc : listed)
            if (sc->keyref() == si->keyref()) scans.append(sc);
    ASSERT_EQ(scans.size(), 2);
    BackendBrowserService commands(&b);
    sktest::FakeViewState view;
    BrowserModel browser(&commands, &view);
    // The service and the browser need each other: the browser takes the service when it is made,
    // and the service gets the browser only now.
    commands.setModel(&browser);
    browser.setScans(scans);
    browser.setScanItems({scan1, scan2});
    // The active scan and the selection have to be in place before markSelection, which works on
    // them. The marks are set asynchronously, hence the wait for the idle state.
    view.active = scan1;
    view.fileSel = jpegs;
    browser.markSelection(true);
    ASSERT_TRUE(until([&] { return browser.uiState() == BrowserModel::kIdle; }, 60));
    // The totals of every scan, as the browser loads them with its catalog.
    browser.update_all_scans();
    ASSERT_TRUE(until(
        [&] { return browser.uiState() == BrowserModel::kIdle && !browser.totalsPending(); }, 60));
    ASSERT_EQ(browser.recoveryScans().size(), 2) << "marks in both scans";

    // The chooser's checks: the current source is the first image only; the
    // second comes from the scans being recovered.
    sktest::RecordingAppDelegate delegate;
    SKAppDelegate::setShared(&delegate);
    SKRecoveryDestination dest;
    // A scan's medium may be a volume of a listed drive, as MediaList finds it.
    std::function<MediaPtr(const MediaArray &, int32_t)> find = [&](const MediaArray &in,
                                                                    int32_t id) {
        for (const MediaPtr &m : in) {
            if (m->media_id() == id) return m;
            if (MediaPtr k = find(m->children(), id)) return k;
        }
        return MediaPtr();
    };
    MediaArray drives;
    for (auto &[id, m] : media) drives.push_back(m);
    MediaPtr first;
    for (const MediaPtr &m : drives)
        if (m->file() == QString::fromStdString(root + "/first.img")) first = m;
    ASSERT_TRUE(first);
    dest.setCurrentSourceProvider([&] { return first; });
    dest.setMediaLookup([&](int32_t id) { return find(drives, id); });
    ASSERT_TRUE(find(drives, scans[0]->mediaID()) && find(drives, scans[1]->mediaID()))
        << "the scans' media are listed";
    // Must run before the provider of recovery scans is set. The folder lies on the second image's
    // partition, and so far the check knows only the first image, so it passes.
    EXPECT_EQ(dest.precheck(QString::fromStdString(m2 + "/out")), 0)
        << "against the current source alone";
    dest.setRecoveryScansProvider([&] { return browser.recoveryScans(); });
    // The same path as before; only the scans being recovered are new, and through them the second
    // image is now among the sources.
    EXPECT_EQ(dest.precheck(QString::fromStdString(m2 + "/out")), kPrecheckSameDrive);
    EXPECT_FALSE(dest.canCreateFolders(QString::fromStdString(m2)));
    EXPECT_EQ(dest.isValidFilename(QString::fromStdString(m2)).verdict,
              SKRecoveryDestination::Verdict::refuse);
    auto totals = SKRecoveryDestination::markedTotals(browser);
    ASSERT_TRUE(totals);
    // One marked JPEG in each of the two scans, so the totals reach beyond the active one.
    EXPECT_EQ(totals->files, 2);
    EXPECT_EQ(dest.precheck(QString::fromStdString(good)), 0);

    // The backend refuses the same folder whatever the application checked.
    QByteArray keyrefs;
    for (const CatItem::Ptr &j : jpegs) {
        const int64_t k = j->keyref();
        // The keyrefs are sent as 8-byte integers one after another, so two files make 16 bytes.
        keyrefs.append(reinterpret_cast<const char *>(&k), 8);
    }
    // Reads keyrefs by reference, so refilling it changes what the next call recovers. EXPECT is
    // used since ASSERT cannot leave a function that returns a value. If the backend never
    // answers, the result is 99, which matches neither expected status.
    auto recover_into = [&](const std::string &folder) {
        EXPECT_EQ(b.sendInt("set_recovery_dir:", {Value(folder)}), 0);
        Seen rec;
        auto rec_receiver = receiver(&rec, &b);
        EXPECT_TRUE(
            b.send("recover_list:proxy:",
                   {Value(sklink::bytes_from(reinterpret_cast<const uint8_t *>(keyrefs.data()),
                                             size_t(keyrefs.size()))),
                    Value(rec_receiver)})
                .ok());
        EXPECT_TRUE(until([&] { return rec.recover_status != 99 && !b.pending(); }, 120));
        return rec.recover_status;
    };
    EXPECT_EQ(recover_into(m2 + "/out"), -15);
    // The refusal has to come before the folder is made, not after a first write.
    EXPECT_FALSE(stdfs::exists(m2 + "/out")) << "nothing written";
    auto made = dest.makeRecoveryDestination(QString::fromStdString(good), false);
    ASSERT_TRUE(made);
    EXPECT_EQ(recover_into(made->toStdString()), 0);
    int files = 0;
    // is_regular_file adds 1 or 0, so folders made along the way do not count.
    for (const auto &e : stdfs::recursive_directory_iterator(made->toStdString()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 2);

    // The loop device itself scanned as a drive: a folder on its other
    // partition is refused by the backend the same way.
    int32_t loopID = 0;
    // The length is limited to the field, which may be filled to its end without a closing zero.
    for (const DevInfo &d : list.devices)
        if (std::string(d.dev, strnlen(d.dev, sizeof d.dev)) == loop.path()) loopID = d.media_id;
    if (loopID > 0) {
        Seen scan;
        auto scan_receiver = receiver(&scan, &b);
        ASSERT_TRUE(b.send("start_scan:type:proxy:",
                           {Value(loopID), Value(int32_t(3)), Value(scan_receiver)})
                        .ok());
        ASSERT_TRUE(until([&] { return scan.scan_status != 99 && !b.pending(); }, 240));
        ASSERT_EQ(scan.scan_status, 0);
        // A new catalog, because the first one loaded its tree before this scan existed.
        Catalog again(b);
        std::multimap<int64_t, QString> one;
        one.emplace(jpegs[1]->data_size(), wanted.find(jpegs[1]->data_size())->second);
        one.emplace(jpegs[0]->data_size(), wanted.find(jpegs[0]->data_size())->second);
        // The two image scans are left out: they hold JPEGs of the same sizes, which would
        // otherwise match first.
        auto onDevice = again.find(one, {scan1->keyref(), scan2->keyref()});
        ASSERT_FALSE(onDevice.empty()) << "the JPEG of the device's first partition";
        keyrefs.clear();
        const int64_t k = onDevice[0]->keyref();
        keyrefs.append(reinterpret_cast<const char *>(&k), 8);
        // The file now comes from the first partition and the folder lies on the second. They
        // share only the device, and that is enough for the refusal.
        EXPECT_EQ(recover_into(m2 + "/device"), -15);
        EXPECT_FALSE(stdfs::exists(m2 + "/device")) << "nothing written";
    } else {
        ADD_FAILURE() << "the loop device is not among the backend's drives";
    }
    // The delegate is a local object, so the shared pointer is cleared before it goes.
    SKAppDelegate::setShared(nullptr);
    EXPECT_TRUE(b.quit(0));
}

}  // namespace
