// A list cell with an icon, a title, an optional subtitle under it and an
// optional count badge at the right; selected rows of a focused list get
// the highlight colours.
#pragma once

#include "VXCommon/controls/cells/vx_count_cell.h"
#include "VXCommon/controls/cells/vx_image_cell.h"

#include <QStyledItemDelegate>

#include <memory>

// Item roles the delegate reads besides the display and decoration roles.
enum VXTableCellRole { VXSubtitleRole = Qt::UserRole + 40, VXCountRole, VXDisableImageRole };

struct VXTableCellLayout {
    double countColumn = 0;  // width kept for the badge, 0 without one
    std::optional<QRectF> icon;
    QRectF title;
    std::optional<QRectF> subtitle;
    std::optional<QRectF> badge;
};

class VXTableCell : public QStyledItemDelegate {
    Q_OBJECT
  public:
    explicit VXTableCell(QObject *parent = nullptr);
    VXTableCell(const VXTableCell &other);

    void setIcon(const QImage &icon) { image_cell_.setImage(icon); }
    const QImage &icon() const { return image_cell_.image(); }
    void setImage(const QImage &icon) { setIcon(icon); }
    const QImage &image() const { return icon(); }
    void setDisableImage(bool on) { disable_image_ = on; }
    bool disableImage() const { return disable_image_; }
    void setTitle(const QString &t) { title_ = t.isNull() ? QString("") : t; }
    QString title() const { return title_; }
    void setSubtitle(const QString &t) { subtitle_ = t.isNull() ? QString("") : t; }
    QString subtitle() const { return subtitle_; }
    void setTitleColor(const QColor &c) { title_color_ = c; }
    void setTitleHighlightColor(const QColor &c) { title_hi_color_ = c; }
    void setSubtitleColor(const QColor &c) { subtitle_color_ = c; }
    void setSubtitleHighlightColor(const QColor &c) { subtitle_hi_color_ = c; }
    QColor titleColor() const { return title_color_; }
    QColor titleHighlightColor() const { return title_hi_color_; }
    QColor subtitleColor() const { return subtitle_color_; }
    QColor subtitleHighlightColor() const { return subtitle_hi_color_; }
    // The title colour; the highlight becomes white for black, else the same.
    void setTextColor(const QColor &c);
    void setImageSpacing(double s) { image_spacing_ = s; }
    double imageSpacing() const { return image_spacing_; }
    void setCount(int count);
    void setCountTextColor(const QColor &c);
    void setCountBackgroundColor(const QColor &c);
    const VXCountCell *countCell() const { return count_cell_.get(); }
    void setMouseOver(bool on) { mouse_over_ = on; }
    bool mouseOver() const { return mouse_over_; }
    QFont titleFont() const { return title_font_; }
    QFont subtitleFont() const { return subtitle_font_; }

    // Highlight colours: while the mouse is tracked, or for a highlighted
    // row of a focused list in an active window.
    static bool usesHighlightColors(bool mouseOver, bool highlighted, bool focusedAndActive);
    VXTableCellLayout layout(const QRectF &frame, bool flipped) const;
    // Paints the cell; clears the mouse-over flag.
    void drawWithFrame(QPainter &painter, const QRectF &frame, bool flipped, bool highlighted,
                       bool focusedAndActive);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

  private:
    void setup();
    VXImageCell image_cell_;
    QString title_, subtitle_;
    QFont title_font_, subtitle_font_;
    std::unique_ptr<VXCountCell> count_cell_;
    QColor title_color_, title_hi_color_, subtitle_color_, subtitle_hi_color_;
    bool mouse_over_ = false;
    double image_spacing_ = 4.0;
    bool disable_image_ = false;
};
