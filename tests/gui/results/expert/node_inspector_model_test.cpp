// The node inspector's rows over a scripted engine: which rows a node or a
// medium gives, the texts in them, and that answers that are not exactly
// one record change nothing.
#include "gui/results/expert/node_inspector_model.h"
#include "tests/gui/results/expert/fake_expert_engine.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include <cstring>

namespace {

// Copies n raw bytes, zeros included, so the answer stays valid after the record it came from
// changes or goes out of scope. A test that edits its record later has to call this again.
QByteArray bytes(const void *p, size_t n) {
    return QByteArray(static_cast<const char *>(p), qsizetype(n));
}

// The record starts zeroed, so a test sets just the fields it cares about. The flags leave out
// NI_FOLDER, which is what makes this a file, and read as "synth-good-marked" in the rows.
NodeInfo fileNode(int64_t keyref) {
    NodeInfo ni{};
    ni.keyref = keyref;
    ni.flags = 0x260;
    ni.dsize = 2048;
    strcpy(ni.name, "photo.jpg");
    return ni;
}

class NodeInspectorTest : public ::testing::Test {
  protected:
    // The order of these three matters: the model holds a pointer to the engine and the tester one
    // to the model, so they are built in this order and destroyed in reverse.
    sktest::FakeExpertEngine engine;
    NodeInspectorModel model{&engine};
    // Fatal makes the tester abort the run as soon as the model's row signals and its row count
    // disagree, so each load in these tests also checks the model's resets or inserts.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(NodeInspectorTest, AFileListsItsExtentsAndFirstBytes) {
    NodeInfo ni = fileNode(77);
    ni.type_code = 0x4A504547;  // JPEG
    ni.creator_code = 0x3F3F3F3F;
    // Start and length pairs. The rows show start and exclusive end in hex: 0x100000 + 0x400 gives
    // "100000-100400".
    const int64_t ext[4] = {0x100000, 0x400, 0x200000, 0x400};
    engine.extents0[77] = bytes(ext, sizeof ext);
    engine.file_data = [](int64_t, int64_t, int32_t l, int32_t) {
        return QByteArray::fromHex("ffd8ffe000104a464946000101000001").left(l);
    };
    // The explicit length keeps the third, unprintable byte. It appears as a dot in the value, and
    // the label carries the length in brackets.
    engine.xattrs[77] = {{"com.x.tag", QByteArray("ab\x01", 3)}};
    engine.node_infos[77] = bytes(&ni, sizeof ni);
    // The item carries nothing but the key, so the name and flags in the rows can only come from
    // the record the engine answers for 77.
    NodeInfo item{};
    item.keyref = 77;
    model.load_catitem(CatItem::withNodeInfo(item, nullptr));
    EXPECT_EQ(model.valueFor("Name"), "photo.jpg");
    EXPECT_EQ(model.valueFor("Keyref"), "0x4d");
    EXPECT_EQ(model.valueFor("Flags"), "synth-good-marked");
    EXPECT_EQ(model.valueFor("Type Code"), "JPEG");
    EXPECT_EQ(model.valueFor("Creator Code"), "????");
    EXPECT_TRUE(model.valueFor("Data Size").startsWith("2048 ("));
    EXPECT_EQ(model.valueFor("  [0]"), "100000-100400");
    EXPECT_EQ(model.valueFor("  [1]"), "200000-200400");
    // A null string means that there is no such row, as opposed to a row whose value is empty.
    EXPECT_TRUE(model.valueFor("Rsrc Size").isNull());  // no resource extents
    EXPECT_TRUE(model.valueFor("# Children").isNull());
    EXPECT_EQ(model.hexText(),
              "ff d8 ff e0 00 10 4a 46  49 46 00 01 01 00 00 01  ......JFIF......");
    EXPECT_EQ(model.valueFor("Extended Attributes:"), "1");
    EXPECT_EQ(model.valueFor("  com.x.tag[3]"), "ab.");
    // The request holds the key, the offset and the length: the first 16 bytes of node 77.
    EXPECT_TRUE(engine.sent.contains("file_data 77 0 16 0"));
    // The rows' order: the record's fields, then the forks, then attributes.
    const QStringList &l = model.labels();
    EXPECT_LT(l.indexOf("Date Accessed"), l.indexOf("Type Code"));
    EXPECT_LT(l.indexOf("Type Code"), l.indexOf("Data Size"));
    EXPECT_LT(l.indexOf("  [1]"), l.indexOf("Extended Attributes:"));
    EXPECT_EQ(model.rowCount(), l.size());
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "photo.jpg");
}

