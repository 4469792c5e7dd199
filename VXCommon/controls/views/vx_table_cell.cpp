/*
 * Lays out and paints one list row: icon, title, subtitle and count badge. The view calls paint,
 * which copies the delegate, puts the row's role values into the copy and calls drawWithFrame on
 * it; that asks layout for the rects and draws each part present. The delegate's own fields serve
 * as defaults for roles without data. sizeHint measures the same fonts as layout, so a row has
 * room for both lines.
 */
#include "VXCommon/controls/views/vx_table_cell.h"

#include "VXCommon/controls/categories/vx_colors.h"
#include "VXCommon/foundation/vx_geometry.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

VXTableCell::VXTableCell(QObject *parent) : QStyledItemDelegate(parent) {
    setup();
}

// paint draws from such a copy, so a new field must be copied here too, or rows would be drawn
// with its default. The badge cell is cloned because a row's count must not reach the delegate's
// own cell.
VXTableCell::VXTableCell(const VXTableCell &o)
    : QStyledItemDelegate(o.parent()),
      image_cell_(o.image_cell_),
      title_(o.title_),
      subtitle_(o.subtitle_),
      title_font_(o.title_font_),
      subtitle_font_(o.subtitle_font_),
      count_cell_(o.count_cell_ ? std::make_unique<VXCountCell>(*o.count_cell_) : nullptr),
      title_color_(o.title_color_),
      title_hi_color_(o.title_hi_color_),
      subtitle_color_(o.subtitle_color_),
      subtitle_hi_color_(o.subtitle_hi_color_),
      mouse_over_(o.mouse_over_),
      image_spacing_(o.image_spacing_),
      disable_image_(o.disable_image_) {}

void VXTableCell::setup() {
    // The label fonts of the regular (13) and small (11) control sizes, in
    // points of a 72-dpi display.
    title_font_.setPixelSize(13);
    subtitle_font_.setPixelSize(11);
    title_ = subtitle_ = QString("");
    title_color_ = Qt::black;
    title_hi_color_ = Qt::white;
    subtitle_color_ = Qt::gray;
    subtitle_hi_color_ = Qt::white;
    image_spacing_ = 4.0;
}

void VXTableCell::setTextColor(const QColor &c) {
    title_color_ = c;
    // QColor compares alpha too, so a half-transparent black stays its own highlight.
    title_hi_color_ = c == QColor(Qt::black) ? QColor(Qt::white) : c;
}

void VXTableCell::setCount(int count) {
    // The cell is made by whichever count setter comes first and then kept, so colours set before
    // the count survive.
    if (!count_cell_) count_cell_ = std::make_unique<VXCountCell>();
    count_cell_->setIntValue(count);
}

void VXTableCell::setCountTextColor(const QColor &c) {
    if (!count_cell_) count_cell_ = std::make_unique<VXCountCell>();
    count_cell_->setTextColor(c);
}

void VXTableCell::setCountBackgroundColor(const QColor &c) {
    if (!count_cell_) count_cell_ = std::make_unique<VXCountCell>();
    count_cell_->setBackgroundColor(c);
}

bool VXTableCell::usesHighlightColors(bool mouseOver, bool highlighted, bool focusedAndActive) {
    return mouseOver || (highlighted && focusedAndActive);
}

// Space is taken in order: badge column off the right, icon off the left, text in the rest.
// Example: a frame 200 wide with a 20 wide badge keeps 24 for it and leaves 176; with spacing 4
// and an icon fitted to 20 x 20, the icon starts at 4 and the text at 28, 148 wide.
VXTableCellLayout VXTableCell::layout(const QRectF &frame, bool flipped) const {
    VXTableCellLayout out;
    QRectF work = frame;
    QSizeF badge;
    if (count_cell_ && count_cell_->shouldDisplay()) {
        badge = VXCountCell::sizeForCount(count_cell_->intValue());
        out.countColumn = float(badge.width() + 4);
        work.setWidth(work.width() - out.countColumn);
    }
    if (!image_cell_.image().isNull()) {
        work.adjust(image_spacing_, 0, 0, 0);
        const QSizeF icon = VXSizeScaledToFit(QSizeF(image_cell_.image().size()),
                                              QSizeF(work.width(), frame.height()));
        out.icon = QRectF(work.topLeft(), icon);
        work.adjust(icon.width() + image_spacing_, 0, 0, 0);
    }
    const double tH = std::ceil(QFontMetricsF(title_font_).height());
    const double sH = subtitle_.isEmpty() ? 0 : std::ceil(QFontMetricsF(subtitle_font_).height());
    // Centres the lines as one block. With heights 16 and 14 in a frame 40 high, the block starts
    // at 5: flipped, the title is at 5 and the subtitle at 21; unflipped, the subtitle is at 5 and
    // the title at 19. Text taller than the frame starts outside it.
    const double y0 = frame.y() + std::floor((frame.height() - (tH + sH)) / 2);
    if (flipped) {
        out.title = QRectF(work.x(), y0, work.width(), tH);
        if (sH) out.subtitle = QRectF(work.x(), y0 + tH, work.width(), sH);
    } else {
        out.title = QRectF(work.x(), y0 + sH, work.width(), tH);
        if (sH) out.subtitle = QRectF(work.x(), y0, work.width(), sH);
    }
    if (out.countColumn > 0)
        out.badge = VXRectCenteredInRect(true, badge,
                                         QRectF(frame.x() + frame.width() - out.countColumn,
                                                frame.y(), out.countColumn, frame.height()));
    return out;
}

