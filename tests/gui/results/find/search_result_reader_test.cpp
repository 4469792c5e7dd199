// Reading the backend's result file: whole records only, progress limited
// in rate, the file gone afterwards, nothing followed or trusted.
#include "gui/results/find/search_result_reader.h"
#include "tests/gui/results/find/find_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The layout is checked while compiling, because withSearchResult is given raw bytes and a moved
// field would be read from the wrong place without an error.
TEST(SearchResultLayout, RecordsAreTheBackendsBytes) {
    static_assert(sizeof(NodeInfo) == 384);
    // 640 is the 384 bytes of the node and the 256 of the parent path right behind it.
    static_assert(sizeof(SearchResult) == 640);
    static_assert(offsetof(SearchResult, parent_name) == 384);
    static_assert(offsetof(NodeInfo, keyref) == 0);
    // The key has a bit set in its top byte, so cutting it to 32 bits anywhere on the way would
    // show.
    SearchResult r = sktest::search_record(0x0100000000000007, 5, "photo.jpg", "DCIM/100");
    r.node.dsize = 1234;
    const CatItem::Ptr item = CatItem::withSearchResult(reinterpret_cast<const char *>(&r), sizeof r);
    EXPECT_TRUE(item->is_temporary());
    EXPECT_EQ(item->keyref(), 0x0100000000000007);
    EXPECT_EQ(item->parent_keyref(), 5);
    EXPECT_EQ(item->name(), "photo.jpg");
    EXPECT_EQ(item->data_size(), 1234);
    EXPECT_EQ(item->parent_name(), "DCIM/100");
    // A parent path without its terminator stops at 256 bytes.
    memset(r.parent_name, 'p', sizeof r.parent_name);
    // The memset also overwrote the closing zero, so the length can only come from the size of the
    // field.
    EXPECT_EQ(CatItem::withSearchResult(reinterpret_cast<const char *>(&r), sizeof r)->parent_name().size(),
              256);
}

