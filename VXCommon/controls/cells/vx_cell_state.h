// What a cell paints for: its control's state and the way up of the
// painter (flipped: y down, as a widget paints; else y up).
#pragma once

#include "VXCommon/controls/categories/vx_text.h"

#include <QColor>
#include <QPainter>
#include <QRectF>

#include <optional>

enum class VXControlSize { Regular, Small, Mini };

struct VXCellState {
    bool highlighted = false;
    bool enabled = true;
    bool flipped = true;
    VXControlSize controlSize = VXControlSize::Regular;
};

// Draws text upright in rect whichever way up the painter is.
void VXDrawTextInRect(QPainter &painter, const QRectF &rect, const VXAttributedString &text,
                      Qt::Alignment alignment, const std::optional<QColor> &color, bool flipped);
