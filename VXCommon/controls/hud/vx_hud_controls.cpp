/*
 * Paints Qt widgets with the HUD cells: on a paint event a button copies its widget's text, font
 * and state into a cell or passes them to it, then has the cell draw over the whole widget rect.
 * The table works in layers. It fills its viewport with stripes, paints the selected rows over
 * them, then lets QTableView run, which calls the delegate for the text. The delegate and the
 * palette must therefore leave backgrounds unpainted, or they would cover the lower layers.
 */
#include "VXCommon/controls/hud/vx_hud_controls.h"

#include "VXCommon/controls/categories/vx_paths.h"

#include <QMenu>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace {

QColor grey(double g) {
    return QColor::fromRgbF(g, g, g, 1.0);
}

// Leaves the control size at its default; widgets that have a size setter fill it in afterwards.
VXCellState stateOf(const QAbstractButton *b) {
    VXCellState s;
    s.highlighted = b->isDown();
    s.enabled = b->isEnabled();
    return s;
}

}  // namespace

VXHUDButton::VXHUDButton(const QString &title, QWidget *parent) : QPushButton(title, parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

VXCellState VXHUDButton::cellState() const {
    return stateOf(this);
}

QSize VXHUDButton::sizeHint() const {
    // The 24 points are padding around the text; the width is cut to whole points first, so a
    // title 40.6 wide gives 64.
    const QSizeF t = VXProperSize(VXAttributedString{text(), font()});
    return QSize(int(t.width()) + 24, 22);
}

void VXHUDButton::paintEvent(QPaintEvent *) {
    // The cell is refilled from the widget at each paint, so a title, image, control height or
    // default flag set through cell() is overwritten here. The corner radius and bezel choice
    // aren't touched and persist.
    cell_.setTitle(VXAttributedString{text(), font()});
    cell_.setImage(icon().isNull() ? QImage() : icon().pixmap(iconSize()).toImage());
    cell_.setImagePosition(icon().isNull() ? VXNoImage : VXImageLeft);
    cell_.setControlHeight(height());
    // Qt's default button is the one Return presses.
    cell_.setIsDefault(isDefault());
    QPainter p(this);
    cell_.draw(p, QRectF(rect()), cellState());
}

VXHUDRadioButton::VXHUDRadioButton(const QString &title, QWidget *parent)
    : QRadioButton(title, parent) {}

void VXHUDRadioButton::setMixed(bool on) {
    // Changes the look alone: isChecked() keeps its value and shows again once mixed is turned
    // off.
    mixed_ = on;
    update();
}

void VXHUDRadioButton::paintEvent(QPaintEvent *) {
    VXCellState s = stateOf(this);
    s.controlSize = size_;
    // Mixed wins over checked.
    cell_.setButtonState(mixed_        ? VXButtonState::Mixed
                         : isChecked() ? VXButtonState::On
                                       : VXButtonState::Off);
    cell_.setTitle(VXAttributedString{text(), font()});
    QPainter p(this);
    cell_.draw(p, QRectF(rect()), s);
}

VXHUDSwitch::VXHUDSwitch(const QString &title, QWidget *parent) : QCheckBox(title, parent) {}

void VXHUDSwitch::paintEvent(QPaintEvent *) {
    VXCellState s = stateOf(this);
    s.controlSize = size_;
    const VXButtonState st = checkState() == Qt::Checked            ? VXButtonState::On
                             : checkState() == Qt::PartiallyChecked ? VXButtonState::Mixed
                                                                    : VXButtonState::Off;
    QPainter p(this);
    VXHUDSwitchCell::draw(p, QRectF(rect()), s, st, VXAttributedString{text(), font()});
}

VXHUDHelpButton::VXHUDHelpButton(QWidget *parent) : QPushButton("?", parent) {
    setFixedSize(21, 21);
}

void VXHUDHelpButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    VXHUDHelpButtonCell::draw(p, QRectF(rect()), stateOf(this), text());
}

VXHUDPopUpButton::VXHUDPopUpButton(QWidget *parent) : QComboBox(parent) {}

void VXHUDPopUpButton::paintEvent(QPaintEvent *) {
    VXCellState s;
    s.enabled = isEnabled();
    s.highlighted = false;
    s.controlSize = size_;
    QPainter p(this);
    cell_.draw(p, QRectF(rect()), s, height(), currentText(), font());
}

VXHUDActionPopUpButton::VXHUDActionPopUpButton(QWidget *parent) : QToolButton(parent) {
    setPopupMode(QToolButton::InstantPopup);
    // The menu starts empty and is owned by the button through its parent; callers fill it through
    // menu().
    setMenu(new QMenu(this));
}

void VXHUDActionPopUpButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    cell_.draw(p, QRectF(rect()), stateOf(this), height(), QString(), font());
}

VXHUDTextField::VXHUDTextField(const QString &text, QWidget *parent) : QLabel(text, parent) {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, grey(1.0));
    setPalette(pal);
}

QColor VXHUDTextFieldTextColor(bool highlighted, bool tableHighlights) {
    // Dark text needs both conditions: a selected row in a table that paints no selection keeps
    // white text, since its background stays dark.
    return grey(highlighted && tableHighlights ? 0.1 : 1.0);
}