namespace {

void drawLine(QPainter &p, const QRectF &r, const QString &text, const QFont &font,
              const QColor &colour, bool flipped) {
    const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, r.width());
    VXDrawTextInRect(p, r, VXAttributedString{shown, font}, Qt::AlignLeft, colour, flipped);
}

}  // namespace

void VXTableCell::drawWithFrame(QPainter &painter, const QRectF &frame, bool flipped,
                                bool highlighted, bool focusedAndActive) {
    const bool hi = usesHighlightColors(mouse_over_, highlighted, focusedAndActive);
    // Cleared only after hi has been worked out; the flag lasts for one draw of this object.
    mouse_over_ = false;
    const VXTableCellLayout l = layout(frame, flipped);
    if (l.icon) {
        // Works on a copy, so the stored image keeps its full resolution for the next draw.
        VXImageCell icon = image_cell_;
        icon.setHighlighted(false);
        // Drawn at its full fitted size, washed out with white when disabled.
        if (disable_image_) {
            QImage layer(l.icon->size().toSize(), QImage::Format_ARGB32_Premultiplied);
            layer.fill(Qt::transparent);
            {
                // The inner scope ends the painter before the layer is handed to the cell.
                QPainter lp(&layer);
                lp.setRenderHint(QPainter::SmoothPixmapTransform);
                lp.drawImage(QRectF(QPointF(0, 0), l.icon->size()), image_cell_.image());
                // SourceAtop puts the white only where the icon has pixels, so its transparent
                // parts stay clear.
                lp.setCompositionMode(QPainter::CompositionMode_SourceAtop);
                lp.fillRect(layer.rect(), VXGrey(1.0, 0.5));
            }
            icon.setImage(layer);
        } else {
            // The aspect ratio can be ignored because the fitted size already carries it.
            icon.setImage(image_cell_.image().scaled(l.icon->size().toSize(), Qt::IgnoreAspectRatio,
                                                     Qt::SmoothTransformation));
        }
        icon.draw(painter, *l.icon, flipped);
    }
    drawLine(painter, l.title, title_, title_font_, hi ? title_hi_color_ : title_color_, flipped);
    if (l.subtitle)
        drawLine(painter, *l.subtitle, subtitle_, subtitle_font_,
                 hi ? subtitle_hi_color_ : subtitle_color_, flipped);
    // layout sets a badge only when count_cell_ exists, so no null check is needed.
    if (l.badge) count_cell_->draw(painter, *l.badge, flipped);
}

void VXTableCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                        const QModelIndex &index) const {
    // The row's values go into a copy, as the list sets them before it draws.
    VXTableCell cell(*this);
    if (index.isValid()) {
        const QVariant title = index.data(Qt::DisplayRole);
        if (title.isValid()) cell.setTitle(title.toString());
        const QVariant icon = index.data(Qt::DecorationRole);
        if (icon.canConvert<QImage>()) cell.setIcon(icon.value<QImage>());
        const QVariant subtitle = index.data(VXSubtitleRole);
        if (subtitle.isValid()) cell.setSubtitle(subtitle.toString());
        const QVariant count = index.data(VXCountRole);
        if (count.isValid()) cell.setCount(count.toInt());
        const QVariant disable = index.data(VXDisableImageRole);
        if (disable.isValid()) cell.setDisableImage(disable.toBool());
    }
    const bool selected = option.state & QStyle::State_Selected;
    const QWidget *view = option.widget;
    // Focus on a child of the view, such as an open editor, counts as focus of the list.
    const bool focused =
        view && (view->hasFocus() || view->isAncestorOf(QApplication::focusWidget()));
    const bool active = (option.state & QStyle::State_Active) &&
                        QApplication::applicationState() == Qt::ApplicationActive;
    if (selected)
        painter->fillRect(option.rect, option.palette.brush(active && focused ? QPalette::Active
                                                                              : QPalette::Inactive,
                                                            QPalette::Highlight));
    cell.drawWithFrame(*painter, QRectF(option.rect), true, selected, active && focused);
}

QSize VXTableCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    const int lines = int(std::ceil(QFontMetricsF(title_font_).height())) +
                      (index.data(VXSubtitleRole).toString().isEmpty()
                           ? 0
                           : int(std::ceil(QFontMetricsF(subtitle_font_).height())));
    // Two lines of 16 and 14 need at least 34; a taller height from the base class is kept.
    s.setHeight(std::max(s.height(), lines + 4));
    return s;
}
