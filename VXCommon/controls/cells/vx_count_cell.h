// A count drawn as a pill-shaped badge (black on light grey by default); it
// tells its owner how large the badge is and whether to show it.
#pragma once

#include "VXCommon/controls/cells/vx_cell_state.h"

#include <QFont>
#include <QString>

class VXCountCell {
  public:
    VXCountCell();
    static QString stringForCount(int count);
    // (max(text width + 12, 22), 14) in the bold system font of size 11.
    static QSizeF sizeForCount(int count);
    static QFont badgeFont();

    void setIntValue(int count);
    int intValue() const { return count_; }
    bool shouldDisplay() const { return count_ > 0; }
    void setTextColor(const QColor &c) { text_color_ = c; }
    QColor textColor() const { return text_color_; }
    void setBackgroundColor(const QColor &c) { bg_color_ = c; }
    QColor backgroundColor() const { return bg_color_; }
    void draw(QPainter &painter, const QRectF &frame, bool flipped) const;

  private:
    int count_ = 0;
    QString text_;
    QColor text_color_;
    QColor bg_color_;
};
