/*
 * Paints the tasks as a centred row of icons with titles, marks the chosen one with a shaded band
 * and a triangle, and turns mouse clicks into selection changes. A click is matched against the
 * rectangles stored by the last paint, offered to the delegate, then stored and reported back to
 * it. As the tasks are painted and not widgets, the second half describes them to assistive tools
 * as radio buttons, which select through the same setter as a click.
 */
#include "gui/shell/mainwindow/widgets/tasks_selection_view.h"

#include "gui/shell/mainwindow/scan_types.h"
#include "gui/settings/workspace/scan.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

SKTasksSelectionView::SKTasksSelectionView(SKTasksSelectionViewDelegate *delegate,
                                           QWidget *parent)
    : QWidget(parent), delegate_(delegate) {
    // The factory has to be in place before Qt first asks for this view's accessible interface.
    SKInstallTasksAccessibility();
    for (int i = 0; i < SKScanTypes::kTaskCount; i++) {
        const auto type = int32_t(SKScanTypes::scanTypeForTaskIndex(i));
        imgs_.append(scan_type_icon(type));
        titles_.append(scan_type_name(type));
        // Empty until the first paint fills it in, so until then no point hits a task.
        rects_.append(QRect());
    }
    titleFont_.setBold(true);
    titleFont_.setPointSize(14);
    // Measured after the font is set: this height goes into the strip's height, which in turn
    // decides where the description starts.
    textHeight_ = QFontMetrics(titleFont_).height();
    itemBgHeight_ = 2 * kBgMargin + kImageSize + 4 + textHeight_;
    setFocusPolicy(Qt::NoFocus);
}

QRect SKTasksSelectionView::descriptionRect() const {
    const int top = itemBgHeight_ + kTriangleHeight;
    // Starts below the strip and the triangle; a view shorter than that gets a height of 0, not a
    // negative one.
    return QRect(0, top, width(), std::max(0, height() - top));
}

// Gives the task under the point, or -1 for the gaps between tasks and the space around them.
int SKTasksSelectionView::selectionAtPoint(const QPoint &p) const {
    for (int i = 0; i < rects_.size(); i++)
        if (rects_[i].contains(p)) return i;
    return -1;
}

// Works out one rectangle per task for a view of the given width, without touching rects_. Each
// rectangle joins icon and title, so both can be clicked, and is as wide as the wider of the two.
QList<QRect> SKTasksSelectionView::layoutItems(int width) const {
    QFontMetrics fm(titleFont_);
    QList<int> widths;
    int total = 0;
    for (const auto &t : titles_) {
        const int w = std::max(kImageSize, fm.horizontalAdvance(t) + 1);
        widths.append(w);
        total += w;
    }
    total += 1;
    const int n = int(titles_.size());
    // Centres the row. When the view is too narrow the difference is negative and the row spills
    // over on both sides; floor keeps rounding to the left there, so -3 gives -2 where a plain
    // cast would give -1.
    int x = kBgMargin +
            int(std::floor((width - 2 * kBgMargin - (total + (n + 1) * (kItemSpacing - 1))) * 0.5));
    QList<QRect> out;
    for (int i = 0; i < n; i++) {
        const int w = widths[i];
        // Centres the icon over a wider title: a title 17 points wider than the icon moves it 17 /
        // 2 = 8 to the right.
        const int imageX = x + (w > kImageSize ? (w - kImageSize) / 2 : 0);
        QRect image(imageX, kBgMargin, kImageSize, kImageSize);
        QRect title(x, image.bottom() + 1 + kTitleImageSpacing, w, textHeight_);
        out.append(image.united(title));
        x += w + kItemSpacing;
        if (i == 2) x += kItemSpacing + 1;  // the separator before Clone
    }
    return out;
}

