// The optional columns' registry shared by the results tables.
#include "gui/results/tree/table_column_mgr.h"
#include "tests/gui/results/tree/fake_node_info.h"

#include <gtest/gtest.h>

namespace {

TEST(TableColumnMgr, ASecondRegistrationKeepsTheFirstAndTablesHearBoth) {
    TableColumnMgr mgr("CatItemColumns");
    int changes = 0;
    QObject::connect(&mgr, &TableColumnMgr::columnsChanged, [&] { changes++; });
    mgr.addOptionalColumnWithIdent("fragments", "Fragments", "first", false);
    // Differs in title, description and visibility, so each check below would show a field taken
    // from the second registration.
    mgr.addOptionalColumnWithIdent("fragments", "Other", "second", true);
    ASSERT_EQ(mgr.columns().size(), 1u);
    EXPECT_EQ(mgr.column("fragments")->title, "Fragments");
    EXPECT_EQ(mgr.column("fragments")->desc, "first");
    EXPECT_FALSE(mgr.isShown("fragments"));
    // The repeated registration is announced as well, although it leaves the column as it was.
    EXPECT_EQ(changes, 2);
    mgr.setShown("fragments", true);
    EXPECT_TRUE(mgr.isShown("fragments"));
    // An unknown ident neither adds a column nor emits: the count goes from 2 to 3 for "fragments"
    // alone.
    mgr.setShown("unknown", true);
    EXPECT_EQ(changes, 3);
}

TEST(TableColumnMgr, CatItemColumnsInOrderAllHidden) {
    TableColumnMgr mgr("CatItemColumns");
    mgr.addCatItemColumns();
    ASSERT_EQ(mgr.columns().size(), 12u);
    EXPECT_EQ(mgr.columns().front().ident, "created_date");
    EXPECT_EQ(mgr.columns().back().title, "Compressed");
    for (const auto &c : mgr.columns()) EXPECT_FALSE(c.show) << c.ident.toStdString();
}

TEST(TableColumnMgr, ValuesOnlyForRegisteredColumnsThatTheItemAnswers) {
    TableColumnMgr mgr("CatItemColumns");
    mgr.addCatItemColumns();
    auto plain = CatItem::withNodeInfo(sktest::record(5, 1, "f"), nullptr);
    QVariant value("untouched");
    EXPECT_FALSE(mgr.getValueForIdent("not_registered", *plain, &value));
    // A registered column may still have no answer for an item; the caller's value must then stay
    // as it was.
    EXPECT_FALSE(mgr.getValueForIdent("compressed", *plain, &value));
    EXPECT_EQ(value.toString(), "untouched");
    // Here the item does answer, with an empty text, so true with "" is distinct from false.
    EXPECT_TRUE(mgr.getValueForIdent("in_qs_cat", *plain, &value));
    EXPECT_EQ(value.toString(), "");
}

TEST(TableColumnMgr, MinimumWidthIsATenthOverTheTitle) {
    // A width of 7 gives 7.7 and comes out as 8, so the fraction is not cut off, while 50 gives
    // exactly 55 and must not gain a pixel.
    struct Case {
        int title, width;
    } cases[] = {{100, 110}, {0, 0}, {7, 8}, {50, 55}};
    for (const Case &c : cases)
        EXPECT_EQ(TableColumnMgr::minimumWidthForTitleWidth(c.title), c.width) << c.title;
}

}  // namespace
