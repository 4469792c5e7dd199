// Toolbar items built in one call, and their validation.
#include "VXCommon/controls/toolbar/vx_toolbar_item.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace {

// Builds toolbar items with VXAddToolbarItem and checks what each argument turns into, then how
// validation treats them. One item holds a widget and one an icon, since the two differ in size
// handling and in whether a validator's answer is applied. The hash files the items by identifier,
// while the owner object is their parent and deletes them.
TEST(ToolbarItem, BuiltFromItsPartsAndFiledByIdentifier) {
    QHash<QString, VXToolbarItem *> items;
    QObject owner;
    QWidget field;
    field.resize(120, 22);
    // A timer makes a handy target because isActive() shows whether "start" was called. The
    // interval of 100 seconds keeps it from firing during the test.
    QTimer target;
    target.setInterval(100000);
    QMenu menu("Display");
    // The null string is the palette label, which falls back to the label. "view" names what the
    // following variant sets, and "start" is the target's method, given by name.
    VXToolbarItem *v = VXAddToolbarItem(items, "block", "Block", QString(), "Block number",
                                        &target, "view", QVariant::fromValue<QWidget *>(&field),
                                        "start", &menu, &owner);
    QPixmap px(16, 16);
    px.fill(Qt::red);
    VXToolbarItem *i = VXAddToolbarItem(items, "next", "Next", "Next block", "Show the next block",
                                        nullptr, "icon", QIcon(px), nullptr, nullptr, &owner);
    // Both calls must have filed their item under its own identifier before the lookups below mean
    // anything.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.value("block"), v);
    EXPECT_EQ(items.value("next"), i);
    EXPECT_EQ(v->itemIdentifier(), "block");
    EXPECT_EQ(v->parent(), &owner);

    // A view set as "view" fixes the item's size to the view's.
    EXPECT_EQ(v->view(), &field);
    EXPECT_EQ(v->minSize(), QSize(120, 22));
    EXPECT_EQ(v->maxSize(), QSize(120, 22));
    // The limits are set on the widget itself as well as on the item, so the field can no longer
    // be resized away from 120 x 22.
    EXPECT_EQ(field.minimumSize(), QSize(120, 22));
    EXPECT_EQ(field.maximumSize(), QSize(120, 22));
    // An image leaves the size to the toolbar.
    EXPECT_FALSE(i->icon().isNull());
    EXPECT_EQ(i->view(), nullptr);
    // A default QSize is -1 x -1 and counts as invalid, which here means that no size was set.
    EXPECT_FALSE(i->minSize().isValid());

    EXPECT_EQ(v->paletteLabel(), "Block");  // the label when none is given
    EXPECT_EQ(i->paletteLabel(), "Next block");
    EXPECT_EQ(v->toolTip(), "Block number");
    // The menu form is dereferenced just below, so a missing one has to stop the test.
    ASSERT_TRUE(v->menuFormRepresentation());
    EXPECT_EQ(v->menuFormRepresentation()->text(), "Display");
    EXPECT_EQ(v->menuFormRepresentation()->menu(), &menu);
    EXPECT_EQ(i->menuFormRepresentation(), nullptr);

    // Triggering runs the target's method.
    EXPECT_FALSE(target.isActive());
    v->trigger();
    EXPECT_TRUE(target.isActive());
    i->trigger();  // no target: nothing
}

TEST(ToolbarItem, AViewItemOnlyAsksTheDelegate) {
    QHash<QString, VXToolbarItem *> items;
    QObject owner;
    QWidget field;
    VXToolbarItem *v = VXAddToolbarItem(items, "v", "V", QString(), QString(), nullptr, "view",
                                        QVariant::fromValue<QWidget *>(&field), nullptr, nullptr,
                                        &owner);
    VXToolbarItem *i = VXAddToolbarItem(items, "i", "I", QString(), QString(), nullptr, "icon",
                                        QIcon(), nullptr, nullptr, &owner);
    int asked = 0;
    // Refuses every item and counts the calls, so being asked can be told apart from being
    // disabled.
    const VXToolbarValidator no = [&](VXToolbarItem *) {
        ++asked;
        return false;
    };
    v->validate(no);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(v->isEnabled());  // the answer is not applied
    i->validate(no);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(i->isEnabled());
    // Validation works both ways: a later yes enables an item that an earlier no had disabled.
    i->validate([](VXToolbarItem *) { return true; });
    EXPECT_TRUE(i->isEnabled());
    // A null validator is an empty std::function, and calling one would throw, so validate has to
    // test for it first.
    v->validate(nullptr);  // no delegate: nothing
    EXPECT_TRUE(v->isEnabled());
}

}  // namespace
