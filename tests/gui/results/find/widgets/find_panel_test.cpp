// The Find panel in a real window: its first row, the stored criteria and
// Shift, adding, removing and replacing rows, focus and Tab, and the date
// row's lines, order and day lists.
#include "gui/results/find/widgets/sk_find_controller.h"
#include "gui/results/find/widgets/sk_find_views.h"
#include "gui/core/store/sk_user_defaults.h"
#include "tests/support/window_shots.h"
#include "ui_Find.h"
#include "ui_SKFindDate.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Gives each test its own settings file in a temporary folder, a counter in place of the beep and
// a variable in place of the Shift key. Panels made one after another in a test share that store,
// which is how the restoring of rows can be tested.
struct FindPanel : ::testing::Test {
    QTemporaryDir dir;
    int beeps = 0;
    bool shift = false;
    // Has to be done before a panel is made, since the panel takes its first rows from the store
    // and asks for Shift.
    void SetUp() override {
        SKUserDefaults::Setup setup;
        setup.systemFile = dir.filePath("settings.conf");
        setup.identifier = "sktest.find";
        setup.home = [this] { return dir.path(); };
        SKUserDefaults::installStandardUserDefaults(setup);
        SKFindController::setBeep([this] { beeps++; });
        SKFindController::setShiftTest([this] { return shift; });
        // The date row takes its month names and the order of its fields from the default locale,
        // so the test fixes one.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    }
    // The two hooks belong to the class and hold a pointer to this fixture, so they must be
    // cleared before it goes.
    void TearDown() override {
        SKFindController::setBeep({});
        SKFindController::setShiftTest({});
        QLocale::setDefault(QLocale::c());
    }
    // Waits until the window is active as well as exposed, because hasFocus() is true only in an
    // active window.
    std::unique_ptr<SKFindController> panel() {
        auto p = std::make_unique<SKFindController>();
        p->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(p.get()));
        p->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(p.get()));
        return p;
    }
    static QVariantMap stored() {
        return SKUserDefaults::standardUserDefaults()->objectForKey("SKFindCriteria").toMap();
    }
};

// The first date row, or null if the panel has none. The cast relies on kind 3 being made as an
// SKFindDateView.
SKFindDateView *dateRow(SKFindController *p) {
    auto rows = p->panelsOfKind({3});
    return rows.empty() ? nullptr : static_cast<SKFindDateView *>(rows[0]);
}

// The store is empty here, so nothing can be restored, and there are no results yet that could be
// cleared.
TEST_F(FindPanel, FirstOpeningShowsOneEmptyNameRow) {
    auto p = panel();
    ASSERT_EQ(p->countFindterms(), 1);
    EXPECT_EQ(p->rows()[0]->kind(), 1);
    EXPECT_EQ(p->rows()[0]->tag(), 10001);
    EXPECT_TRUE(p->rows()[0]->findStringField()->text().isEmpty());
    EXPECT_FALSE(p->form()->clearButton->isEnabled());
}

// Follows the criteria through a whole round: typed into rows, stored and posted by a search,
// restored by the next panel, ignored under Shift, and restored again after the stored map was
// damaged.
TEST_F(FindPanel, SearchStoresAndPostsAfterTheCurrentEvent) {
    auto p = panel();
    p->rows()[0]->findStringField()->setText("first");
    SKFindView *second = p->addCriteria(1);
    second->findStringField()->setText("second");
    p->addCriteria(3);
    QSignalSpy posted(p.get(), &SKFindController::findFilesCommand);
    p->doFind(4);
    p->searchButtonAction();
    // The signal must not arrive inside the call; it comes when the event loop runs, which the
    // wait below does.
    EXPECT_EQ(posted.count(), 0);  // queued
    ASSERT_TRUE(posted.wait(2000));
    const QVariantMap models = stored().value("SKFindModels").toMap();
    ASSERT_EQ(models.value(" 1").toList().size(), 2);
    EXPECT_EQ(models.value(" 1").toList()[0].toMap().value("SKMatchString").toString(), "first");
    EXPECT_EQ(models.value(" 1").toList()[1].toMap().value("SKMatchString").toString(), "second");
    // A kind without rows is stored as an empty list and not left out.
    EXPECT_TRUE(models.contains(" 2"));
    EXPECT_TRUE(models.value(" 2").toList().isEmpty());
    EXPECT_EQ(models.value(" 3").toList().size(), 1);
    EXPECT_EQ(stored().value("SearchSet").toInt(), 4);
    // Whoever receives the signal gets the same rows as the store, so it need not read the
    // settings.
    EXPECT_EQ(posted[0][0].toMap().value("SKFindModels"), stored().value("SKFindModels"));
    EXPECT_TRUE(p->form()->clearButton->isEnabled());
    QSignalSpy cleared(p.get(), &SKFindController::clearFindResults);
    p->clearButtonAction();
    EXPECT_EQ(cleared.count(), 1);

    // The next panel restores them, Shift ignores them, and a stored row of
    // an unknown kind is skipped.
    p.reset();
    {
        auto q = panel();
        // The rows come back in the order of their kinds, the two names and then the date.
        ASSERT_EQ(q->countFindterms(), 3);
        EXPECT_EQ(q->rows()[1]->findStringField()->text(), "second");
        EXPECT_EQ(q->rows()[2]->kind(), 3);
        // The restored fields are in the Tab loop.
        EXPECT_EQ(q->nextKeyView(q->rows()[1]->findStringField()), q->rows()[0]->findStringField());
    }
    // Shift affects this opening only. The stored criteria stay as they are, and the steps below
    // still build on them.
    shift = true;
    EXPECT_EQ(panel()->countFindterms(), 1);
    shift = false;
    QVariantMap damaged = stored();
    QVariantMap m = damaged.value("SKFindModels").toMap();
    QVariantList names = m.value(" 1").toList();
    // Put between the two names, so that a restore which stopped at the unknown row would lose the
    // second name and be noticed.
    names.insert(1, QVariantMap{{"SKKind", 7}});
    m[" 1"] = names;
    damaged["SKFindModels"] = m;
    SKUserDefaults::standardUserDefaults()->setObject(damaged, "SKFindCriteria");
    auto r = panel();
    EXPECT_EQ(r->countFindterms(), 3);
}

