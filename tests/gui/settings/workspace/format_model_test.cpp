// What the erase sheet lists, names and asks for: it erases what it shows.
#include "gui/settings/workspace/format_model.h"

#include <gtest/gtest.h>

namespace {

// Checks which volumes an erase covers, which id and name it asks for, and when it is refused. The
// drive() helper builds a disk with its volumes, a FormatModel is made from a medium or a folder
// path, and a recording starter notes the requests without erasing anything. The model stays in
// its erasing state until finished() is called, which the tests do themselves. A test that
// installs its local starter globally has to remove it before it returns.
struct Drive {
    MediaPtr drive;
    MediaArray volumes;
};

// Ids and device names follow from the index: drive(2) gives the disk id 10, Vol1 id 11 on
// /dev/vdz1 and Vol2 id 12 on /dev/vdz2. Parent and child links are both set, so the model can go
// from a volume to its siblings.
Drive drive(int volumes) {
    Drive d;
    d.drive = std::make_shared<Media>();
    d.drive->setWhole(true);
    d.drive->setName("Disk Drive");
    d.drive->setMediaID(10);
    d.drive->setDev("/dev/vdz");
    for (int i = 0; i < volumes; i++) {
        auto v = std::make_shared<Media>();
        v->setName(QString("Vol%1").arg(i + 1));
        v->setMediaID(11 + i);
        v->setDev(QString("/dev/vdz%1").arg(i + 1));
        v->setParent(d.drive);
        d.volumes.push_back(v);
    }
    d.drive->setChildren(d.volumes);
    return d;
}

// The calls are noted and return at once, without reporting a result to the delegate. That lets a
// test look at the model while an erase is under way.
class RecordingStarter : public SKFormatStarter, public SKFormatDelegate {
  public:
    void start_format(int32_t id, const QString &name, SKFormatDelegate *d) override {
        calls << QString("start_format %1 %2").arg(id).arg(name);
        delegate = d;
    }
    void start_format_with_path(const QString &p, const QString &name, bool whole,
                                SKFormatDelegate *d) override {
        calls << QString("start_format_with_path %1 %2 %3").arg(p, name).arg(whole);
        delegate = d;
    }
    void format_complete(int32_t r, const QString &) override { results << r; }
    QStringList calls;
    QList<int32_t> results;
    SKFormatDelegate *delegate = nullptr;
};

QStringList names(const MediaArray &a) {
    QStringList out;
    for (const MediaPtr &m : a) out << m->name();
    return out;
}

}  // namespace

TEST(FormatModel, AffectedVolumesNamesAndRequest) {
    const Drive one = drive(1), two = drive(2);
    // The same medium gives two results: Vol2 with the box off asks for id 12 and keeps its name,
    // while with the box on it asks for the drive, id 10, under the name "Untitled".
    struct Case {
        const char *what;
        MediaPtr media;
        bool box;  // checked when shown
        bool shown;
        QStringList volumes;
        int32_t id;
        QString name;
    } cases[] = {
        {"single volume", one.volumes[0], true, false, {"Vol1"}, 11, "Vol1"},
        {"volume of two", two.volumes[1], false, true, {"Vol2"}, 12, "Vol2"},
        {"volume of two, drive box on", two.volumes[1], true, true, {"Vol1", "Vol2"}, 10, "Untitled"},
        {"whole drive", two.drive, false, false, {"Vol1", "Vol2"}, 10, "Untitled"},
    };
    for (const Case &c : cases) {
        FormatModel m(c.media, QString());
        ASSERT_TRUE(m.isValid()) << c.what;
        EXPECT_EQ(m.showsEraseDriveBox(), c.shown) << c.what;
        // Set even where the box is hidden: the single volume gets true here and must still erase
        // only itself, id 11.
        m.setEraseDrive(c.box);
        EXPECT_EQ(names(m.volumes()), c.volumes) << c.what;
        const SKFormatRequest r = m.request();
        EXPECT_FALSE(r.withPath);
        EXPECT_EQ(r.mediaID, c.id) << c.what;
        EXPECT_EQ(r.name, c.name) << c.what;
    }
    FormatModel vol(two.volumes[0], QString());
    EXPECT_TRUE(vol.message().startsWith("Erase the volume \"Vol1\" to use it"));
    FormatModel whole(two.drive, QString());
    EXPECT_TRUE(whole.message().startsWith("Erase the drive \"Disk Drive\" to use it"));
}

TEST(FormatModel, ErrorKeepsItOpenSuccessCloses) {
    const Drive two = drive(2);
    RecordingStarter starter;
    SKFormatStarter::install(&starter);
    FormatModel m(two.volumes[0], QString());
    m.erase(&starter);
    EXPECT_EQ(m.state(), FormatModel::State::Erasing);
    m.erase(&starter);  // one erase at a time
    // Two erase() calls have been made by now but only one request went out.
    EXPECT_EQ(starter.calls, QStringList{"start_format 11 Vol1"});
    // Any failure has to bring the model back to Idle, or the second attempt below would be
    // ignored like the repeated call above.
    m.finished(-7);
    EXPECT_EQ(m.state(), FormatModel::State::Idle);
    EXPECT_EQ(FormatModel::errorText(-7), "An error occurred while erasing (-7). Please try again.");
    m.setEraseDrive(true);
    m.erase(&starter);
    EXPECT_EQ(starter.calls.last(), "start_format 10 Untitled");
    m.finished(0);
    EXPECT_EQ(m.state(), FormatModel::State::Done);
    // The starter is a local object, so the global pointer to it must not outlive this test.
    SKFormatStarter::install(nullptr);
}

TEST(FormatModel, NothingToErase) {
    // With neither medium nor folder the model has to be invalid and empty, not fail.
    FormatModel none(nullptr, QString());
    EXPECT_FALSE(none.isValid());
    EXPECT_TRUE(none.volumes().empty());
}

// The disk that holds "/" is never offered, whether named by a folder on it
// or as a medium.
TEST(FormatModel, SystemDiskIsNotOffered) {
    // The path does not exist, so the model has to work its way up to the file system that would
    // hold it.
    FormatModel folder(nullptr, "/nonexistent/folder/b6");
    if (!folder.media()) GTEST_SKIP() << "\"/\" is not on a block device here";
    EXPECT_FALSE(folder.isValid());
    EXPECT_EQ(folder.refusal(), "This drive holds the system and cannot be erased.");
    RecordingStarter starter;
    SKFormatStarter::install(&starter);
    // A refused model must send nothing even when erase() is called directly.
    folder.erase(&starter);
    EXPECT_TRUE(starter.calls.isEmpty());
    SKFormatStarter::install(nullptr);
    auto root = std::make_shared<Media>();
    // Only the device path is filled in, so the refusal has to come from the device and not from a
    // name or a folder.
    root->setDev(folder.media()->dev());
    EXPECT_FALSE(FormatModel(root, QString()).isValid());
}
