#include "gui/drives/media/media_list.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/include/clone_target_info.h"
#include "engine/include/dev_info.h"
#include "tests/support/recording_app_delegate.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Answers as the test sets them, and records what was sent.
class FakeMediaBackend : public MediaBackend {
  public:
    std::vector<std::string> sent;
    std::map<std::string, int32_t> answers;  // "selector dev" -> answer; default 0
    QByteArray cloneAnswer;
    int32_t deviceCommand(const char *selector, const QString &rawDevice) override {
        const std::string key = std::string(selector) + " " + rawDevice.toStdString();
        sent.push_back(key);
        auto it = answers.find(key);
        return it == answers.end() ? 0 : it->second;
    }
    QByteArray cloneTargetList(int32_t mediaID, int32_t flags) override {
        sent.push_back("clone_target_list_for_source:flags: " + std::to_string(mediaID) + " " +
                       std::to_string(flags));
        return cloneAnswer;
    }
};

struct Volume {
    const char *dev;
    int32_t id;
    const char *hfsName = "";
};

struct Drive {
    const char *name;
    const char *dev;
    int32_t id;
    int64_t size = 1000000000;
    const char *bus = "SATA";
    std::vector<Volume> volumes = {};
};

template <size_t N, class C>
void put(C (&field)[N], const char *text) {
    std::memcpy(field, text, std::min(std::strlen(text), N));
}

std::unique_ptr<DevInfo> record(const Drive &d) {
    auto r = std::make_unique<DevInfo>();
    std::memset(r.get(), 0, sizeof *r);
    put(r->name, d.name);
    put(r->dev, d.dev);
    put(r->bus, d.bus);
    put(r->location, "Internal");
    r->size = d.size;
    r->stop = d.size;
    r->media_id = d.id;
    r->n_volumes = int32_t(d.volumes.size());
    for (size_t i = 0; i < d.volumes.size(); ++i) {
        VolInfo &v = r->vol_info[i];
        put(v.dev, d.volumes[i].dev);
        put(v.name, d.volumes[i].dev + 5);
        put(v.hfs_name, d.volumes[i].hfsName);
        v.media_id = d.volumes[i].id;
        v.size = d.size / 2;
    }
    return r;
}

QByteArray cloneRecords(std::initializer_list<std::pair<int32_t, int32_t>> entries) {
    QByteArray out;
    for (auto [id, verdict] : entries) {
        CloneTargetInfo info{};
        info.media_id = id;
        info.usability = verdict;
        out.append(reinterpret_cast<const char *>(&info), sizeof info);
    }
    return out;
}

class MediaListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SKAppDelegate::setShared(&delegate);
        MediaBackend::install(&backend);
        // No optical drives unless a test makes their records.
        MediaList::setOpticalRoots(QString::fromStdString((dir.path() / "sys").string()),
                                   QString::fromStdString((dir.path() / "udev").string()));
    }
    void TearDown() override {
        MediaBackend::install(nullptr);
        SKAppDelegate::setShared(nullptr);
        MediaList::setOpticalRoots("/sys", "/run/udev/data");
        VXSetLogSink({});
    }
    void rebuild(const std::vector<Drive> &drives) {
        list.reset();
        for (const Drive &d : drives) list.addMedia(*record(d));
        list.finish();
    }
    // An optical drive srN whose udev record says what it holds.
    void opticalDrive(const std::string &name, int minor, const std::string &media) {
        const auto sys = dir.path() / "sys/class/block" / name;
        std::filesystem::create_directories(sys);
        std::ofstream(sys / "dev") << "11:" << minor << "\n";
        std::filesystem::create_directories(dir.path() / "udev");
        std::ofstream(dir.path() / "udev" / ("b11:" + std::to_string(minor)))
            << "S:cdrom\nE:ID_CDROM=1\nE:" << media << "=1\n";
    }

    sktest::TempDir dir{"media_list"};
    sktest::RecordingAppDelegate delegate;
    FakeMediaBackend backend;
    MediaList list;
};

const Drive kDiskA{"Alpha Media", "/dev/sktestA", 10,
                   1000000000,    "SATA",         {{"/dev/sktestA1", 11}, {"/dev/sktestA2", 12}}};
const Drive kDiskB{"Beta", "/dev/sktestB", 20, 2000000000, "USB", {{"/dev/sktestB1", 21}}};
const Drive kImage{"loop7",   "/dev/sktestloop7", 30,
                   500000000, "Disk Image",       {{"/dev/sktestloop7p1", 31}}};

