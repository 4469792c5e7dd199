// Catalog items from the backend's records: splitting answers into whole
// records, the names, the column texts and the registry.
#include "gui/results/tree/cat_item.h"
#include "tests/gui/results/tree/fake_node_info.h"

#include <gtest/gtest.h>

namespace {

using sktest::bytes;
using sktest::record;

// Builds catalog items straight from records made by record() and bytes(), with no backend or
// model, and checks what the items derive from them. A parent owns its loaded children, so
// releasing the top item releases the whole tree. Items that are not temporary are also found by
// keyref in a registry shared by the whole process, which follows their lifetime and any change of
// keyref.
TEST(CatItem, LoadChildNodesTakesWholeRecordsOnly) {
    struct Case {
        size_t length;
        size_t children;
        bool loaded;
    } cases[] = {{0, 0, false}, {383, 0, false}, {384, 1, true}, {2 * 384 + 100, 2, true}};
    // A record takes 384 bytes, so 383 bytes hold none, and 2 * 384 + 100 = 868 hold two with the
    // last 100 ignored. With less than one whole record the load fails and the folder stays
    // unloaded, which is not the same as loaded and empty. The buffer holds 1152 bytes, more than
    // any length tried.
    const QByteArray three = bytes({record(10, 1, "a"), record(11, 1, "b"), record(12, 1, "c")});
    for (const Case &c : cases) {
        auto folder = CatItem::withNodeInfo(record(1, -2, "scan", NI_FOLDER, 3), nullptr);
        EXPECT_EQ(folder->load_child_nodes(three.constData(), c.length), c.loaded) << c.length;
        EXPECT_EQ(folder->loaded_children(), c.loaded) << c.length;
        ASSERT_EQ(folder->loaded_child_list().size(), c.children) << c.length;
        for (size_t i = 0; i < c.children; i++) {
            EXPECT_EQ(folder->loaded_child_list()[i]->keyref(), int64_t(10 + i));
            EXPECT_EQ(folder->loaded_child_list()[i]->parent(), folder);
            EXPECT_EQ(folder->loaded_child_list()[i]->row(), int(i));
        }
    }
}

// White space goes at both ends but stays inside, so "\t a b \r\n" gives "a b". One invalid UTF-8
// sequence empties the whole name: "bad\xc3(" does not come out as "bad".
TEST(CatItem, NamesAreTrimmedReadToTheFieldAndEmptyWhenNotUtf8) {
    NodeInfo full = record(1, 0, "");
    // Fills all 256 bytes, so a reader that looks for a terminator would run on into whatever
    // follows the field.
    memset(full.name, 'x', sizeof full.name);  // no NUL in the field
    struct Case {
        NodeInfo ni;
        QString name;
    } cases[] = {
        {record(1, 0, " Photos\n"), "Photos"},
        {record(1, 0, "\t a b \r\n"), "a b"},
        {record(1, 0, "caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9")},
        {record(1, 0, "bad\xc3("), ""},
        {record(1, 0, "\xff\xfe"), ""},
        {full, QString(256, 'x')},
    };
    for (const Case &c : cases) {
        auto item = CatItem::withNodeInfo(c.ni, nullptr);
        EXPECT_EQ(item->name(), c.name);
        EXPECT_LE(item->cname().size(), 256);
    }
}

// A count shows only when it is above 1, and the second one carries an R: 3 and 2 give "3+2R", 1
// and 2 give "2R". Zero, negative counts and folders give an empty text.
TEST(CatItem, FragmentsTable) {
    struct Case {
        uint32_t flags;
        int32_t d, r;
        const char *text;
    } cases[] = {{0, 1, 1, ""},   {0, 3, 1, "3"}, {0, 3, 2, "3+2R"},    {0, 1, 2, "2R"},
                 {0, -5, -5, ""}, {0, 0, 0, ""},  {NI_FOLDER, 3, 2, ""}};
    for (const Case &c : cases) {
        NodeInfo ni = record(5, 1, "f", c.flags);
        ni.n_dextents = c.d;
        ni.n_rextents = c.r;
        auto item = CatItem::withNodeInfo(ni, nullptr);
        EXPECT_EQ(item->fragments(), c.text) << c.d << "," << c.r;
        EXPECT_EQ(item->valueForIdent("fragments").toString(), c.text);
    }
}

TEST(CatItem, ColumnValuesAndTheirEdges) {
    // With both flags set, ok() lets bad win while the "ok" column lets good win, so one cannot
    // stand in for the other.
    NodeInfo ni = record(5, 1, "f", NI_GOOD | NI_BAD);
    auto both = CatItem::withNodeInfo(ni, nullptr);
    EXPECT_EQ(both->ok(), "Bad");
    EXPECT_EQ(both->valueForIdent("ok").toString(), "Good");

    auto plain = CatItem::withNodeInfo(record(6, 1, "g"), nullptr);
    // An invalid value and an empty string both read as "" through toString(), so isValid() is
    // needed to tell the two columns apart.
    EXPECT_FALSE(plain->valueForIdent("compressed").isValid());
    EXPECT_EQ(plain->valueForIdent("in_qs_cat").toString(), "");
    EXPECT_TRUE(plain->valueForIdent("in_qs_cat").isValid());
    EXPECT_EQ(plain->rsrc_size_str(), "");
    EXPECT_EQ(plain->created_date_str(), "");
    EXPECT_EQ(plain->type_code_str(), "");
    EXPECT_EQ(plain->valueForIdent("no such column").toString(), "");

    auto folder = CatItem::withNodeInfo(record(7, 1, "d", NI_FOLDER), nullptr);
    // Folders show dashes where a plain file without a size shows nothing.
    EXPECT_EQ(folder->rsrc_size_str(), "--");
    EXPECT_EQ(folder->total_size_str(), "--");

    NodeInfo coded = record(8, 1, "c", NI_COMPRESSED);
    coded.type_code = 0x54455854;  // TEXT
    // These bytes are not printable, so the code is shown as hex, padded to eight digits, and not
    // as four characters.
    coded.creator_code = 0x01020304;
    coded.rsize = -1;
    coded.dsize = 10;
    coded.cat_grp = 0xab;
    // Needs more than 32 bits, so a column that narrowed the block number would show a different
    // text.
    coded.start_block = 0x1234567890;
    auto c = CatItem::withNodeInfo(coded, nullptr);
    EXPECT_EQ(c->type_code_str(), "TEXT");
    EXPECT_EQ(c->creator_code_str(), "0x01020304");
    // The negative rsize still counts in the sum, 10 + -1 = 9, although its own column stays
    // empty.
    EXPECT_EQ(c->total_size(), 9);
    EXPECT_EQ(c->rsrc_size_str(), "");
    EXPECT_EQ(c->valueForIdent("cat_grp").toString(), "ab");
    EXPECT_EQ(c->valueForIdent("start_block").toString(), "1234567890");
    EXPECT_EQ(c->valueForIdent("compressed").toString(), "Yes");
}

// Signed overflow is undefined in C++, so the sum is held at the ends of the range: INT64_MAX + 1
// stays INT64_MAX. Sums that fit are exact, even negative ones: 5 + -7 gives -2 and is not raised
// to 0.
TEST(CatItem, TotalSizeOfADamagedRecordSaturates) {
    struct Case {
        int64_t dsize;
        int32_t rsize;
        int64_t total;
    } cases[] = {{INT64_MAX, 1, INT64_MAX},
                 {INT64_MIN, -1, INT64_MIN},
                 {INT64_MAX, -1, INT64_MAX - 1},
                 {5, -7, -2}};
    for (const Case &c : cases) {
        NodeInfo ni = record(9, 1, "f");
        ni.dsize = c.dsize;
        ni.rsize = c.rsize;
        EXPECT_EQ(CatItem::withNodeInfo(ni, nullptr)->total_size(), c.total) << c.dsize;
    }
}

TEST(CatItem, RefreshBitsByHowTheItemWasMade) {
    // Only the number is known, so both the item's own data and its parent's name still have to be
    // fetched. An item made from a record starts with neither flag set.
    auto from_keyref = CatItem::withKeyref(42, false);
    EXPECT_FALSE(from_keyref->nodeInfoLoaded());
    EXPECT_TRUE(from_keyref->needs_refresh());
    EXPECT_TRUE(from_keyref->needs_parent_refresh());
    auto from_record = CatItem::withNodeInfo(record(43, 1, "x"), nullptr);
    EXPECT_TRUE(from_record->nodeInfoLoaded());
    EXPECT_FALSE(from_record->needs_refresh());
    EXPECT_FALSE(from_record->needs_parent_refresh());

    // A parent keyref of -2 marks a scan at the root. It has no parent to name, so neither the
    // name nor the refresh flag sticks.
    auto scan = CatItem::withNodeInfo(record(44, -2, "scan"), nullptr);
    scan->set_parent_name("old");
    scan->set_needs_parent_refresh(true);
    EXPECT_FALSE(scan->needs_parent_refresh());
    EXPECT_FALSE(scan->has_parent_name());
}

TEST(CatItem, KeyrefPaths) {
    auto top = CatItem::make();
    top->load_child_nodes(bytes({record(1, -2, "scan", NI_FOLDER, 1)}));
    auto scan = top->loaded_child_list()[0];
    scan->load_child_nodes(bytes({record(2, 1, "fs", NI_FOLDER, 1)}));
    auto fs = scan->loaded_child_list()[0];
    EXPECT_TRUE(scan->is_root());
    EXPECT_TRUE(fs->is_subroot());
    EXPECT_EQ(fs->rootParent(), scan);
    QByteArray path;
    // Appends the keyrefs from the item up to its scan, each in 8 bytes. On a buffer that already
    // has a path it writes a 0 first as a separator: {1} grows to {1, 0, 2, 1}.
    scan->add_keyref_path(&path);
    EXPECT_EQ(sktest::keyrefs_of(path), (std::vector<int64_t>{1}));
    fs->add_keyref_path(&path);
    EXPECT_EQ(sktest::keyrefs_of(path), (std::vector<int64_t>{1, 0, 2, 1}));
}

TEST(CatItem, RegistryFollowsLifetimeKeyrefChangesAndSkipsTemporaries) {
    // Items of other tests may still be registered, so the count is compared with this one and not
    // with zero.
    const size_t before = CatItem::registered_count();
    {
        auto top = CatItem::make();
        top->load_child_nodes(bytes({record(101, -2, "a", NI_FOLDER, 1), record(102, -2, "b")}));
        top->loaded_child_list()[0]->load_child_nodes(bytes({record(103, 101, "c")}));
        EXPECT_EQ(CatItem::existing_item_with_keyref(103)->name(), "c");
        EXPECT_EQ(CatItem::existing_item_with_keyref(102), top->loaded_child_list()[1]);

        auto moved = CatItem::withKeyref(200, false);
        EXPECT_EQ(CatItem::existing_item_with_keyref(200), moved);
        // The record carries another keyref, so the item moves in the registry from 200 to 201 and
        // is no longer found under the old number.
        moved->setNodeInfo(record(201, 1, "m"));
        EXPECT_EQ(CatItem::existing_item_with_keyref(200), nullptr);
        EXPECT_EQ(CatItem::existing_item_with_keyref(201), moved);

        // The second argument makes the item temporary, which keeps it out of the registry.
        auto temp = CatItem::withKeyref(300, true);
        EXPECT_EQ(CatItem::existing_item_with_keyref(300), nullptr);

        // Marks the items' own data as stale but leaves the parent's name alone.
        CatItem::set_all_need_refresh();
        EXPECT_TRUE(top->loaded_child_list()[1]->needs_refresh());
        EXPECT_FALSE(top->loaded_child_list()[1]->needs_parent_refresh());
    }
    // Keyref 103 was two levels down, so this shows that releasing the top item reaches the
    // grandchildren too.
    EXPECT_EQ(CatItem::existing_item_with_keyref(103), nullptr);
    EXPECT_EQ(CatItem::existing_item_with_keyref(201), nullptr);
    EXPECT_EQ(CatItem::registered_count(), before);
}

TEST(CatItem, SearchResultsAreTemporaryWithTheirParentPath) {
    // A search result is a 384-byte record followed by a 256-byte parent path, 640 bytes in all.
    std::vector<char> sr(640, 0);
    NodeInfo ni = record(77, 5, "hit.jpg");
    memcpy(sr.data(), &ni, sizeof ni);
    memset(sr.data() + 384, 'p', 256);  // the path fills its field: no NUL
    auto item = CatItem::withSearchResult(sr.data(), sr.size());
    EXPECT_TRUE(item->is_temporary());
    EXPECT_EQ(item->name(), "hit.jpg");
    EXPECT_EQ(item->parent_name(), QString(256, 'p'));
    EXPECT_EQ(CatItem::existing_item_with_keyref(77), nullptr);
    // One byte short of a whole result: an item still comes back, not null, but with no record
    // loaded.
    auto short_one = CatItem::withSearchResult(sr.data(), 639);
    EXPECT_FALSE(short_one->nodeInfoLoaded());
}

}  // namespace
