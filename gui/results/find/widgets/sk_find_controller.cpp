/*
 * Keeps a column of criteria rows and turns it into the dictionary a search runs on. rows_ holds
 * the rows in screen order, panels_ groups the same pointers by kind, and next_ maps each linked
 * text field to the one Tab goes to. Adding or removing a row has to update rows_, panels_ and the
 * layout together, then rebuild next_. Buttons and popups in a row call back into the action
 * methods here, which may remove the very row that called.
 */
#include "gui/results/find/widgets/sk_find_controller.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/results/find/widgets/sk_find_views.h"
#include "gui/core/store/sk_user_defaults.h"
#include "ui_Find.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QScreen>

#include <algorithm>

namespace {
// An empty function means the default behaviour. As a function-local static it is built on first
// use, so a setter may run before any panel exists.
std::function<bool()> &shiftTest() {
    static std::function<bool()> f;
    return f;
}
std::function<void()> &beepHook() {
    static std::function<void()> f;
    return f;
}
void beep() {
    if (beepHook())
        beepHook()();
    else
        QApplication::beep();
}
}  // namespace

void SKFindController::setShiftTest(std::function<bool()> test) { shiftTest() = std::move(test); }
void SKFindController::setBeep(std::function<void()> b) { beepHook() = std::move(b); }

// The lambda runs once, on the first call. The panel has no parent and stays alive from then on;
// without a primary screen it keeps its default position.
SKFindController *SKFindController::sharedFind() {
    static SKFindController *shared = [] {
        auto *c = new SKFindController;
        if (QScreen *s = QGuiApplication::primaryScreen()) {
            QRect r = c->frameGeometry();
            r.moveCenter(s->availableGeometry().center());
            c->move(r.topLeft());
        }
        return c;
    }();
    return shared;
}

// The height is set from the bare form before the criteria are restored, because each restored row
// then adds its own height to it.
SKFindController::SKFindController(QWidget *parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui_Find>()) {
    ui_->setupUi(this);
    connect(ui_->searchButtonOutlet, &QPushButton::clicked, this, &SKFindController::searchButtonAction);
    connect(ui_->clearButton, &QPushButton::clicked, this, &SKFindController::clearButtonAction);
    resize(width(), sizeHint().height());
    setupSearchCriteria(SKUserDefaults::standardUserDefaults()->objectForKey("SKFindCriteria"));
}

// Defined here, where ui_Find.h makes Ui_Find complete; unique_ptr cannot delete the
// forward-declared type in the header.
SKFindController::~SKFindController() = default;

void SKFindController::setupSearchCriteria(const QVariant &stored) {
    const bool shift = shiftTest() ? shiftTest()()
                                   : bool(QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier);
    bool usable = false;
    std::vector<std::unique_ptr<SKFindModel>> models = find::restoredModels(stored, shift, &usable);
    panels_.clear();
    // operator[] creates an empty list for each kind.
    for (int kind = find::kName; kind <= find::kDate; kind++) panels_[kind];
    SKFindView *previous = nullptr;
    for (auto &model : models) {
        // Read before the move below, which leaves model null.
        const int kind = model->searchKind();
        SKFindView *view = SKFindView::make(std::move(model), this);
        if (!view) continue;
        // previous is the last row, so both forms of the argument append and the stored order is
        // kept.
        addCriteriaPanel(kind, view, previous && previous->kind() == kind ? previous : nullptr);
        previous = view;
    }
    // addCriteria links the fields itself, but addCriteriaPanel does not, so restored rows are
    // linked once, after the last of them is in.
    if (rows_.empty())
        addCriteria(find::kName);
    else
        linkTextFields({find::kName, find::kSize});
}

// The set is only remembered here; criteriaDictionary reads it when Search is pressed.
void SKFindController::doFind(int32_t set) {
    set_ = set;
    show();
    raise();
    activateWindow();
}

void SKFindController::enableClearButton(bool on) {
    ui_->clearButton->setEnabled(on);
}

QVariantMap SKFindController::searchCriteria() {
    QVariantMap m;
    for (int kind = find::kName; kind <= find::kDate; kind++) m.insert(find::kindKey(kind), QVariantList{});
    return m;
}

// Models come out grouped by kind, not in screen order: rows Date, Name, Size give name, size,
// date. The pointers are borrowed from the views and used only during this call.
QVariantMap SKFindController::criteriaDictionary() const {
    std::vector<const SKFindModel *> models;
    for (SKFindView *v : panelsOfKind({find::kName, find::kSize, find::kDate})) models.push_back(v->model());
    return find::criteriaDictionary(models, set_, ui_->searchSelectionOnly->isChecked());
}

QVariantMap SKFindController::modelsAsDictionary() const {
    return {{"SKFindModels", criteriaDictionary().value("SKFindModels")}};
}