std::vector<int> VXHUDSelectedRows(const QModelIndexList &indexes) {
    std::vector<int> rows;
    for (const QModelIndex &i : indexes) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    // std::unique drops adjacent duplicates only, so the sort must come first: 3, 1, 3, 1 becomes
    // 1, 1, 3, 3 and then 1, 3.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

VXHUDTableView::VXHUDTableView(QWidget *parent) : QTableView(parent) {
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    setAlternatingRowColors(false);
    verticalHeader()->hide();
    viewport()->setAutoFillBackground(false);
    setHorizontalHeader(new VXHUDTableHeaderView(this));
    // A view doesn't take ownership of its delegate; the parent passed here is what deletes it.
    setItemDelegate(new VXHUDTableDelegate(this));
    setFocusPolicy(Qt::StrongFocus);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, backgroundColor());
    // The table paints its own selection; the style's row panel stays clear.
    pal.setColor(QPalette::Highlight, Qt::transparent);
    setPalette(pal);
}

void VXHUDTableView::drawStripes(QPainter &p, const QRectF &bounds, double firstRowY,
                                 double pitch) {
    p.fillRect(bounds, backgroundColor());
    // A pitch of zero or less would keep the loops below from ever ending.
    if (pitch <= 0) return;
    // Stripes follow the rows and go on below the last one.
    double y = firstRowY;
    long i = 0;
    // Steps back to the top edge while i keeps the parity of the row number. With a first row at
    // 45 and pitch 20, y goes 25, 5, -15 and i ends at -3, an alternate stripe. A first row
    // already scrolled above the edge needs no stepping.
    while (y > bounds.y()) {
        y -= pitch;
        i--;
    }
    for (; y <= bounds.y() + bounds.height(); y += pitch, i++) {
        const QRectF stripe(bounds.x(), y, bounds.width(), pitch);
        if (!stripe.intersects(bounds)) continue;
        p.fillRect(stripe, (i % 2 == 0) ? backgroundColor() : altRowColor());
    }
}

void VXHUDTableView::highlightSelection(QPainter &p) {
    // Cleared before the early return, so the list is empty when there is no selection model.
    last_rows_.clear();
    if (!selectionModel()) return;
    const int w = viewport()->width();
    for (int row : VXHUDSelectedRows(selectionModel()->selectedIndexes())) {
        const QRectF r(0, rowViewportPosition(row), w, rowHeight(row));
        // For a row 20 high the flat fill covers 0 to 19 and the gradient 1 to 18. That leaves a
        // darker rim above and below, and one point of stripe between neighbouring selected rows.
        p.fillRect(QRectF(r.x(), r.y(), r.width(), r.height() - 1),
                   QColor::fromRgbF(0.8, 0.8, 0.8));
        VXDrawGradient(p, QRectF(r.x(), r.y() + 1, r.width(), r.height() - 3),
                       QColor::fromRgbF(0.9, 0.9, 0.9), QColor::fromRgbF(0.8, 0.8, 0.8), 90);
        last_rows_.push_back(row);
    }
}

void VXHUDTableView::paintEvent(QPaintEvent *e) {
    {
        // This painter must be destroyed before the base class opens its own on the same viewport,
        // hence the inner block.
        QPainter p(viewport());
        const double pitch = verticalHeader()->defaultSectionSize();
        // Negative once the table is scrolled down, which makes the stripes move with the rows; an
        // empty model starts them at 0.
        const double first =
            model() && model()->rowCount(rootIndex()) > 0 ? rowViewportPosition(0) : 0;
        drawStripes(p, QRectF(viewport()->rect()), first, pitch);
        highlightSelection(p);
    }
    QTableView::paintEvent(e);
}

void VXHUDTableView::changeEvent(QEvent *e) {
    if (e->type() == QEvent::ActivationChange) viewport()->update();
    QTableView::changeEvent(e);
}

VXHUDTableHeaderView::VXHUDTableHeaderView(QWidget *parent) : QHeaderView(Qt::Horizontal, parent) {
    setHighlightSections(false);
    // No bare header area right of the last column.
    setStretchLastSection(true);
}

void VXHUDTableHeaderView::paintSection(QPainter *p, const QRect &rect, int logicalIndex) const {
    // Leaves a point free at the top, bottom and right, which separates neighbouring sections.
    const QRectF r(rect.x(), rect.y() + 1, rect.width() - 1, rect.height() - 2);
    const auto [from, to] = VXHUDLook::innerGradient(false, false);
    VXDrawGradient(*p, r, from, to, 90);
    const QString title =
        model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
    p->save();
    p->setPen(grey(0.9));
    p->drawText(r.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, title);
    p->restore();
}

void VXHUDTableHeaderView::paintEvent(QPaintEvent *e) {
    {
        // Past the last column the header is the corner's gradient.
        QPainter p(viewport());
        QRectF r = QRectF(viewport()->rect()).adjusted(1, 1, -1, -1);
        // Undoes the left inset alone: a viewport 200 wide is filled from 0 to 199.
        r.adjust(-1, 0, 0, 0);
        const auto [from, to] = VXHUDLook::innerGradient(false, false);
        VXDrawGradient(p, r, from, to, 90);
    }
    // Sections are painted over the gradient, so it stays visible where none reaches.
    QHeaderView::paintEvent(e);
}

void VXHUDTableDelegate::paint(QPainter *p, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const {
    QStyleOptionViewItem o = option;
    // Fills the copied option with the index's text and alignment. The base paint is never called,
    // so no selection panel, icon or check box is drawn.
    initStyleOption(&o, index);
    const bool selected = o.state & QStyle::State_Selected;
    const auto *table = qobject_cast<const VXHUDTableView *>(o.widget);
    // Without a HUD table as the widget, a selected cell gets dark text.
    const bool highlights = !table || table->highlightsSelection();
    p->save();
    p->setPen(VXHUDTextFieldTextColor(selected, highlights));
    p->drawText(QRectF(o.rect).adjusted(3, 0, -3, 0), int(o.displayAlignment | Qt::AlignVCenter),
                o.text);
    p->restore();
}