TEST_F(MediaListTest, EmptyRebuildPostsAnEmptyIdentifier) {
    int posted = 0;
    QObject::connect(&list, &MediaList::didRefresh, [&] { ++posted; });
    rebuild({});
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(list.mediaListIdentifier(), QString(""));
    EXPECT_TRUE(list.media().empty());
    EXPECT_FALSE(list.devicesChanged());
}

TEST_F(MediaListTest, DevicesChangedComparesTheLastTwoRebuilds) {
    rebuild({kDiskB, kDiskA});
    EXPECT_FALSE(list.devicesChanged());
    ASSERT_EQ(list.media().size(), 2u);
    EXPECT_EQ(list.media()[0]->displayName(), "Alpha");  // sorted by display name
    rebuild({kDiskA, kDiskB});
    EXPECT_FALSE(list.devicesChanged());
    Drive resized = kDiskB;
    resized.size = 4000000000;
    rebuild({kDiskA, resized});
    EXPECT_TRUE(list.devicesChanged());
    rebuild({kDiskA});
    EXPECT_TRUE(list.devicesChanged());
}

TEST_F(MediaListTest, OpticalDiscs) {
    opticalDrive("sr0", 0, "ID_CDROM_MEDIA_CD");
    opticalDrive("sr1", 1, "ID_CDROM_MEDIA_DVD");
    opticalDrive("sr2", 2, "ID_CDROM_MEDIA_DVD");
    const Drive cd{"Audio", "/dev/sr0", 40, 700000000, "ATAPI", {{"/dev/sr0", 41, "Songs"}}};
    const Drive dvd{"Films", "/dev/sr1", 50, 4700000000, "ATAPI", {{"/dev/sr1", 51, "Films"}}};
    const Drive ours{"Rescue",   "/dev/sr2", 60,
                     4700000000, "ATAPI",    {{"/dev/sr2", 61, "SKARVEL Boot"}}};
    for (bool expert : {false, true}) {
        delegate.expert = expert;
        rebuild({cd, dvd, ours, kDiskA});
        EXPECT_FALSE(list.mediaWithID(40)) << expert;
        EXPECT_TRUE(list.mediaWithID(50)) << expert;
        EXPECT_TRUE(list.mediaWithID(50)->isDVD());
        EXPECT_EQ(bool(list.mediaWithID(60)), expert);
    }
}

TEST_F(MediaListTest, Lookups) {
    Drive shared = kDiskA;
    shared.volumes[1].id = 10;  // a volume with its drive's id
    rebuild({shared, kDiskB});
    EXPECT_TRUE(list.mediaWithID(10)->whole());
    EXPECT_EQ(list.mediaWithID(11)->dev(), "/dev/sktestA1");
    EXPECT_EQ(list.mediaWithID(21)->parent(), list.mediaWithID(20));
    EXPECT_FALSE(list.mediaWithID(99));
    EXPECT_EQ(list.mediaWithDiskID("sktestB1"), list.mediaWithID(21));
    EXPECT_FALSE(list.mediaWithDiskID("sktestC"));
    EXPECT_FALSE(list.mediaForFile("/no/such/file"));
}

TEST_F(MediaListTest, FilteredCopies) {
    rebuild({kDiskA, kDiskB, kImage});
    const MediaArray published = list.media();
    MediaPtr partition = list.mediaWithID(12);

    MediaArray f = list.filteredMediaAvoiding({partition}, false);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_NE(f[0], published[0]);  // a copy of the drive without it
    ASSERT_EQ(f[0]->children().size(), 1u);
    EXPECT_EQ(f[0]->children()[0]->media_id(), 11);
    EXPECT_EQ(list.mediaWithID(10)->children().size(), 2u);  // the list unchanged
    EXPECT_EQ(f[1], published[1]);

    f = list.filteredMediaAvoiding({list.mediaWithID(10)}, true);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0]->media_id(), 20);

    f = list.filteredMediaAvoiding({}, false);
    EXPECT_EQ(f, published);

    f = list.filteredMediaListUsingHandler([](const Media &m) { return m.media_id() == 31; });
    ASSERT_EQ(f.size(), 3u);
    EXPECT_TRUE(f[2]->children().empty());
    EXPECT_EQ(list.mediaWithID(30)->children().size(), 1u);
}