void SKTasksSelectionView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const int w = width();
    auto bandShade = [&](const QRect &r, const QColor &c) {
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, Qt::transparent);
        g.setColorAt(1, c);
        p.fillRect(r, g);
    };
    // The band shades from the bottom (its lowest 5 points are left out).
    bandShade(QRect(0, 5, w, itemBgHeight_ - 5), QColor(0, 0, 0, int(0.075 * 255)));
    // Stored for click() and the accessible elements, so what they hit is what was last painted. A
    // new width therefore takes effect with the next paint.
    rects_ = layoutItems(w);
    p.setFont(titleFont_);
    for (int i = 0; i < rects_.size(); i++) {
        const QRect item = rects_[i];
        const bool selected = i == sel_;
        if (selected)
            bandShade(QRect(item.x() - kItemSpacing / 2, 5, item.width() + kItemSpacing,
                            itemBgHeight_ - 5),
                      QColor::fromRgbF(0.6f, 0.6f, 0.6f));
        // The item is never narrower than the icon, so the icon's place can be found again from
        // the joined rectangle; this must agree with layoutItems().
        const int imageX = item.x() + (item.width() - kImageSize) / 2;
        const QRect image(imageX, kBgMargin, kImageSize, kImageSize);
        QImage icon = imgs_[i].scaled(image.size(), Qt::IgnoreAspectRatio,
                                      Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // The chosen task keeps its full colours while the strip is disabled, so it stays
        // recognisable. The others go about halfway to white: an opaque channel of 100 becomes
        // roughly 178.
        if (!isEnabled() && !selected) {
            // Whitens only the icon's own pixels.
            QPainter ip(&icon);
            ip.setCompositionMode(QPainter::CompositionMode_SourceAtop);
            ip.fillRect(icon.rect(), QColor(255, 255, 255, 128));
        }
        p.drawImage(image, icon);
        QColor titleColour = selected     ? QColor::fromRgbF(0.95f, 0.95f, 0.95f)
                             : isEnabled() ? QColor(70, 75, 90)
                                           : QColor::fromRgbF(0.5f, 0.5f, 0.5f);
        p.setPen(titleColour);
        const QRect title(item.x(), image.bottom() + 1 + kTitleImageSpacing, item.width(),
                          textHeight_);
        p.drawText(title, Qt::AlignCenter, titles_[i]);
        if (i == 2) {
            // The line stands in the middle of the wider gap that layoutItems() leaves after this
            // task: one spacing, the line's single point, then another spacing. Change both places
            // together.
            const int sx = item.right() + 1 + kItemSpacing;
            QLinearGradient g(QPoint(sx, item.top()), QPoint(sx, item.bottom()));
            g.setColorAt(0, Qt::transparent);
            g.setColorAt(1, QColor::fromRgbF(0.8f, 0.8f, 0.8f));
            p.fillRect(QRect(sx, item.top(), 1, item.height()), g);
        }
    }
    // Without a selection sel_ is -1 and no triangle is drawn.
    if (sel_ >= 0 && sel_ < rects_.size()) {
        const QRect r = rects_[int(sel_)];
        const double s = kItemSpacing;
        // Centres the triangle under the shaded band, which reaches half a spacing beyond the item
        // on each side.
        const double tx = r.x() - s / 2 + std::floor(r.width() + s - kTriangleWidth) * 0.5;
        const double base = itemBgHeight_;
        QPainterPath tri;
        tri.moveTo(tx, base);
        tri.lineTo(tx + kTriangleWidth / 2.0, base + kTriangleHeight);
        tri.lineTo(tx + kTriangleWidth, base);
        tri.closeSubpath();
        p.fillPath(tri, QColor::fromRgbF(0.6f, 0.6f, 0.6f));
    }
}

// Handles single and double clicks alike. A click beside the tasks leaves the selection alone; a
// plain click on the chosen task goes through again, so the delegate also hears of repeated
// clicks.
void SKTasksSelectionView::click(const QPoint &pos, Qt::KeyboardModifiers mods, unsigned count) {
    if (!isEnabled()) return;
    int64_t index = selectionAtPoint(pos);
    if (index < 0) return;
    // With Control a click toggles and counts as single. If task 2 is chosen, a Control-click on
    // it asks the delegate about index -1 and, if allowed, clears the selection.
    if (mods & Qt::ControlModifier) {
        count = 1;
        if (index == sel_) index = -1;
    }
    if (delegate_ && !delegate_->delegateSelectionShouldChangeTo(index, count)) return;
    setSelectedIndex(index, count);
}

void SKTasksSelectionView::mousePressEvent(QMouseEvent *e) {
    click(e->position().toPoint(), e->modifiers(), 1);
}

// Qt delivers the first press of a double click through mousePressEvent, so the delegate gets a
// count of 1 first and then 2.
void SKTasksSelectionView::mouseDoubleClickEvent(QMouseEvent *e) {
    click(e->position().toPoint(), e->modifiers(), 2);
}

