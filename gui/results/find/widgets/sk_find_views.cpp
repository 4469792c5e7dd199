/*
 * Shows each search criterion as a row of controls and writes the user's changes into the model
 * that row owns. The base class handles what the rows share, passing type changes and the plus and
 * minus buttons to the controller. Name and size rows are complete once constructed, while a date
 * row also needs finishViewSetup after it has been placed in the panel. In the date row the
 * from/to choice decides which controls show and whether the row takes one line or two, and
 * arranging_ keeps its year steppers from answering changes made by code.
 */
#include "gui/results/find/widgets/sk_find_views.h"

#include "gui/results/find/widgets/sk_find_controller.h"
#include "ui_SKFindDate.h"
#include "ui_SKFindName.h"
#include "ui_SKFindSize.h"

#include <QLocale>

SKFindView::SKFindView(std::unique_ptr<SKFindModel> model, SKFindController *delegate)
    : model_(std::move(model)), delegate_(delegate) {}

SKFindView::~SKFindView() = default;

// Takes the model over in every case: for an unknown kind it is destroyed and null comes back. The
// new view has no parent until the controller puts it into its layout.
SKFindView *SKFindView::make(std::unique_ptr<SKFindModel> model, SKFindController *delegate) {
    if (!model) return nullptr;
    switch (model->searchKind()) {
        case find::kName: return new SKFindNameView(std::move(model), delegate);
        case find::kSize: return new SKFindSizeView(std::move(model), delegate);
        case find::kDate: return new SKFindDateView(std::move(model), delegate);
        default: return nullptr;
    }
}

// minus and plus must really be buttons, as the casts are unchecked. The handlers test delegate_
// on each signal because removeFindItem clears it while the view still waits for deletion.
void SKFindView::connectCommon(QComboBox *typePopup, QWidget *minus, QWidget *plus) {
    type_popup_ = typePopup;
    type_popup_->setCurrentIndex(kind() - 1);
    connect(type_popup_, &QComboBox::activated, this, [this](int index) {
        if (delegate_) delegate_->findTypeAction(this, index);
    });
    connect(static_cast<QAbstractButton *>(minus), &QAbstractButton::clicked, this, [this] {
        if (delegate_) delegate_->minusButtonAction(this);
    });
    connect(static_cast<QAbstractButton *>(plus), &QAbstractButton::clicked, this, [this] {
        if (delegate_) delegate_->plusButtonAction(this);
    });
    // Rows of all kinds start at 36. The date row depends on this, since its resizePanel acts only
    // on a height of 36 or 72.
    setFixedHeight(SKFindDateView::kOneLine);
}

// The controls are filled before their signals are connected, so loading a row does not write back
// into its model. From then on each change reaches the model at once and nothing has to be
// collected when Search is pressed.
SKFindNameView::SKFindNameView(std::unique_ptr<SKFindModel> model, SKFindController *delegate)
    : SKFindView(std::move(model), delegate), ui_(std::make_unique<Ui_SKFindName>()) {
    ui_->setupUi(this);
    connectCommon(ui_->findTypePopup, ui_->minusButton, ui_->plusButton);
    ui_->findStringField->setText(m()->findName());
    ui_->nameContainsPopup->setCurrentIndex(m()->nameContainsIndex());
    connect(ui_->findStringField, &QLineEdit::textChanged, this,
            [this](const QString &t) { m()->setFindName(t); });
    connect(ui_->nameContainsPopup, &QComboBox::currentIndexChanged, this,
            [this](int i) { m()->setNameContainsIndex(i); });
}

// The destructor is defined here because only this source file sees the complete form type that
// ui_ has to delete.
SKFindNameView::~SKFindNameView() = default;
QLineEdit *SKFindNameView::findStringField() const { return ui_->findStringField; }
QComboBox *SKFindNameView::nameContainsPopup() const { return ui_->nameContainsPopup; }
QWidget *SKFindNameView::minusButton() const { return ui_->minusButton; }
QWidget *SKFindNameView::plusButton() const { return ui_->plusButton; }