std::vector<SKFindView *> SKFindController::panelsOfKind(const std::vector<int> &kinds) const {
    std::vector<SKFindView *> out;
    for (int kind : kinds) {
        auto it = panels_.find(kind);
        if (it != panels_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
}

SKFindView *SKFindController::addCriteria(int kind) {
    return addCriteriaView(kind, nullptr);
}

// kNoKind is refused silently, another kind without a model is logged, and both give null. A date
// row has no text field, so it needs neither linking nor focus.
SKFindView *SKFindController::addCriteriaView(int kind, SKFindView *after) {
    if (kind == find::kNoKind) return nullptr;
    std::unique_ptr<SKFindModel> model = SKFindModel::make(kind);
    if (!model) {
        VXLog("Invalid view type: %d", kind);
        return nullptr;
    }
    SKFindView *view = SKFindView::make(std::move(model), this);
    addCriteriaPanel(kind, view, after);
    if (kind == find::kName || kind == find::kSize) {
        linkTextFields({find::kName, find::kSize});
        focusField(view);
    }
    return view;
}

void SKFindController::addCriteriaPanel(int kind, SKFindView *view, SKFindView *after) {
    if (!view) return;
    view->setTag(kind + SKFindView::kTagBase);
    auto *layout = static_cast<QBoxLayout *>(ui_->findCriteriaBoxOutlet->layout());
    auto pos = std::find(rows_.begin(), rows_.end(), after);
    // A null or unknown row to follow means the end. With three rows and `after` the first, the
    // index is 1. The same index serves the layout and rows_, so the layout must hold nothing
    // ahead of the rows.
    const int index = after && pos != rows_.end() ? int(pos - rows_.begin()) + 1 : int(rows_.size());
    layout->insertWidget(index, view);
    rows_.insert(rows_.begin() + index, view);
    view->finishViewSetup();
    panels_[kind].push_back(view);
    // Sends the field's key presses through eventFilter, which is where Tab is handled.
    if (QLineEdit *f = view->findStringField()) f->installEventFilter(this);
    // The window grows by the row, downwards.
    resize(width(), height() + view->height());
}

// The old model goes with its view, so nothing typed carries over, and the new row is added at the
// bottom.
SKFindView *SKFindController::replaceView(SKFindView *view, int kind) {
    removeFindItem(view);
    return addCriteria(kind);
}

// Does nothing for a view that is not in rows_. This often runs inside a signal from the row's own
// button or popup, so the view is hidden and deleted later; deleting it at once would destroy the
// sender in mid-signal. Clearing the delegate makes signals that still arrive do nothing.
void SKFindController::removeFindItem(SKFindView *view) {
    auto it = std::find(rows_.begin(), rows_.end(), view);
    if (it == rows_.end()) return;
    rows_.erase(it);
    auto &list = panels_[view->kind()];
    list.erase(std::remove(list.begin(), list.end(), view), list.end());
    ui_->findCriteriaBoxOutlet->layout()->removeWidget(view);
    const int h = view->height();
    view->hide();
    view->deleteLater();
    view->setDelegate(nullptr);
    // next_ holds raw field pointers. The row has already left rows_, so the rebuilt links cannot
    // lead to its field.
    next_.clear();
    linkTextFields({find::kName, find::kSize});
    resize(width(), height() - h);
}

void SKFindController::resizePanel(SKFindView *, int deltaY) {
    resize(width(), height() + deltaY);
}

void SKFindController::linkTextFields(const std::vector<int> &kinds) {
    // In row order, as Tab moves down the panel.
    std::vector<QLineEdit *> fields;
    for (SKFindView *v : rows_)
        if (std::find(kinds.begin(), kinds.end(), v->kind()) != kinds.end())
            if (QLineEdit *f = v->findStringField()) fields.push_back(f);
    next_.clear();
    if (fields.size() < 2) return;
    // The links form a ring: fields a, b, c give a to b, b to c, c to a. A single field gets no
    // link and keeps Qt's own Tab handling.
    for (size_t i = 0; i < fields.size(); i++) next_[fields[i]] = fields[(i + 1) % fields.size()];
}

QLineEdit *SKFindController::nextKeyView(QLineEdit *field) const {
    auto it = next_.find(field);
    return it == next_.end() ? nullptr : it->second;
}

// Takes over only a plain Tab, ignoring the keypad flag; with Shift, Ctrl or Alt the event passes
// on. Returning true stops Qt from moving the focus a second time.
bool SKFindController::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Tab &&
        !(static_cast<QKeyEvent *>(event)->modifiers() & ~Qt::KeypadModifier)) {
        if (QLineEdit *next = nextKeyView(qobject_cast<QLineEdit *>(watched))) {
            next->setFocus(Qt::TabFocusReason);
            next->selectAll();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SKFindController::focusField(SKFindView *row) {
    if (QLineEdit *f = row ? row->findStringField() : nullptr) {
        f->setFocus(Qt::OtherFocusReason);
    }
}

void SKFindController::searchButtonAction() {
    // Copied into the queued call, so edits made before it runs do not change this search. If the
    // panel is destroyed first, Qt drops the call.
    const QVariantMap criteria = criteriaDictionary();
    SKUserDefaults::standardUserDefaults()->setObject(criteria, "SKFindCriteria");
    QMetaObject::invokeMethod(
        this, [this, criteria] { emit findFilesCommand(criteria); }, Qt::QueuedConnection);
    enableClearButton(true);
}

void SKFindController::clearButtonAction() {
    emit clearFindResults();
}

void SKFindController::plusButtonAction(SKFindView *) {
    addCriteria(find::kName);
}

// The last row is refused with a beep. replaceView does not come through here, so a sole row can
// still change its kind.
void SKFindController::minusButtonAction(SKFindView *row) {
    if (rows_.size() <= 1) {
        beep();
        return;
    }
    removeFindItem(row);
}

void SKFindController::findTypeAction(SKFindView *row, int index) {
    // Popup entries count from 0 and kinds from 1. The popup also signals when its current entry
    // is picked again; without the check below that would throw away the row's contents.
    const int kind = index + 1;
    if (kind == row->kind()) return;
    replaceView(row, kind);
}