// Sets the selection without asking for permission; click() does that beforehand. The index is
// stored first because the delegate reads selection() back while it is being told. It is told even
// if the index is unchanged.
void SKTasksSelectionView::setSelectedIndex(int64_t index, unsigned clickCount) {
    sel_ = index;
    if (QAccessible::isActive()) {
        QAccessibleEvent ev(this, QAccessible::StateChanged);
        QAccessible::updateAccessibility(&ev);
    }
    if (delegate_) delegate_->delegateSelectionDidChange(clickCount);
    update();
}

namespace {

// One painted task as an accessible radio button. It has no QObject of its own and is known only
// by its view and index; TaskGroup creates and frees it.
class TaskElement : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    TaskElement(SKTasksSelectionView *view, int index) : view_(view), index_(index) {}
    bool isValid() const override { return view_ != nullptr; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return view_->window()->windowHandle(); }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override {
        // Yields the TaskGroup that the factory made for the view.
        return QAccessible::queryAccessibleInterface(view_);
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? view_->titleAt(index_) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override {
        const QRect r = view_->itemRect(index_);
        // A task not laid out yet reports no rectangle, not an empty one at some screen position.
        if (r.isEmpty()) return QRect();
        return QRect(view_->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::RadioButton; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.checkable = true;
        // With a selection of -1 no button is checked.
        s.checked = view_->selection() == index_;
        s.disabled = !view_->isEnabled();
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType t) override {
        // Qt finds the press action only through this cast.
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this)
                                                 : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    // Selects without asking the delegate, as a click would not.
    void doAction(const QString &name) override {
        // The delegate is still told afterwards, with a click count of 1. Pressing the chosen task
        // again leaves it chosen, unlike a Control-click.
        if (name == pressAction()) view_->setSelectedIndex(index_, 1);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

  private:
    SKTasksSelectionView *view_;
    int index_;
};

// The view's accessible interface: it puts the painted tasks in front of the real child widgets in
// a single numbering. With four tasks, index 4 is the first child widget, number 0 to the base
// class.
class TaskGroup : public QAccessibleWidget {
  public:
    explicit TaskGroup(SKTasksSelectionView *view)
        : QAccessibleWidget(view, QAccessible::Grouping) {
        for (int i = 0; i < view->itemCount(); i++) {
            auto *e = new TaskElement(view, i);
            // Registering hands the element to Qt's cache, so only the id is kept and the element
            // is looked up by it.
            ids_.append(QAccessible::registerAccessibleInterface(e));
        }
    }
    ~TaskGroup() override {
        // Removes the elements from the cache and deletes them, as they hold a plain pointer to
        // the view.
        for (auto id : ids_) QAccessible::deleteAccessibleInterface(id);
    }
    // The four radio buttons, then the view's own subviews (the text).
    int childCount() const override {
        return int(ids_.size()) + QAccessibleWidget::childCount();
    }
    QAccessibleInterface *child(int i) const override {
        if (i < 0) return nullptr;
        if (i < ids_.size()) return QAccessible::accessibleInterface(ids_[i]);
        return QAccessibleWidget::child(i - int(ids_.size()));
    }
    int indexOfChild(const QAccessibleInterface *c) const override {
        for (int i = 0; i < ids_.size(); i++)
            if (QAccessible::accessibleInterface(ids_[i]) == c) return i;
        const int w = QAccessibleWidget::indexOfChild(c);
        // Not found has to stay -1; with four tasks, adding the offset would turn it into 3, the
        // last task.
        return w < 0 ? -1 : w + int(ids_.size());
    }
    QAccessibleInterface *childAt(int x, int y) const override {
        // Tasks are tried first, since the base class knows only child widgets. The coordinates
        // are screen positions, as rect() gives them.
        for (int i = 0; i < ids_.size(); i++)
            if (child(i)->rect().contains(x, y)) return child(i);
        return QAccessibleWidget::childAt(x, y);
    }

  private:
    QList<QAccessible::Id> ids_;
};

// Qt passes the class name as the key; null for other classes leaves them to other factories.
QAccessibleInterface *factory(const QString &key, QObject *object) {
    if (key == QLatin1String("SKTasksSelectionView"))
        if (auto *v = qobject_cast<SKTasksSelectionView *>(object)) return new TaskGroup(v);
    return nullptr;
}

}  // namespace

void SKInstallTasksAccessibility() {
    static bool installed = false;
    // Each view's constructor calls this, but only the first call installs the factory.
    if (installed) return;
    installed = true;
    QAccessible::installFactory(factory);
}