SKFindSizeView::SKFindSizeView(std::unique_ptr<SKFindModel> model, SKFindController *delegate)
    : SKFindView(std::move(model), delegate), ui_(std::make_unique<Ui_SKFindSize>()) {
    ui_->setupUi(this);
    connectCommon(ui_->findTypePopup, ui_->minusButton, ui_->plusButton);
    // Zero is shown as an empty field, and an empty field reads back as 0, so the two agree. Text
    // that is not a whole number, such as "12k", also becomes 0, while spaces around a number are
    // ignored.
    if (m()->findSize() != 0) ui_->findSizeField->setText(QString::number(m()->findSize()));
    ui_->sizeMatchesPopup->setCurrentIndex(m()->sizeMatchesIndex());
    ui_->sizeUnitsPopup->setCurrentIndex(m()->sizeUnitsIndex());
    // The integer value of the text as a 32-bit number: text beyond it is 0.
    connect(ui_->findSizeField, &QLineEdit::textChanged, this,
            [this](const QString &t) { m()->setFindSize(t.trimmed().toInt()); });
    connect(ui_->sizeMatchesPopup, &QComboBox::currentIndexChanged, this,
            [this](int i) { m()->setSizeMatchesIndex(i); });
    connect(ui_->sizeUnitsPopup, &QComboBox::currentIndexChanged, this,
            [this](int i) { m()->setSizeUnitsIndex(i); });
}

SKFindSizeView::~SKFindSizeView() = default;
QLineEdit *SKFindSizeView::findStringField() const { return ui_->findSizeField; }
QComboBox *SKFindSizeView::sizeMatchesPopup() const { return ui_->sizeMatchesPopup; }
QComboBox *SKFindSizeView::sizeUnitsPopup() const { return ui_->sizeUnitsPopup; }
QWidget *SKFindSizeView::minusButton() const { return ui_->minusButton; }
QWidget *SKFindSizeView::plusButton() const { return ui_->plusButton; }

SKFindDateView::SKFindDateView(std::unique_ptr<SKFindModel> model, SKFindController *delegate)
    : SKFindView(std::move(model), delegate), ui_(std::make_unique<Ui_SKFindDate>()) {
    ui_->setupUi(this);
    connectCommon(ui_->findTypePopup, ui_->minusButton, ui_->plusButton);
    // The form's own x positions become the left, middle and right slots. They must be read before
    // arrangeDateComponents moves the controls, after which the original places are lost.
    left_x_ = ui_->yearField->x();
    middle_x_ = ui_->monthPopup->x();
    right_x_ = ui_->dayPopup->x();
    const QLocale locale;
    ui_->monthPopup->clear();
    ui_->month2Popup->clear();
    // The popup index is the month minus one, so January is 0; the model keeps that index.
    for (int month = 1; month <= 12; month++) {
        ui_->monthPopup->addItem(locale.monthName(month, QLocale::ShortFormat));
        ui_->month2Popup->addItem(locale.monthName(month, QLocale::ShortFormat));
    }
    // The steppers limit themselves to 0 to 9999. This runs before valueChanged is connected, so
    // it cannot reach the model.
    for (QSpinBox *s : {ui_->yearStepper, ui_->year2Stepper}) {
        s->setRange(0, 9999);
        s->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    }
    // A negative stored year is shown as 0.
    ui_->yearField->setText(QString::number(std::max(0, m()->yearValue())));
    ui_->year2Field->setText(QString::number(std::max(0, m()->year2Value())));
    ui_->fromToPopup->setCurrentIndex(m()->fromToIndex());
    ui_->todayOrDatePopup->setCurrentIndex(m()->todayOrDateIndex());

    // activated reports only choices made by the user. The action methods can therefore call
    // setCurrentIndex on these same popups without being called again.
    connect(ui_->fromToPopup, &QComboBox::activated, this, &SKFindDateView::fromToAction);
    connect(ui_->todayOrDatePopup, &QComboBox::activated, this, &SKFindDateView::todayOrDateAction);
    connect(ui_->monthPopup, &QComboBox::activated, this, &SKFindDateView::monthPopupAction);
    connect(ui_->month2Popup, &QComboBox::activated, this, &SKFindDateView::month2PopupAction);
    // Day indexes count from 0 as well: index 0 is the 1st.
    connect(ui_->dayPopup, &QComboBox::activated, this, [this](int i) { m()->setDayIndex(i); });
    connect(ui_->day2Popup, &QComboBox::activated, this, [this](int i) { m()->setDay2Index(i); });
    connect(ui_->relativePopup, &QComboBox::activated, this, [this](int i) { m()->setRelativeIndex(i); });
    // textEdited fires for typing but not for setText, so the text written by the stepper handlers
    // below does not come back through here.
    connect(ui_->yearField, &QLineEdit::textEdited, this,
            [this](const QString &t) { yearChanged(false, t.toInt()); });
    connect(ui_->year2Field, &QLineEdit::textEdited, this,
            [this](const QString &t) { yearChanged(true, t.toInt()); });
    // valueChanged also fires when code sets the value. Without the guard, clearing a field that
    // held 2024 would set the stepper to 0, and its handler would write "0" into the field just
    // emptied.
    connect(ui_->yearStepper, &QSpinBox::valueChanged, this, [this](int v) {
        if (arranging_) return;
        // The field is written first, because yearChanged may refill the days and fillDays takes
        // the year from the field's text.
        ui_->yearField->setText(QString::asprintf("%d", v));
        yearChanged(false, v);
    });
    connect(ui_->year2Stepper, &QSpinBox::valueChanged, this, [this](int v) {
        if (arranging_) return;
        ui_->year2Field->setText(QString::asprintf("%d", v));
        yearChanged(true, v);
    });
}