TEST_F(NodeInspectorTest, ExtentFiguresThatDoNotAddUpInSixtyFourBitsStillShow) {
    NodeInfo f = fileNode(77);
    // Start plus length exceeds the signed range. The expected end, fffffffffffffffe, is the sum
    // taken as an unsigned 64-bit number, so the addition must not be done on signed values.
    const int64_t ext[2] = {INT64_MAX, INT64_MAX};
    engine.extents0[77] = bytes(ext, sizeof ext);
    model.set_node_info(bytes(&f, sizeof f));
    EXPECT_EQ(model.valueFor("  [0]"), "7fffffffffffffff-fffffffffffffffe");
}

TEST_F(NodeInspectorTest, AFolderShowsChildrenNoForksAndAnEmptyHexField) {
    NodeInfo f = fileNode(77);
    const int64_t ext[2] = {0x100000, 0x400};
    engine.extents0[77] = bytes(ext, sizeof ext);
    engine.file_data = [](int64_t, int64_t, int32_t, int32_t) { return QByteArray(16, 'x'); };
    model.set_node_info(bytes(&f, sizeof f));
    // The folder has to find a filled hex field, or the check that it empties the field would
    // prove nothing.
    ASSERT_FALSE(model.hexText().isEmpty());
    NodeInfo d{};
    d.keyref = 5;
    d.flags = NI_FOLDER;
    d.n_children = 4;
    d.child_keyref = 0xabc;
    strcpy(d.name, "DCIM");
    // From here the log covers the folder alone, so the count of file_extents below leaves out the
    // file loaded before it.
    engine.sent.clear();
    model.set_node_info(bytes(&d, sizeof d));
    EXPECT_EQ(model.valueFor("# Children"), "4");
    EXPECT_EQ(model.valueFor("First Child"), "abc");
    EXPECT_TRUE(model.valueFor("Data Size").isNull());
    EXPECT_TRUE(model.valueFor("Type Code").isNull());
    EXPECT_TRUE(model.hexText().isEmpty());
    EXPECT_EQ(engine.count("file_extents"), 0);
    // child_keyref is still 0xabc; the First Child row depends on the count, not on the key.
    d.n_children = 0;
    model.set_node_info(bytes(&d, sizeof d));
    EXPECT_TRUE(model.valueFor("First Child").isNull());
}

TEST_F(NodeInspectorTest, AFileWithoutExtentsKeepsTheHexField) {
    NodeInfo f = fileNode(77);
    const int64_t ext[2] = {0, 0x10};
    engine.extents0[77] = bytes(ext, sizeof ext);
    engine.file_data = [](int64_t, int64_t, int32_t, int32_t) { return QByteArray(16, 'x'); };
    model.set_node_info(bytes(&f, sizeof f));
    const QString before = model.hexText();
    // Node 78 has no entry in extents0. Unlike a folder, such a file leaves the line of the file
    // before it in place.
    NodeInfo g = fileNode(78);
    model.set_node_info(bytes(&g, sizeof g));
    EXPECT_EQ(model.hexText(), before);
}

