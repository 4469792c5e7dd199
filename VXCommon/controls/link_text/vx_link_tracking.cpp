/*
 * Finds links by walking the document's fragments, merging neighbours into runs and measuring
 * their rectangles from the laid-out lines. Runs are not cached: a hit test on a non-empty
 * document rebuilds them all. VXLinkTracker copies one run at the press and uses that copy through
 * drag and release, so positions and layout have to stay the same in between; whoever replaces the
 * text calls cancel first.
 */
#include "VXCommon/controls/link_text/vx_link_tracking.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

QColor VXLinkNormalColor() {
    return QColor::fromRgbF(0.1f, 0.3f, 0.8f, 1.0f);
}

QColor VXLinkPressedColor() {
    return QColor::fromRgbF(1.0f, 0.5f, 0.0f, 1.0f);
}

bool VXLinkRun::contains(QPointF p) const {
    return std::any_of(rects.begin(), rects.end(), [&](const QRectF &r) { return r.contains(p); });
}

QList<QRectF> VXRangeRects(const QTextDocument *doc, int start, int end) {
    QList<QRectF> out;
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    for (QTextBlock block = doc->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        // Line positions are relative to their block, so its top left is added to reach document
        // coordinates.
        const QPointF origin = layout->blockBoundingRect(block).topLeft();
        const QTextLayout *tl = block.layout();
        if (!tl) continue;
        const int base = block.position();
        for (int i = 0; i < tl->lineCount(); ++i) {
            const QTextLine line = tl->lineAt(i);
            const int ls = base + line.textStart(), le = ls + line.textLength();
            // Clips the range to this line: for [5, 20) and a line holding [12, 30), s is 12 and e
            // is 20. A line outside the range gives s >= e and adds no rectangle.
            const int s = std::max(start, ls), e = std::min(end, le);
            if (s >= e) continue;
            // cursorToX counts from the block's start, not the document's. In right-to-left text
            // the end can lie left of the start, hence the min and abs below.
            const double x1 = line.cursorToX(s - base), x2 = line.cursorToX(e - base);
            out.append(QRectF(origin.x() + std::min(x1, x2), origin.y() + line.y(),
                              std::abs(x2 - x1), line.height()));
        }
    }
    return out;
}

// Fragments [3, 7) and [7, 10) with the same link become one run [3, 10). The separator between
// two blocks takes a position of its own, so a link that spans paragraphs gives one run in each.
QList<VXLinkRun> VXLinkRuns(const QTextDocument *doc) {
    QList<VXLinkRun> runs;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat fmt = f.charFormat();
            const QString link = fmt.isAnchor() ? fmt.anchorHref() : QString();
            if (link.isEmpty()) continue;
            const int s = f.position(), e = s + f.length();
            // A run goes on over fragments of other formats with the same link.
            if (!runs.isEmpty() && runs.back().end == s && runs.back().link == link)
                runs.back().end = e;
            else
                runs.append(VXLinkRun{s, e, link, {}});
        }
    }
    // Measured last, once merging has settled where each run ends.
    for (VXLinkRun &r : runs) r.rects = VXRangeRects(doc, r.start, r.end);
    return runs;
}

std::optional<VXLinkRun> VXLinkAt(const QTextDocument *doc, QPointF p) {
    if (doc->isEmpty()) return std::nullopt;
    for (const VXLinkRun &r : VXLinkRuns(doc))
        if (r.contains(p)) return r;
    return std::nullopt;
}

void VXColorRange(QTextDocument *doc, int start, int end, const QColor &color) {
    const bool modified = doc->isModified();
    QTextCursor c(doc);
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    QTextCharFormat f;
    f.setForeground(color);
    // Merging touches the foreground alone, so the anchor survives and the run can still be found.
    // The edit would mark the document modified, hence the saved flag.
    c.mergeCharFormat(f);
    doc->setModified(modified);
}

void VXColorLinks(QTextDocument *doc) {
    for (const VXLinkRun &r : VXLinkRuns(doc)) VXColorRange(doc, r.start, r.end, VXLinkNormalColor());
}

bool VXLinkTracker::press(QTextDocument *doc, QPointF p) {
    // Overwrites any earlier run, so a miss also ends a former tracking.
    run_ = VXLinkAt(doc, p);
    if (!run_) return false;
    doc_ = doc;
    VXColorRange(doc_, run_->start, run_->end, VXLinkPressedColor());
    return true;
}

void VXLinkTracker::drag(QPointF p) {
    if (!run_ || !doc_) return;
    VXColorRange(doc_, run_->start, run_->end,
                 run_->contains(p) ? VXLinkPressedColor() : VXLinkNormalColor());
}

std::optional<QString> VXLinkTracker::release(QPointF p) {
    if (!run_) return std::nullopt;
    // Copied and reset first, so tracking ends even if the document is gone and doc_ has turned
    // null.
    const VXLinkRun run = *run_;
    run_.reset();
    if (!doc_) return std::nullopt;
    VXColorRange(doc_, run.start, run.end, VXLinkNormalColor());
    if (!run.contains(p)) return std::nullopt;
    return run.link;
}
