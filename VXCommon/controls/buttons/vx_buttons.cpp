/*
 * Connects Qt buttons to cells that do the drawing. The widget supplies text, font and pressed or
 * enabled state at paint time, and the cell keeps image and title. The disclosure triangle has no
 * cell object and draws through a static call.
 */
#include "VXCommon/controls/buttons/vx_buttons.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <QPainter>

VXCellButton::VXCellButton(std::unique_ptr<VXButtonCell> cell, QWidget *parent)
    : QAbstractButton(parent), cell_(std::move(cell)) {}

void VXCellButton::setImage(const QImage &image) {
    cell_->setImage(image);
    update();
}

void VXCellButton::setImagePosition(int position) {
    cell_->setImagePosition(position);
    update();
}

VXCellState VXCellButton::cellState() const {
    VXCellState s;
    s.highlighted = isDown();
    s.enabled = isEnabled();
    s.flipped = true;
    return s;
}

// Run at each paint, so changes to the text or font reach the cell without a setter here.
void VXCellButton::syncTitle() {
    cell_->setTitle(VXAttributedString{text(), font()});
}

// A 60 by 16 title with a 16 by 16 image gives 96 by 24.
QSize VXCellButton::sizeHint() const {
    const QSizeF t = VXProperSize(VXAttributedString{text(), font()});
    return QSize(int(t.width()) + 20 + cell_->image().width(),
                 std::max(int(t.height()), cell_->image().height()) + 8);
}

void VXCellButton::paintEvent(QPaintEvent *) {
    syncTitle();
    QPainter p(this);
    cell_->draw(p, QRectF(rect()), cellState());
}

VXLightGradientButton::VXLightGradientButton(QWidget *parent)
    : VXCellButton(std::make_unique<VXLightGradientButtonCell>(), parent) {}

VXSearchFieldButton::VXSearchFieldButton(QWidget *parent)
    : VXCellButton(std::make_unique<VXSearchFieldButtonCell>(), parent) {}

VXSearchFieldButtonCell &VXSearchFieldButton::searchCell() {
    // Holds because the constructor made this type of cell.
    return static_cast<VXSearchFieldButtonCell &>(cell());
}

void VXSearchFieldButton::awakeFromNib() {
    if (!search_field_) {
        VXLog("Warning: search field isn't connected.");
        return;
    }
    // stackUnder works only between siblings.
    if (search_field_->parentWidget() == parentWidget()) stackUnder(search_field_);
    // An overlap 150 wide starts the title at 148.
    searchCell().setTitleOffset(geometry().intersected(search_field_->geometry()).width() - 2);
    update();
}

VXDisclosureTriangle::VXDisclosureTriangle(QWidget *parent) : QAbstractButton(parent) {
    setCheckable(true);
}

void VXDisclosureTriangle::paintEvent(QPaintEvent *) {
    QPainter p(this);
    VXCellState s;
    s.highlighted = isDown();
    s.enabled = isEnabled();
    VXDisclosureTriangleCell::draw(p, QRectF(rect()), isChecked(), s);
}
