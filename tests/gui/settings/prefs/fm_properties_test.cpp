// What the properties table shows of a node: values its ancestors set, and
// the value texts of each display kind both ways.
#include "gui/settings/prefs/fm_properties.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace gfm;

namespace {

// Builds a description without limits. The default for the choices is a list with one empty text,
// which is what splitting an empty string gives, and not an empty list.
FmPropertyDesc desc(const char *name, int type, int ui, int bits, const char *label,
                    QStringList choices = {""}) {
    FmPropertyDesc d;
    d.name = name;
    d.type = type;
    d.ui_type = ui;
    d.bits = bits;
    d.label = label;
    d.choices = choices;
    return d;
}

// Makes a property entry behind a shared pointer. A test can keep the pointer and see the changes
// that the functions make to the node's own entry.
FmPropertyRef entry(int index, QVariant value, int bits) {
    auto p = std::make_shared<FmProperty>();
    p->desc_index = index;
    p->value = value;
    p->bits = bits;
    return p;
}

// Root children: top (sets a=5, carried c=7), under it mid (sets a=6), under
// that leaf (own a, own b unset, nothing of c) and bare (no entries).
struct Tree {
    // Entries refer to these by position, so 0 is a, 1 is b, 2 is c and 3 is h. Bit 2 lets a value
    // be carried down to nodes without an entry, and bit 4 hides the row unless hidden ones are
    // asked for.
    QList<FmPropertyDesc> descs = {
        desc("a", FmPropertyDesc::Int32, 0, 1, "Alpha"),
        desc("b", FmPropertyDesc::Int32, 0, 1, "Beta"),
        desc("c", FmPropertyDesc::Int32, 0, 1 | 2, "Carried"),
        desc("h", FmPropertyDesc::Int32, 0, 1 | 4, "Hidden"),
    };
    // The nodes are linked only upwards, through parent pointers to members of the same Tree. A
    // copied Tree would still point into the first one, so the tests build it in place.
    FmNode top, mid, leaf;
    // Kept by name so that a test can look at or reset the leaf's entries after the rows have been
    // made. The bits of a and b are 0, which means that neither is set on the leaf.
    FmPropertyRef leaf_a = entry(0, 1, 0), leaf_b = entry(1, 2, 0), leaf_h = entry(3, 9, 1);
    Tree() {
        top.path = "top";
        mid.path = "top/mid";
        leaf.path = "top/mid/leaf";
        mid.parent = &top;
        leaf.parent = &mid;
        top.properties = {entry(0, 5, 1), entry(2, 7, 1)};
        mid.properties = {entry(0, 6, 1)};
        // b is stored before a, but the expected rows start with Alpha, so the result does not
        // follow the stored order.
        leaf.properties = {leaf_b, leaf_a, leaf_h};
    }
    // "label=value/bits" per row.
    QStringList rows(const FmNode &n, bool hidden = false) {
        QStringList out;
        // Marks are printed in hexadecimal. "Alpha=6/8008" is an entry whose value came from an
        // ancestor (8) and replaced the node's own (8000); the "c" of "Carried=7/c" is 8 + 4, a
        // copy of an ancestor's entry.
        for (const FmPropertyRef &p : fm_properties_for_node(n, descs, hidden))
            out << QString("%1=%2/%3").arg(descs[p->desc_index].label, p->value.toString(),
                                           QString::number(p->bits, 16));
        return out;
    }
};

TEST(FmInheritance, TheNearestSettingAncestorWins) {
    Tree t;
    // a from mid (nearer than top), not b; c as a grey copy; h hidden.
    EXPECT_EQ(t.rows(t.leaf), QStringList({"Alpha=6/8008", "Beta=2/0", "Carried=7/c"}));
    // The kept pointer shows the change, so building the rows alters the node's own entry and not
    // a duplicate of it.
    EXPECT_EQ(fm_label_style(*t.leaf_a), FmLabelStyle::Inherited);
    // No ancestor sets b and its value stayed 2, but it counts as inherited all the same, because
    // it is not set on the leaf itself.
    EXPECT_EQ(fm_label_style(*t.leaf_b), FmLabelStyle::Inherited);
    // Shown again, the same.
    EXPECT_EQ(t.rows(t.leaf), QStringList({"Alpha=6/8008", "Beta=2/0", "Carried=7/c"}));
    // Hidden ones when asked.
    EXPECT_EQ(t.rows(t.leaf, true),
              QStringList({"Alpha=6/8008", "Beta=2/0", "Carried=7/c", "Hidden=9/1"}));
    // mid sets a itself, so its 6 stays although top has 5. It has no entry for c and gets a copy
    // of top's.
    EXPECT_EQ(t.rows(t.mid), QStringList({"Alpha=6/1", "Carried=7/c"}));
    EXPECT_EQ(t.rows(t.top), QStringList({"Alpha=5/1", "Carried=7/1"}));
}

TEST(FmInheritance, CopiesAreReadOnlyAndOnlyWithFlagTwo) {
    Tree t;
    // Only the description changes. The top node still sets c=7, but without the carry flag the
    // leaf gets no row for it.
    t.descs[2].bits = 1;  // not carried: no copy
    EXPECT_EQ(t.rows(t.leaf), QStringList({"Alpha=6/8008", "Beta=2/0"}));
    t.descs[2].bits = 3;
    // The rows come as Alpha, Beta, Carried, so index 2 is the copy and index 0 the leaf's own
    // entry.
    const QList<FmPropertyRef> rows = fm_properties_for_node(t.leaf, t.descs, false);
    ASSERT_EQ(rows.size(), 3);
    const FmProperty &copy = *rows[2];
    EXPECT_EQ(fm_label_style(copy), FmLabelStyle::Copy);
    EXPECT_FALSE(fm_row_editable(t.descs[2], copy));
    EXPECT_FALSE(fm_set_here_enabled(copy));
    // A value taken from an ancestor can still be edited when the node has an entry of its own;
    // only the copy is locked.
    EXPECT_TRUE(fm_row_editable(t.descs[0], *rows[0]));
    // The copy is the table's own: the ancestor's entry is untouched.
    EXPECT_EQ(t.top.properties[1]->bits, 1);
}

TEST(FmInheritance, UncheckingSetHereShowsTheNearestAncestorsValue) {
    Tree t;
    // Shares the entry with the node, so the changes to its bits below are changes to the tree.
    FmPropertyRef mid_a = t.mid.properties[0];
    // The rows are thrown away; the call is made for its work on the node's own entries, as when
    // the table is shown.
    fm_properties_for_node(t.mid, t.descs, false);
    // Unchecked on mid: its marks lose bit 1 and mark 8, and top's 5 shows.
    mid_a->bits &= ~(FmProperty::SetHere | FmProperty::ValueFromAncestor);
    // Searches from mid's parent upwards and finds a=5 set on top. The 6 is replaced, and the
    // entry gets both marks: from an ancestor, and own value replaced.
    fm_set_inherited_value(mid_a, t.mid, t.descs);
    EXPECT_EQ(mid_a->value.toInt(), 5);
    EXPECT_EQ(mid_a->bits, FmProperty::ValueFromAncestor | FmProperty::OwnValueReplaced);
    // With no setting ancestor the value stays.
    FmPropertyRef top_a = t.top.properties[0];
    // Clearing top's mark leaves no ancestor that sets a. The entry is put back to 6 without
    // marks, and the call must then change neither the value nor the bits.
    top_a->bits = 0;
    mid_a->bits = 0;
    mid_a->value = 6;
    fm_set_inherited_value(mid_a, t.mid, t.descs);
    EXPECT_EQ(mid_a->value.toInt(), 6);
    EXPECT_EQ(mid_a->bits, 0);
}

TEST(FmInheritance, SetOnANodeShowsOnDescendantsWithTheirOwnEntry) {
    Tree t;
    // With mid empty the search has to pass over it and reach top, so the leaf shows top's 5 for a
    // and 40 for b.
    t.mid.properties.clear();
    t.top.properties.append(entry(1, 40, 1));  // b set on top
    EXPECT_EQ(t.rows(t.leaf), QStringList({"Alpha=5/8008", "Beta=40/8008", "Carried=7/c"}));
    // A setting of the node's own is never replaced.
    t.leaf_b->bits = 1;
    // Together with the bit this makes b the leaf's own setting, so 3 has to win over the 40 on
    // top.
    t.leaf_b->value = 3;
    // The earlier call replaced this entry's value and marks in place, so both are put back before
    // the rows are built again.
    t.leaf_a->bits = 0;
    t.leaf_a->value = 1;
    EXPECT_EQ(t.rows(t.leaf), QStringList({"Alpha=5/8008", "Beta=3/1", "Carried=7/c"}));
}

TEST(FmValues, TextsByKind) {
    // Kind 3 shows seconds as hours, minutes and seconds without padding: 3725 = 3600 + 2 * 60 + 5
    // gives "1:2:5", and the hours do not wrap at 24. Kind 4 shows the four bytes as characters,
    // highest first. A non-zero bool is shown as "1", and a missing value gives "Invalid" but
    // still counts as success.
    const struct {
        int type, ui;
        QVariant value;
        const char *text;
    } cases[] = {
        {FmPropertyDesc::Bool, 0, 2, "1"},
        {FmPropertyDesc::Bool, 0, 0, "0"},
        {FmPropertyDesc::Text, 0, QString("jpg"), "jpg"},
        {FmPropertyDesc::Float, 0, 1.0f, "1.0000"},
        {FmPropertyDesc::Int32, 0, -12, "-12"},
        {FmPropertyDesc::Int64, 0, qlonglong(1) << 40, "1099511627776"},
        {FmPropertyDesc::Int32, 3, 3725, "1:2:5"},
        {FmPropertyDesc::Int32, 3, 62 * 3600, "62:0:0"},
        {FmPropertyDesc::Int32, 4, 0x54455854, "TEXT"},
        {FmPropertyDesc::Int32, 5, 0xbeef, "beef"},
        {FmPropertyDesc::Int64, 7, qlonglong(5000000000), "5000000000"},
        {FmPropertyDesc::Int32, 0, QVariant(), "Invalid"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        QString text;
        EXPECT_TRUE(fm_value_text(desc("x", c.type, c.ui, 1, "X"), c.value, &text));
        EXPECT_EQ(text.toStdString(), c.text);
    }
    QString text;
    // For an unknown type the function returns false and puts the reason where the value text
    // would go.
    EXPECT_FALSE(fm_value_text(desc("x", 9, 0, 1, "X"), 1, &text));
    EXPECT_EQ(text, "Invalid property type key");
    // The display kind has to fit the type: a float with kind 2 is refused just like an integer
    // with the unknown kind 8.
    EXPECT_FALSE(fm_value_text(desc("x", FmPropertyDesc::Float, 2, 1, "X"), 1.0f, &text));
    EXPECT_EQ(text, "Invalid property ui type key");
    EXPECT_FALSE(fm_value_text(desc("x", FmPropertyDesc::Int32, 8, 1, "X"), 1, &text));
    EXPECT_EQ(text, "Invalid property ui type key");
}

TEST(FmValues, EditsByKind) {
    // Kinds 2 and 6 round to whole units: 1572864 is 1.5 * 1048576 and goes up to 2097152, one
    // less goes down to 1048576; 1536 becomes 2048 and 1535 becomes 1024. Kind 1 reads "2 KB" as
    // 2000, so its units are decimal. Kind 4 takes exactly four characters and refuses "TEX",
    // "TEXTS" and a text with an accented letter.
    const struct {
        int type, ui;
        QVariant edited;
        // The value kept in the table and the value sent can differ in type: a duration is stored
        // as the integer 5400 but sent as the double 5400.0.
        QVariant stored, sent;  // invalid stored: refused
    } cases[] = {
        {FmPropertyDesc::Int32, 3, "1:30:0", 5400, 5400.0},
        {FmPropertyDesc::Int32, 3, "1:2:5", 3725, 3725.0},
        {FmPropertyDesc::Int32, 3, "1:x:0", {}, {}},
        {FmPropertyDesc::Int64, 2, "1572864", qlonglong(2097152), qlonglong(2097152)},
        {FmPropertyDesc::Int64, 2, "1572863", qlonglong(1048576), qlonglong(1048576)},
        {FmPropertyDesc::Int32, 6, "1536", 2048, 2048},
        {FmPropertyDesc::Int32, 6, "1535", 1024, 1024},
        {FmPropertyDesc::Int32, 1, "2 KB", 2000, 2000},
        {FmPropertyDesc::Int32, 1, "lots", {}, {}},
        {FmPropertyDesc::Int32, 4, "TEXT", 0x54455854, 0x54455854},
        {FmPropertyDesc::Int32, 4, "TEX", {}, {}},
        {FmPropertyDesc::Int32, 4, "TEXTS", {}, {}},
        {FmPropertyDesc::Int32, 4, QString::fromUtf8("T\xc3\xa9XT"), {}, {}},
        {FmPropertyDesc::Int32, 5, "ff", 255, 255},
        {FmPropertyDesc::Int32, 5, "0x10", 16, 16},
        {FmPropertyDesc::Int32, 5, "zz", {}, {}},
        {FmPropertyDesc::Int32, 0, "42", 42, 42},
        {FmPropertyDesc::Int32, 0, "5000000000", {}, {}},  // past 32 bits
        {FmPropertyDesc::Int64, 0, "5000000000", qlonglong(5000000000), qlonglong(5000000000)},
        {FmPropertyDesc::Int32, 7, 2, 2, 2},
        {FmPropertyDesc::Int64, 7, "7", qlonglong(7), qlonglong(7)},  // edited as text
        {FmPropertyDesc::Bool, 0, true, 1, 1},
        {FmPropertyDesc::Text, 0, "jpeg", QString("jpeg"), QString("jpeg")},
        {FmPropertyDesc::Float, 0, "0.25", 0.25f, 0.25f},
        {FmPropertyDesc::Float, 0, "quarter", {}, {}},
        {FmPropertyDesc::Float, 1, "0.25", {}, {}},
        {7, 0, "1", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.ui << " " << c.edited.toString().toStdString());
        FmEditValue v;
        QString error;
        const bool ok = fm_value_from_edit(desc("x", c.type, c.ui, 1, "X"), c.edited, &v, &error);
        // An invalid expected value marks an edit that must be refused, so its validity is the
        // expected result of the call.
        ASSERT_EQ(ok, c.stored.isValid()) << error.toStdString();
        if (!ok) {
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        EXPECT_EQ(v.stored, c.stored);
        // The types are compared separately, since QVariant's equality treats numbers of different
        // types as equal when their values match; 5400 and 5400.0 would pass without this.
        EXPECT_EQ(v.stored.typeId(), c.stored.typeId());
        EXPECT_EQ(v.sent, c.sent);
        EXPECT_EQ(v.sent.typeId(), c.sent.typeId());
    }
}

TEST(FmValues, TextsReadBackAsTheSameValue) {
    // Only kinds whose text keeps the full value are tried. Kinds 2 and 6 round, so they could not
    // give back each number.
    for (int ui : {0, 3, 4, 5}) {
        SCOPED_TRACE(ui);
        const FmPropertyDesc d = desc("x", FmPropertyDesc::Int32, ui, 1, "X");
        // Kind 4 needs a number made of four characters, hence the one for "TEXT". The others use
        // 3725, which goes through "3725", "1:2:5" and "e8d".
        const QVariant value = ui == 4 ? 0x54455854 : 3725;
        QString text;
        ASSERT_TRUE(fm_value_text(d, value, &text));
        FmEditValue v;
        ASSERT_TRUE(fm_value_from_edit(d, text, &v));
        EXPECT_EQ(v.stored, value);
    }
}

TEST(FmValues, PopUpsAndCells) {
    const FmPropertyDesc d =
        desc("color", FmPropertyDesc::Int32, 7, 1, "Colour", {"No change", "Gray", "Green"});
    EXPECT_EQ(fm_cell_kind(d), FmCellKind::PopUp);
    // The stored value is itself the index of the choice. With three choices 0 to 2 are valid; 3
    // and -1 are outside and give -1, which a combo box takes as no selection.
    EXPECT_EQ(fm_popup_index(d, 2), 2);
    EXPECT_EQ(fm_popup_index(d, 3), -1);
    EXPECT_EQ(fm_popup_index(d, -1), -1);
    // Kind 7 gives a pop-up only for a 32-bit integer. With a 64-bit one the cell is a text field,
    // in line with the edits above, where such a value is typed in.
    EXPECT_EQ(fm_cell_kind(desc("big", FmPropertyDesc::Int64, 7, 1, "Big")), FmCellKind::Text);
    EXPECT_EQ(fm_cell_kind(desc("on", FmPropertyDesc::Bool, 0, 1, "On")), FmCellKind::CheckBox);
    FmNode n;
    n.path = "File Modules/JPEG";
    // The path ends with the property's name, "color", and not with its label, "Colour".
    EXPECT_EQ(fm_property_path(n, d), "File Modules/JPEG/color");
}

}  // namespace