TEST_F(MediaListTest, CloneTargets) {
    rebuild({kDiskA, kDiskB, kImage});
    MediaPtr source = list.mediaWithID(11);
    struct Case {
        QByteArray answer;
        bool expert;
        bool avoidVirtual;
        std::vector<int32_t> expected;
    } cases[] = {
        {cloneRecords({{12, 1}, {20, 2}}), false, false, {20}},
        {cloneRecords({{12, 1}, {20, 2}}), true, false, {12, 20}},
        {cloneRecords({{20, 0}, {12, 0}}), true, false, {}},
        {cloneRecords({{21, 2}, {20, 2}}), false, false, {20}},  // the drive, not its partition
        {cloneRecords({{30, 2}, {20, 2}}), false, true, {20}},
        {cloneRecords({{30, 2}, {99, 2}}), false, false, {30}},  // unknown ids skipped
        {QByteArray(), true, false, {}},
    };
    for (const Case &c : cases) {
        backend.cloneAnswer = c.answer;
        backend.sent.clear();
        std::vector<int32_t> ids;
        for (const MediaPtr &m :
             list.cloneTargetMediaListForSource(*source, c.expert, c.avoidVirtual))
            ids.push_back(m->media_id());
        EXPECT_EQ(ids, c.expected);
        EXPECT_EQ(backend.sent,
                  std::vector<std::string>{"clone_target_list_for_source:flags: 11 1"});
    }
}

TEST_F(MediaListTest, BadPeerValuesLeaveTheListAsItWas) {
    std::vector<std::string> lines;
    VXSetLogSink([&](const char *l) { lines.emplace_back(l); });
    rebuild({kDiskA});
    const QString before = list.mediaListIdentifier();

    list.reset();
    list.addMedia(*record(kDiskA));
    QByteArray shortRecord(24159, '\0');
    list.addMedia(shortRecord);
    list.addMedia(QByteArray(24161, 'x'));
    list.finish();
    EXPECT_EQ(list.media().size(), 1u);
    EXPECT_EQ(list.mediaListIdentifier(), before);
    EXPECT_FALSE(list.devicesChanged());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) {
                                return l.find("Device record of") != std::string::npos;
                            }),
              2);

    backend.cloneAnswer = cloneRecords({{10, 2}});
    backend.cloneAnswer.append("tail", 4);
    lines.clear();
    EXPECT_TRUE(list.cloneTargetMediaListForSource(*list.mediaWithID(11), true, false).empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Clone target answer of 1036 bytes"), std::string::npos);
}

TEST_F(MediaListTest, EjectStopsWhenASiblingRefusesToUnmount) {
    rebuild({kDiskA});
    MediaPtr drive = list.mediaWithID(10);
    const QString mounted = QString::fromStdString(dir.path().string());
    for (const MediaPtr &v : drive->children()) v->setMountPath(mounted);
    backend.answers["unmount: /dev/sktestA2"] = -1;
    EXPECT_FALSE(list.mediaWithID(11)->eject());
    EXPECT_EQ(backend.sent,
              (std::vector<std::string>{"unmount: /dev/sktestA1", "unmount: /dev/sktestA2"}));

    backend.sent.clear();
    backend.answers.clear();
    for (const MediaPtr &v : drive->children()) v->setMountPath("");
    EXPECT_TRUE(list.mediaWithID(12)->eject());
    EXPECT_EQ(backend.sent, std::vector<std::string>{"eject: /dev/sktestA"});
}

TEST_F(MediaListTest, MountAsksTheBackendAndRefreshes) {
    rebuild({kDiskA});
    int refreshes = 0;
    auto c = QObject::connect(MediaList::sharedList(), &MediaList::refreshRequested,
                              [&] { ++refreshes; });
    EXPECT_TRUE(list.mediaWithID(11)->mount());
    backend.answers["mount: /dev/sktestA2"] = -1;
    EXPECT_FALSE(list.mediaWithID(12)->mount());
    EXPECT_FALSE(list.mediaWithID(10)->mount());    // a drive
    EXPECT_FALSE(list.mediaWithID(11)->unmount());  // not mounted
    EXPECT_EQ(backend.sent,
              (std::vector<std::string>{"mount: /dev/sktestA1", "mount: /dev/sktestA2"}));
    EXPECT_EQ(refreshes, 1);
    QObject::disconnect(c);
}

}  // namespace