SKFindDateView::~SKFindDateView() = default;
QWidget *SKFindDateView::minusButton() const { return ui_->minusButton; }
QWidget *SKFindDateView::plusButton() const { return ui_->plusButton; }

// Copies the rest of the model into the controls. fillDays relies on the year fields, which the
// constructor has already filled. fromToAction comes last, as it sets the row's height and shows
// or hides the controls.
void SKFindDateView::finishViewSetup() {
    arranging_ = true;
    ui_->yearStepper->setValue(m()->yearValue());
    ui_->year2Stepper->setValue(m()->year2Value());
    arranging_ = false;
    ui_->monthPopup->setCurrentIndex(m()->monthIndex());
    fillDays(false);
    ui_->month2Popup->setCurrentIndex(m()->month2Index());
    fillDays(true);
    ui_->relativePopup->setCurrentIndex(m()->relativeIndex());
    fromToAction(m()->fromToIndex());
}

// Rebuilds one day list for the month in the model and the year in the field, then stores the day
// that ends up selected. Callers must therefore update the month or year first.
void SKFindDateView::fillDays(bool second) {
    QComboBox *days = second ? ui_->day2Popup : ui_->dayPopup;
    const int month = second ? m()->month2Index() : m()->monthIndex();
    const int year = (second ? ui_->year2Field : ui_->yearField)->text().toInt();
    const int n = find::daysInMonth(month, year);
    days->clear();
    for (int d = 1; d <= n; d++) days->addItem(QString::asprintf("%d", d));
    const int want = second ? m()->day2Index() : m()->dayIndex();
    // A day the month lacks becomes its last day. With the 31st chosen (index 30) and a month of
    // 30 days, 30 is out of range, so index 29, the 30th, is taken. As it is written back below,
    // returning to a longer month does not bring the 31st back.
    days->setCurrentIndex(want >= 0 && want < n ? want : n - 1);
    if (second)
        m()->setDay2Index(days->currentIndex());
    else
        m()->setDayIndex(days->currentIndex());
}

void SKFindDateView::monthPopupAction(int index) {
    // The model must change first, since fillDays reads the month from it and not from the popup.
    m()->setMonthIndex(index);
    fillDays(false);
}

void SKFindDateView::month2PopupAction(int index) {
    m()->setMonth2Index(index);
    fillDays(true);
}

void SKFindDateView::yearChanged(bool second, int year) {
    if (second)
        m()->setYear2Value(year);
    else
        m()->setYearValue(year);
    QSpinBox *stepper = second ? ui_->year2Stepper : ui_->yearStepper;
    // Keeps the stepper in step with a typed year without its handler rewriting the text being
    // typed.
    arranging_ = true;
    stepper->setValue(year);
    arranging_ = false;
    // Index 1 is February, the only month whose length depends on the year; the other months keep
    // their list.
    if ((second ? m()->month2Index() : m()->monthIndex()) == 1) fillDays(second);
}