// Keeps pointers to the rows and compares them with rows(), which shows which row left and where a
// new one was put, beyond the bare count.
TEST_F(FindPanel, RowsAreAddedRemovedAndReplaced) {
    auto p = panel();
    // − on the only row beeps.
    p->minusButtonAction(p->rows()[0]);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(p->countFindterms(), 1);

    const int h1 = p->height();
    SKFindView *second = p->addCriteria(1);
    // The window grows by just the height of the new row, so the rows above keep theirs.
    EXPECT_EQ(p->height(), h1 + second->height());
    // + focuses the new row's field.
    p->plusButtonAction(second);
    ASSERT_EQ(p->countFindterms(), 3);
    SKFindView *third = p->rows()[2];
    EXPECT_TRUE(third->findStringField()->hasFocus());
    // Tab cycles through the text fields.
    QTest::keyClick(third->findStringField(), Qt::Key_Tab);
    EXPECT_TRUE(p->rows()[0]->findStringField()->hasFocus());
    QTest::keyClick(p->rows()[0]->findStringField(), Qt::Key_Tab);
    EXPECT_TRUE(second->findStringField()->hasFocus());

    // The size kind in the first row's pop-up: that row leaves and a size
    // row comes at the bottom.
    SKFindView *first = p->rows()[0];
    // The pop-up index counts from 0 and the kinds from 1, so index 1 asks for kind 2, the size
    // row.
    p->findTypeAction(first, 1);
    ASSERT_EQ(p->countFindterms(), 3);
    // With the first row gone the second moves up, and the order is now second, third, size.
    EXPECT_EQ(p->rows()[0], second);
    EXPECT_EQ(p->rows()[2]->kind(), 2);
    EXPECT_EQ(p->panelsOfKind({1}).size(), 2u);
    // Its own kind changes nothing.
    p->findTypeAction(second, 0);
    EXPECT_EQ(p->rows()[0], second);
    // The size field joins the loop.
    QTest::keyClick(third->findStringField(), Qt::Key_Tab);
    EXPECT_TRUE(p->rows()[2]->findStringField()->hasFocus());
    QTest::keyClick(p->rows()[2]->findStringField(), Qt::Key_Tab);
    EXPECT_TRUE(second->findStringField()->hasFocus());

    // Both heights are read before the row is removed, as its pointer is not to be used
    // afterwards.
    const int h3 = p->height();
    const int rowHeight = second->height();
    p->minusButtonAction(second);
    EXPECT_EQ(p->countFindterms(), 2);
    EXPECT_EQ(p->height(), h3 - rowHeight);
    // A kind outside 1 to 3 gives no row.
    EXPECT_EQ(p->addCriteria(7), nullptr);
    EXPECT_EQ(p->addCriteria(0), nullptr);
    EXPECT_EQ(p->countFindterms(), 2);
}

