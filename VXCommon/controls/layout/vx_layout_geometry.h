// The layout manager's pure geometry: frames are y up inside the container's
// bounds, and views are named by opaque ids, so the rules can be checked
// without widgets.
#pragma once

#include <QRectF>

#include <vector>

// Autoresizing bits, y up (min y is the bottom edge).
enum VXAutoresizing : unsigned {
    VXResizeMinXMargin = 1,
    VXResizeWidth = 2,
    VXResizeMaxXMargin = 4,
    VXResizeMinYMargin = 8,
    VXResizeHeight = 16,
    VXResizeMaxYMargin = 32,
};

// Direction codes: content moves 1 left, -1 right, 2 up, -2 down, 0 not.
// The rect placed just outside area on the side the direction names; moveIn
// reverses the direction, so a view entering with 1 starts on the right.
QRectF VXMoveRect(const QRectF &rect, bool moveIn, int direction, const QRectF &area);

// One region's view: null id for none.
struct VXLayoutItem {
    const void *id = nullptr;
    QRectF frame;
    bool heightSizable = false;
    bool shown = false;  // already in the container
};

struct VXLayoutMove {
    const void *id = nullptr;
    QRectF end;
    bool insert = false;  // put into the container at start first
    QRectF start;
    const void *below = nullptr;  // insert behind this view (null: the bar's)
    bool setMask = false;
    unsigned mask = 0;
};

struct VXLayoutPlan {
    std::vector<VXLayoutMove> moves;
    std::vector<const void *> removed;  // taken out once the block is applied
    bool bothHeightSizable = false;
};

enum VXRegion { VXWest = 0, VXNorth = 1, VXSouth = 2, VXEast = 3 };

// The frames that take the container from the old views (west, north,
// south, east) to the next ones, sliding in direction.
VXLayoutPlan VXPlanLayout(const QRectF &bounds, const VXLayoutItem old[4],
                          const VXLayoutItem next[4], int direction);
