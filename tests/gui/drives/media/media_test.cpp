#include "gui/drives/media/media.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/include/dev_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// VXLog's lines for the life of the object.
class LogLines {
  public:
    LogLines() {
        VXSetLogSink([this](const char *line) { lines.emplace_back(line); });
    }
    ~LogLines() { VXSetLogSink({}); }
    bool has(const std::string &text) const {
        for (const auto &l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
};

std::unique_ptr<DevInfo> record() {
    auto r = std::make_unique<DevInfo>();
    std::memset(r.get(), 0, sizeof *r);
    return r;
}

template <size_t N>
void put(char (&field)[N], const char *text) {
    std::memcpy(field, text, std::min(std::strlen(text), N));
}

QByteArray bytesOf(const DevInfo &r) {
    return QByteArray(reinterpret_cast<const char *>(&r), sizeof r);
}

TEST(MediaRecord, NameLosesOnlyOneTrailingMedia) {
    struct Case {
        const char *name;
        const char *expected;
    } cases[] = {
        {"WD Blue Media", "WD Blue"},
        {"Media", "Media"},
        {"Disk Media Media", "Disk Media"},
        {"Removable", "Removable"},
    };
    for (const Case &c : cases) {
        auto r = record();
        put(r->name, c.name);
        MediaPtr m = Media::fromDevInfo(*r);
        EXPECT_EQ(m->name(), QString(c.expected)) << c.name;
        EXPECT_TRUE(m->whole());
    }
}

TEST(MediaRecord, BusTexts) {
    struct Case {
        const char *bus;
        int32_t code;
        const char *display;
        bool logged;
    } cases[] = {
        {"SCSI Parallel", 9, "SCSI", false},
        {"sata", 13, "Unknown", true},
        {"", 13, "Unknown", false},
        {"NVMe", 14, "NVMe", false},
        {"SATA", 0, "SATA", false},
        {"USB", 2, "USB", false},
        {"Disk Image", 5, "Disk Image", false},
        {"SAS", 10, "Serial Attached SCSI", false},
        {"SD", 11, "Secure Digital", false},
        {"Virtio", 15, "Virtio", false},
    };
    for (const Case &c : cases) {
        LogLines log;
        auto r = record();
        put(r->bus, c.bus);
        MediaPtr m = Media::fromDevInfo(*r);
        EXPECT_EQ(m->bus(), c.code) << c.bus;
        EXPECT_EQ(m->busString(), QString(c.display)) << c.bus;
        EXPECT_EQ(log.has("Unknown bus: "), c.logged) << c.bus;
    }
}

TEST(MediaRecord, ContentAndFileSystemTexts) {
    auto r = record();
    r->content_type = 4;
    r->fs_type = 50;
    r->n_volumes = 1;
    r->vol_info[0].fs_type = 70;
    MediaPtr m = Media::fromDevInfo(*r);
    EXPECT_EQ(m->content_str(), "HFS+");
    EXPECT_EQ(m->long_content_str(),
              "Drive containing just a volume of type HFS+ (no partition map)");
    ASSERT_EQ(m->children().size(), 1u);
    const MediaPtr &v = m->children()[0];
    EXPECT_EQ(v->content_str(), "Unknown");
    EXPECT_EQ(v->long_content_str(), "Missing or damaged volume, or one with an unknown format");
    EXPECT_EQ(v->parent(), m);

    r->content_type = 2;
    EXPECT_EQ(Media::fromDevInfo(*r)->content_str(), "GUID Partitions");
    r->content_type = 99;
    EXPECT_EQ(Media::fromDevInfo(*r)->long_content_str(), "Drive with unknown content.");
}

TEST(MediaRecord, DisplayNames) {
    {  // a plain file
        auto r = record();
        put(r->file, "/srv/images/card.bin");
        put(r->name, "card.bin");
        put(r->location, "File");
        MediaPtr m = Media::fromDevInfo(*r);
        EXPECT_TRUE(m->is_file());
        EXPECT_EQ(m->displayName(), "card.bin");
        EXPECT_EQ(m->busString(), "");
        EXPECT_EQ(m->locationString(), "File");
        EXPECT_EQ(m->information(), "/srv/images/card.bin");
    }
    {  // an image whose volume records carry no path
        auto r = record();
        put(r->bus, "Disk Image");
        put(r->name, "loop3");
        put(r->virtual_path, "/srv/images/stick.img");
        r->n_volumes = 2;
        put(r->vol_info[0].name, "loop3p1");
        MediaPtr m = Media::fromDevInfo(*r);
        EXPECT_EQ(m->displayName(), "stick.img");
        for (const MediaPtr &v : m->children()) {
            EXPECT_EQ(v->virtualPath(), "/srv/images/stick.img");
            EXPECT_TRUE(v->isVirtual());
        }
        EXPECT_EQ(m->children()[0]->displayName(), "loop3p1");
    }
    {  // an image without a path
        auto r = record();
        put(r->bus, "Disk Image");
        put(r->name, "loop4");
        EXPECT_EQ(Media::fromDevInfo(*r)->displayName(), "loop4");
    }
    {  // nothing to show
        auto r = record();
        EXPECT_EQ(Media::fromDevInfo(*r)->displayName(), "(Unknown)");
    }
    {  // a name that is not UTF-8 is no name
        auto r = record();
        put(r->name, "bad \xff\xfe name");
        EXPECT_EQ(Media::fromDevInfo(*r)->displayName(), "(Unknown)");
    }
}

TEST(MediaRecord, ScanSpaceEstimates) {
    auto r = record();
    r->start = 0;
    r->stop = 1000000000000;
    MediaPtr m = Media::fromDevInfo(*r);
    struct Case {
        unsigned type;
        int64_t estimate;
    } cases[] = {
        {1, 5020971520}, {2, 10020971520}, {3, 10020971520}, {5, 20971520}, {999, 20971520}};
    for (const Case &c : cases) {
        EXPECT_EQ(m->estimated_space_for_scan_type(c.type), c.estimate) << c.type;
        EXPECT_EQ(m->min_space_for_scan_type(c.type), c.estimate / 5) << c.type;
    }
    EXPECT_EQ(m->min_space_for_scan_type(1), 1004194304);
    // A copy keeps what the estimates and texts read.
    MediaPtr copy = m->copy();
    EXPECT_EQ(copy->estimated_space_for_scan_type(3), m->estimated_space_for_scan_type(3));
    m->setStart(2000);
    m->setStop(1000);
    EXPECT_LT(m->estimated_space_for_scan_type(3), 20971520);
}

TEST(MediaRecord, NoNulAnywhereAndAWildCountStayInsideTheRecord) {
    auto r = record();
    std::memset(r.get(), 'A', sizeof *r);
    r->n_volumes = 40;
    MediaPtr m = Media::fromRecordBytes(bytesOf(*r));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->children().size(), 32u);
    EXPECT_EQ(m->name().size(), 64);
    EXPECT_EQ(m->dev().size(), 64);
    EXPECT_EQ(m->children()[31]->hfs_name().size(), 514);
    EXPECT_EQ(m->serial().size(), 100);
    r->n_volumes = -7;
    EXPECT_TRUE(Media::fromRecordBytes(bytesOf(*r))->children().empty());
}

TEST(MediaRecord, OnlyWholeRecordsAreRead) {
    auto r = record();
    put(r->name, "disk");
    const QByteArray whole = bytesOf(*r);
    for (qsizetype size : {qsizetype(0), qsizetype(680), whole.size() - 1, whole.size() + 1}) {
        LogLines log;
        QByteArray b = whole;
        b.resize(size);
        EXPECT_FALSE(Media::fromRecordBytes(b)) << size;
        EXPECT_TRUE(log.has("Device record of")) << size;
    }
    EXPECT_TRUE(Media::fromRecordBytes(whole));
}

TEST(MediaKinds, MountedVolumeTests) {
    auto r = record();
    put(r->dev, "/dev/sdb");
    r->n_volumes = 1;
    put(r->vol_info[0].dev, "/dev/sdb1");
    r->vol_info[0].os = 0x301;
    MediaPtr m = Media::fromDevInfo(*r);
    const MediaPtr &v = m->children()[0];
    EXPECT_EQ(v->diskID(), "sdb1");
    EXPECT_EQ(m->diskID(), "sdb");
    EXPECT_EQ(v->os(), 1);
    EXPECT_FALSE(v->isMounted());
    v->setMountPath("/");
    EXPECT_TRUE(v->isMounted());
    m->setMountPath("/");
    EXPECT_FALSE(m->isMounted());
    v->setMountPath("/no/such/mount/point");
    EXPECT_FALSE(v->isMounted());
}

TEST(NewDiskImage, RowTexts) {
    auto m = NewDiskImageMedia::make();
    EXPECT_TRUE(m->whole());
    EXPECT_EQ(m->bus(), 13);
    EXPECT_EQ(m->media_id(), 0);
    EXPECT_EQ(m->displayName(), "New Disk Image File");
    EXPECT_EQ(m->size_str(), "");
    EXPECT_EQ(m->busString(), "");
    EXPECT_EQ(m->locationString(), "");
    EXPECT_EQ(m->content_str(), "");
    m->setFile("/srv/out/name.img");
    EXPECT_TRUE(m->is_file());
    EXPECT_EQ(m->displayName(), "New Disk Image File (name.img)");
    EXPECT_EQ(m->copy()->displayName(), "New Disk Image File (name.img)");
}

}  // namespace