// Drives the row through its action methods and looks at three things: which controls show on its
// one or two lines, that the panel's height follows, and how the day list and the model keep up
// when month or year change.
TEST_F(FindPanel, TheDateRowsLinesOrderAndDays) {
    auto p = panel();
    p->addCriteria(3);
    SKFindDateView *d = dateRow(p.get());
    ASSERT_TRUE(d);
    Ui_SKFindDate *f = d->form();
    // New: 1 January of this year, on a date, one line.
    EXPECT_EQ(d->height(), 36);
    EXPECT_EQ(f->yearField->text(), QString::number(QDate::currentDate().year()));
    EXPECT_EQ(f->monthPopup->currentIndex(), 0);
    EXPECT_EQ(f->dayPopup->currentIndex(), 0);
    EXPECT_EQ(f->monthPopup->itemText(0), QLocale().monthName(1, QLocale::ShortFormat));
    // en_GB: day, month, year from left to right.
    EXPECT_LT(f->dayPopup->x(), f->monthPopup->x());
    EXPECT_LT(f->monthPopup->x(), f->yearField->x());
    // The stepper belongs to the year field and moves with it when the locale puts the year
    // elsewhere.
    EXPECT_EQ(f->yearStepper->x(), f->yearField->x() + 57);

    const int h = p->height();
    // Index 3 is a range between two dates. It needs a second line for the other date, so the row
    // goes from 36 to 72 and the panel grows by the same 36.
    d->fromToAction(3);
    EXPECT_EQ(d->height(), 72);
    EXPECT_EQ(p->height(), h + 36);
    EXPECT_TRUE(f->andLabel->isVisibleTo(d));
    EXPECT_TRUE(f->year2Field->isVisibleTo(d));
    d->fromToAction(4);
    // Index 4 relative to today needs no date at all: the pop-up with the distance takes the place
    // of the year field and one line is enough.
    d->todayOrDateAction(0);
    EXPECT_EQ(d->height(), 36);
    EXPECT_EQ(p->height(), h);
    EXPECT_FALSE(f->andLabel->isVisibleTo(d));
    EXPECT_FALSE(f->year2Field->isVisibleTo(d));
    EXPECT_TRUE(f->relativePopup->isVisibleTo(d));
    EXPECT_FALSE(f->yearField->isVisibleTo(d));
    // Relative to a date, the row needs a second line for that date, but without the "and" that
    // joins two dates.
    d->todayOrDateAction(1);
    EXPECT_EQ(d->height(), 72);
    EXPECT_TRUE(f->year2Field->isVisibleTo(d));
    EXPECT_FALSE(f->andLabel->isVisibleTo(d));
    // The height stays at 72 from index 4 to 3, yet the label must appear; what is visible cannot
    // depend on a change of height.
    d->fromToAction(3);
    EXPECT_EQ(d->height(), 72);
    EXPECT_TRUE(f->andLabel->isVisibleTo(d));
    d->fromToAction(5);
    EXPECT_EQ(d->height(), 36);
    EXPECT_FALSE(f->yearField->isVisibleTo(d));
    EXPECT_FALSE(f->relativePopup->isVisibleTo(d));
    d->fromToAction(0);

    struct Case {
        int year, days;
    } february[] = {{2000, 29}, {2012, 29}, {1900, 28}, {2013, 28}};
    // 1900 divides by 100 but not by 400 and has no leap day, while 2000 divides by 400 and has
    // one.
    for (const Case &c : february) {
        f->yearField->setText(QString::number(c.year));
        // The handler is called directly after the text is set, so the check does not depend on
        // when the field reports an edit.
        d->yearChanged(false, c.year);
        d->monthPopupAction(1);
        EXPECT_EQ(f->dayPopup->count(), c.days) << c.year;
    }
    // 31 March, then April: 30 April.
    d->monthPopupAction(2);
    f->dayPopup->setCurrentIndex(30);
    // QComboBox emits activated() only for a choice by the user, not for setCurrentIndex, so the
    // test emits it to let the row take over the day.
    emit f->dayPopup->activated(30);
    d->monthPopupAction(3);
    EXPECT_EQ(f->dayPopup->count(), 30);
    // April has no index 30, so the selection moves to the last day there is, index 29. The model
    // must follow, or the search would use a day the pop-up does not show.
    EXPECT_EQ(f->dayPopup->currentIndex(), 29);
    auto *model = static_cast<SKFindDateModel *>(d->model());
    EXPECT_EQ(model->dayIndex(), 29);
    // 29 February 2012, then 2013: 28 February.
    f->yearField->setText("2012");
    d->yearChanged(false, 2012);
    d->monthPopupAction(1);
    f->dayPopup->setCurrentIndex(28);
    emit f->dayPopup->activated(28);
    f->yearField->setText("2013");
    d->yearChanged(false, 2013);
    // A change of year alone must rebuild the day list: index 28 exists in February 2012 but not
    // in 2013, which leaves 27.
    EXPECT_EQ(f->dayPopup->currentIndex(), 27);
    EXPECT_EQ(f->yearStepper->value(), 2013);
    EXPECT_EQ(model->yearValue(), 2013);
}

TEST_F(FindPanel, OneRowOfEachKindScreenshot) {
    auto p = panel();
    p->rows()[0]->findStringField()->setText("IMG_");
    SKFindView *size = p->addCriteria(2);
    size->findStringField()->setText("5");
    // The pop-up has no accessor in the row's interface used here and is found by its object name,
    // so renaming it in the form breaks this line.
    static_cast<QComboBox *>(size->findChild<QComboBox *>("sizeUnitsPopup"))->setCurrentIndex(2);
    p->addCriteria(3);
    dateRow(p.get())->fromToAction(3);
    QTest::qWait(100);
    const QImage shot = sktest::grab_window(p.get(), "find_panel");
    EXPECT_FALSE(shot.isNull());
    // Four lines of 36: one for the name, one for the size and two for the date range.
    EXPECT_GE(p->height(), 36 * 4);
}

}  // namespace