// Bytes laid out by hand as the backend writes them, little-endian.
TEST(SearchResultLayout, GoldenRecordBytes) {
    static_assert(offsetof(NodeInfo, parent_keyref) == 8);
    static_assert(offsetof(NodeInfo, flags) == 44);
    static_assert(offsetof(NodeInfo, modified_date) == 80);
    static_assert(offsetof(NodeInfo, dsize) == 112);
    static_assert(offsetof(NodeInfo, name) == 120);
    // All zero at first, which ends the two strings copied in below without their terminators.
    unsigned char raw[640] = {};
    // Writes the low n bytes of v, lowest first, whatever the byte order of the machine.
    // 1700000000 is 0x6553F100 and is stored as 00 F1 53 65.
    auto put = [&](size_t at, uint64_t v, int n) {
        for (int i = 0; i < n; i++) raw[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put(0, 0x0200000000001234, 8);
    put(8, 0x0200000000000010, 8);
    put(44, NI_FOLDER, 4);
    put(80, 1700000000, 4);
    put(112, 5242880, 8);
    memcpy(raw + 120, "Fotos", 5);
    memcpy(raw + 384, "Vol/Bilder", 10);
    const CatItem::Ptr item = CatItem::withSearchResult(reinterpret_cast<const char *>(raw), sizeof raw);
    EXPECT_EQ(item->keyref(), 0x0200000000001234);
    EXPECT_EQ(item->parent_keyref(), 0x0200000000000010);
    EXPECT_TRUE(item->is_dir());
    EXPECT_EQ(item->modified_date().toSecsSinceEpoch(), 1700000000);
    EXPECT_EQ(item->data_size(), 5242880);
    EXPECT_EQ(item->name(), "Fotos");
    EXPECT_EQ(item->parent_name(), "Vol/Bilder");
    // Fewer bytes than a record make no record.
    EXPECT_EQ(CatItem::withSearchResult(reinterpret_cast<const char *>(raw), 639)->keyref(), 0);
}

// The file ends in 600 bytes of a further record, 40 short of a whole one. The caller announces
// four records, and the three whole ones are still returned.
TEST(SearchResultReader, ThreeRecordsAndACutFourth) {
    QTemporaryDir dir;
    const QString path = dir.filePath("search.0");
    ASSERT_TRUE(sktest::write_result_file(
        path, {sktest::search_record(1, 0, "a", "x"), sktest::search_record(2, 0, "b", "x/y"),
               sktest::search_record(3, 0, "c", "")},
        600));
    const find::ReadResult r = find::readSearchResultFile(path, 4);
    EXPECT_TRUE(r.opened);
    ASSERT_EQ(r.items.size(), 3u);
    EXPECT_EQ(r.items[1]->name(), "b");
    EXPECT_EQ(r.items[1]->parent_name(), "x/y");
    // The reader removes the file itself once it has read it, also when the end was cut.
    EXPECT_FALSE(QFile::exists(path));
}

TEST(SearchResultReader, ProgressIsLimitedToThirtyReportsASecond) {
    QTemporaryDir dir;
    const QString path = dir.filePath("search.1");
    std::vector<SearchResult> records;
    for (int i = 0; i < 10000; i++) records.push_back(sktest::search_record(i + 1, 0, "f", "d"));
    ASSERT_TRUE(sktest::write_result_file(path, records));
    // Each record takes 0.1 ms: the reading lasts one second.
    double t = 0;
    find::ReadOptions o;
    // The clock moves only when it is asked, which makes the test independent of the machine's
    // speed. The bounds below rest on about one question per record: with two, the 10000 records
    // would last two seconds and allow some sixty reports.
    o.clock = [&] { return t += 0.0001; };
    std::vector<double> reports;
    o.progress = [&](double p) { reports.push_back(p); };
    const find::ReadResult r = find::readSearchResultFile(path, 10000, o);
    EXPECT_EQ(r.items.size(), 10000u);
    // At thirty a second about thirty reports are due; the margins leave room for rounding and for
    // a report at either end.
    EXPECT_GE(reports.size(), 25u);
    EXPECT_LE(reports.size(), 31u);
    for (size_t i = 1; i < reports.size(); i++) EXPECT_GT(reports[i], reports[i - 1]);
    // The reader does not report the end as 100; the caller learns of it by the return.
    EXPECT_LT(reports.back(), 100.0);
    EXPECT_FALSE(QFile::exists(path));
}

// Each case puts something different at the path, or nothing. The result is the same for all of
// them, not opened and no items, and apart from the folder nothing may be left at the path.
TEST(SearchResultReader, UnusableFilesGiveAnEmptyList) {
    QTemporaryDir dir;
    const QString target = dir.filePath("target");
    ASSERT_TRUE(sktest::write_result_file(target, {sktest::search_record(1, 0, "a", "")}));
    struct Case {
        const char *what;
        std::function<void(const QString &)> make;
    } cases[] = {
        {"missing", [](const QString &) {}},
        {"link", [&](const QString &p) { ASSERT_EQ(symlink(target.toLocal8Bit(), p.toLocal8Bit()), 0); }},
        {"unreadable",
         [](const QString &p) {
             ASSERT_TRUE(sktest::write_result_file(p, {sktest::search_record(1, 0, "a", "")}));
             // Without the right to give it away, a file no one may read.
             if (chown(p.toLocal8Bit(), 4242, 4242) != 0) {
                 // Changing the owner needs privileges, and a privileged process could read a file
                 // of mode 0 anyway. So with them the file belongs to another user and must be
                 // refused for that, and without them the mode keeps it shut.
                 ASSERT_EQ(chmod(p.toLocal8Bit(), 0), 0);
             }
         }},
        {"folder", [](const QString &p) { ASSERT_TRUE(QDir().mkdir(p)); }},
    };
    for (const Case &c : cases) {
        // A name for each case, so that what one leaves behind, such as the folder, does not meet
        // the next.
        const QString path = dir.filePath(QString("search.%1").arg(c.what));
        c.make(path);
        const find::ReadResult r = find::readSearchResultFile(path, 5);
        EXPECT_FALSE(r.opened) << c.what;
        EXPECT_TRUE(r.items.empty()) << c.what;
        if (QString(c.what) != "folder") {
            // exists() follows a link and is false for one whose target is gone, so the link
            // itself is asked for as well.
            EXPECT_FALSE(QFileInfo(path).exists() || QFileInfo(path).isSymLink()) << c.what;
        }
    }
    // The link's target is left alone.
    EXPECT_TRUE(QFile::exists(target));
}

// The announced count only sizes the reservation, cut to the range from 0 to kMaxReserve. How many
// items come back depends on the file: one record is read whether the count says INT32_MAX or -1.
TEST(SearchResultReader, APeersCountDecidesNoLargeAllocation) {
    EXPECT_EQ(find::reserveFor(INT32_MAX), find::kMaxReserve);
    EXPECT_EQ(find::reserveFor(-1), 0u);
    EXPECT_EQ(find::reserveFor(12), 12u);
    QTemporaryDir dir;
    for (int32_t count : {INT32_MAX, -1}) {
        const QString path = dir.filePath("search.9");
        ASSERT_TRUE(sktest::write_result_file(path, {sktest::search_record(1, 0, "a", "")}));
        const find::ReadResult r = find::readSearchResultFile(path, count);
        EXPECT_EQ(r.items.size(), 1u);
        EXPECT_LE(r.items.capacity(), find::kMaxReserve);
    }
}

}  // namespace