// Choice 3 needs two dates, and choice 4 needs a second line only when todayOrDatePopup is at
// index 1. arrangeDateComponents tests the same condition for secondDate, so the two must be
// changed together.
bool SKFindDateView::twoLines() const {
    const int choice = m()->fromToIndex();
    return choice == 3 || (choice == 4 && m()->todayOrDateIndex() == 1);
}

// The model is set first because resizePanel and arrangeDateComponents read the choice from there.
// Choice 4 also applies the second popup, whose setting decides between one line and two.
void SKFindDateView::fromToAction(int index) {
    m()->setFromToIndex(index);
    ui_->fromToPopup->setCurrentIndex(index);
    resizePanel();
    arrangeDateComponents();
    if (index == 4) todayOrDateAction(ui_->todayOrDatePopup->currentIndex());
}

void SKFindDateView::todayOrDateAction(int index) {
    m()->setTodayOrDateIndex(index);
    ui_->todayOrDatePopup->setCurrentIndex(index);
    resizePanel();
    arrangeDateComponents();
}

// Going from one line to two gives a delta of 36, going back gives -36. When the height already
// fits, it returns early, so repeated calls do not grow the window again.
void SKFindDateView::resizePanel() {
    const int want = twoLines() ? kTwoLines : kOneLine;
    const int have = height();
    if (!delegate_ || have <= 0 || (have != kOneLine && have != kTwoLines) || have == want) return;
    const int delta = want - have;
    setFixedHeight(want);
    delegate_->resizePanel(this, delta);
}

void SKFindDateView::arrangeDateComponents() {
    const std::array<char, 3> order = find::dateOrder(QLocale());
    const int xs[3] = {left_x_, middle_x_, right_x_};
    for (int line = 0; line < 2; line++) {
        QWidget *year = line ? ui_->year2Field : ui_->yearField;
        QWidget *stepper = line ? ui_->year2Stepper : ui_->yearStepper;
        QWidget *month = line ? ui_->month2Popup : ui_->monthPopup;
        QWidget *day = line ? ui_->day2Popup : ui_->dayPopup;
        // Only x changes, so each control stays on its own line. For the order d, m, y the day
        // goes to left_x_, the month to middle_x_ and the year to right_x_.
        for (int slot = 0; slot < 3; slot++) {
            QWidget *w = order[size_t(slot)] == 'y' ? year : order[size_t(slot)] == 'm' ? month : day;
            w->move(xs[slot], w->y());
        }
        // The stepper is not a slot of its own; it follows its year field, so it has to move after
        // the loop has placed that field.
        stepper->move(year->x() + 57, year->y());
    }
    // Choices 0 to 2 show the first date alone, and 3 shows both dates with the label between
    // them. Choice 4 replaces the first date with the relative controls and may add the second
    // date. A choice outside 0 to 4 hides them all.
    const int choice = m()->fromToIndex();
    const bool firstDate = choice >= 0 && choice <= 3;
    const bool relative = choice == 4;
    const bool secondDate = choice == 3 || (choice == 4 && m()->todayOrDateIndex() == 1);
    for (QWidget *w : {static_cast<QWidget *>(ui_->yearField), static_cast<QWidget *>(ui_->yearStepper),
                       static_cast<QWidget *>(ui_->monthPopup), static_cast<QWidget *>(ui_->dayPopup)})
        w->setVisible(firstDate);
    for (QWidget *w : {static_cast<QWidget *>(ui_->relativePopup),
                       static_cast<QWidget *>(ui_->todayOrDateLabel),
                       static_cast<QWidget *>(ui_->todayOrDatePopup)})
        w->setVisible(relative);
    for (QWidget *w : {static_cast<QWidget *>(ui_->year2Field), static_cast<QWidget *>(ui_->year2Stepper),
                       static_cast<QWidget *>(ui_->month2Popup), static_cast<QWidget *>(ui_->day2Popup)})
        w->setVisible(secondDate);
    ui_->andLabel->setVisible(choice == 3);
    update();
}