TEST_F(NodeInspectorTest, CompressionRowsOnlyForASixteenByteAnswer) {
    NodeInfo f = fileNode(77);
    f.flags |= NI_COMPRESSED;
    // Compressed size first, then uncompressed, each eight bytes.
    const int64_t sizes[2] = {100, 4000};
    engine.compressed[77] = bytes(sizes, sizeof sizes);
    model.set_node_info(bytes(&f, sizeof f));
    EXPECT_EQ(model.valueFor("Compression Info:"), "");
    EXPECT_TRUE(model.valueFor("  Compressed Size").startsWith("100 ("));
    EXPECT_TRUE(model.valueFor("  Uncompressed Size").startsWith("4000 ("));
    // Twelve bytes hold the first size and half of the second. The whole answer is dropped, and
    // the rows of the previous load go with it.
    engine.compressed[77] = bytes(sizes, 12);
    model.set_node_info(bytes(&f, sizeof f));
    EXPECT_TRUE(model.valueFor("Compression Info:").isNull());
}

TEST_F(NodeInspectorTest, AnswersThatAreNotOneRecordChangeNothing) {
    NodeInfo f = fileNode(77);
    model.set_node_info(bytes(&f, sizeof f));
    const QStringList before = model.values();
    // A node record is 384 bytes long, so 200 bytes cannot be one.
    engine.node_infos[78] = QByteArray(200, '\x41');
    NodeInfo item{};
    item.keyref = 78;
    model.load_catitem(CatItem::withNodeInfo(item, nullptr));
    EXPECT_EQ(model.values(), before);
    EXPECT_FALSE(model.set_node_info(QByteArray(200, 'x')));
    // One byte short of a medium record's 2536; the answer for medium 3 below is one byte too
    // long.
    EXPECT_FALSE(model.set_media_info(QByteArray(2535, 'x')));
    engine.media_infos[3] = QByteArray(2537, '\0');
    model.load_media(3);
    // 0 is the type while a node is shown and 1 while a medium is, so a refused medium must not
    // switch it.
    EXPECT_EQ(model.type(), 0);
    EXPECT_EQ(model.values(), before);
    model.load_catitem(nullptr);
    // The single request is the one for item 78. set_node_info works on the bytes it is given, and
    // a null item asks for nothing.
    EXPECT_EQ(engine.count("node_info"), 1);
}

TEST_F(NodeInspectorTest, AMediumListsItsFieldsAndChildren) {
    MediaInfo m{};
    strcpy(m.name, "Disk");
    strcpy(m.dev, "/dev/loop3");
    m.size = 0x1000000;
    m.media_id = 2;
    m.parent_media_id = -1;
    m.flags = 4;
    m.n_children = 2;
    // Just the first n_children entries of the array are listed, in array order.
    m.child_media_id[0] = 3;
    m.child_media_id[1] = 7;
    engine.media_infos[2] = bytes(&m, sizeof m);
    model.load_media(2);
    EXPECT_EQ(model.type(), 1);
    EXPECT_EQ(model.valueFor("Dev"), "/dev/loop3");
    EXPECT_EQ(model.valueFor("Size"), "1000000");
    EXPECT_EQ(model.valueFor("Parent ID"), "-1");
    EXPECT_EQ(model.valueFor("Flags"), "RAID set");
    EXPECT_EQ(model.valueFor("Children IDs"), "3 7");
    // The record's file text is empty, so its row is left out; once it is filled in below, the row
    // appears.
    EXPECT_TRUE(model.valueFor("File").isNull());
    EXPECT_TRUE(model.valueFor("Virtual Path").isNull());
    strcpy(m.file, "/tmp/disk.img");
    engine.media_infos[2] = bytes(&m, sizeof m);
    model.load_media(2);
    EXPECT_EQ(model.valueFor("File"), "/tmp/disk.img");
}

TEST_F(NodeInspectorTest, WhileBusyNothingIsAsked) {
    // Both loads must stop before asking, so the request log stays empty and the model reports the
    // engine as busy.
    engine.is_busy = true;
    NodeInfo item{};
    item.keyref = 77;
    model.load_catitem(CatItem::withNodeInfo(item, nullptr));
    model.load_media(2);
    EXPECT_TRUE(engine.sent.isEmpty());
    EXPECT_TRUE(model.engineBusy());
}

}  // namespace
