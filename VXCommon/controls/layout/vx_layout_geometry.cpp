/*
 * Computes where views go when the container changes from one set of four regions to another.
 * Departing side columns are sent off first, then the new columns take their full height, and
 * north and south share the middle between them. Old views leaving the middle and new ones
 * entering it travel relative to the old middle, while the end frames come from the new one. The
 * caller carries out the resulting moves in order.
 */
#include "VXCommon/controls/layout/vx_layout_geometry.h"

QRectF VXMoveRect(const QRectF &rect, bool moveIn, int direction, const QRectF &area) {
    // With area x 100 and width 300, a rect 50 wide and direction 1, moving out ends at x 50 and
    // moving in starts at x 400. In y-up frames moveTop sets the lower edge; direction 0 leaves
    // the rect where it is.
    const int d = moveIn ? -direction : direction;
    QRectF r = rect;
    switch (d) {
        case 2:
            r.moveTop(area.y() + area.height());
            break;
        case 1:
            r.moveLeft(area.x() - r.width());
            break;
        case -1:
            r.moveLeft(area.x() + area.width());
            break;
        case -2:
            r.moveTop(area.y() - r.height());
            break;
        default:
            break;
    }
    return r;
}

namespace {

// True when the view stays, even in another region. Callers test for a null id first, since it
// would match an empty region.
bool isNew(const void *id, const VXLayoutItem next[4]) {
    for (int i = 0; i < 4; ++i)
        if (next[i].id == id) return true;
    return false;
}

}  // namespace

VXLayoutPlan VXPlanLayout(const QRectF &b, const VXLayoutItem old[4], const VXLayoutItem next[4],
                          int direction) {
    VXLayoutPlan plan;
    const VXLayoutItem &ow = old[VXWest], &oe = old[VXEast];
    const VXLayoutItem &w = next[VXWest], &n = next[VXNorth], &s = next[VXSouth], &e = next[VXEast];
    auto moveOut = [&](const VXLayoutItem &v, const QRectF &end) {
        VXLayoutMove m;
        m.id = v.id;
        m.end = end;
        plan.moves.push_back(m);
        plan.removed.push_back(v.id);
    };
    // Side columns leave over the container's own edge, whatever the direction.
    if (ow.id && !isNew(ow.id, next)) {
        QRectF end = ow.frame;
        end.moveLeft(-end.width());
        moveOut(ow, end);
    }
    if (oe.id && !isNew(oe.id, next)) {
        QRectF end = oe.frame;
        end.moveLeft(b.width());
        moveOut(oe, end);
    }
    const double owW = ow.id ? ow.frame.width() : 0, oeW = oe.id ? oe.frame.width() : 0;
    const QRectF middleOld(owW, b.y(), b.width() - owW - oeW, b.height());

    // The view that insertions go behind. For north and south it ends up as the new east, else the
    // old east, else the new west, else the old west.
    const void *ref = oe.id ? oe.id : ow.id;
    if (w.id) {
        VXLayoutMove m;
        m.id = w.id;
        m.end = QRectF(0, b.y(), w.frame.width(), b.height());
        // A column already shown slides from its present frame and keeps its mask. A new one
        // starts against the old middle: 120 wide, replacing a west of 200, it starts at x 80.
        if (!w.shown) {
            m.insert = true;
            m.start = m.end;
            m.start.moveLeft(middleOld.x() - w.frame.width());
            m.setMask = true;
            m.mask = VXResizeHeight | VXResizeMaxXMargin;
            m.below = ref;
        }
        plan.moves.push_back(m);
        if (!(oe.id && ref == oe.id)) ref = w.id;
    }
    if (e.id) {
        VXLayoutMove m;
        m.id = e.id;
        m.end = QRectF(b.width() - e.frame.width(), b.y(), e.frame.width(), b.height());
        if (!e.shown) {
            m.insert = true;
            m.start = m.end;
            m.start.moveLeft(middleOld.x() + middleOld.width());
            m.setMask = true;
            m.mask = VXResizeMinXMargin | VXResizeHeight;
            m.below = ref;
        }
        plan.moves.push_back(m);
        ref = e.id;
    }
    const double wW = w.id ? w.frame.width() : 0, eW = e.id ? e.frame.width() : 0;
    const double midX = wW, midW = b.width() - wW - eW;

    for (int region : {VXNorth, VXSouth}) {
        const VXLayoutItem &v = old[region];
        if (v.id && !isNew(v.id, next))
            moveOut(v, VXMoveRect(v.frame, false, direction, middleOld));
    }

    plan.bothHeightSizable = n.id && s.id && n.heightSizable && s.heightSizable;
    auto place = [&](const VXLayoutItem &v, const QRectF &end, unsigned mask) {
        VXLayoutMove m;
        m.id = v.id;
        m.end = end;
        m.setMask = true;
        m.mask = mask;
        if (!v.shown) {
            m.insert = true;
            m.start = VXMoveRect(end, true, direction, middleOld);
            m.below = ref;
        }
        plan.moves.push_back(m);
    };
    // South's flag alone decides who takes the remaining height. At height 600, a sizable south
    // under a north of 100 gets 0 to 500; otherwise a south of 80 keeps its height and north gets
    // 80 to 600. If both are sizable, north keeps its height.
    if (s.id && s.heightSizable) {
        const double nH = n.id ? n.frame.height() : 0;
        if (n.id)
            place(n, QRectF(midX, b.y() + b.height() - nH, midW, nH),
                  VXResizeWidth | VXResizeMinYMargin);
        place(s, QRectF(midX, b.y(), midW, b.height() - nH), VXResizeWidth | VXResizeHeight);
    } else {
        const double sH = s.id ? s.frame.height() : 0;
        if (s.id) place(s, QRectF(midX, b.y(), midW, sH), VXResizeWidth | VXResizeMaxYMargin);
        if (n.id)
            place(n, QRectF(midX, b.y() + sH, midW, b.height() - sH),
                  VXResizeWidth | VXResizeHeight);
    }
    return plan;
}
