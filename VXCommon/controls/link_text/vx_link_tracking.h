// Clickable link ranges of a text document: where they lie, and the
// press-drag-release tracking that colours a pressed link orange and tells
// whether the release came back inside it. Geometry is in the document's
// coordinates (y down, as its layout draws).
#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTextDocument>

#include <optional>

QColor VXLinkNormalColor();
QColor VXLinkPressedColor();

// A run of characters carrying one link value.
struct VXLinkRun {
    int start = 0, end = 0;  // characters [start, end)
    QString link;
    QList<QRectF> rects;     // one per line it covers
    bool contains(QPointF p) const;
};

// The rectangles of the characters [start, end) as laid out.
QList<QRectF> VXRangeRects(const QTextDocument *doc, int start, int end);
QList<VXLinkRun> VXLinkRuns(const QTextDocument *doc);
// The link under p, if any.
std::optional<VXLinkRun> VXLinkAt(const QTextDocument *doc, QPointF p);
// Sets the foreground of [start, end), leaving the document's modified flag.
void VXColorRange(QTextDocument *doc, int start, int end, const QColor &color);
// Every link run in the normal link colour.
void VXColorLinks(QTextDocument *doc);

class VXLinkTracker {
  public:
    // Starts tracking when p lies on a link: it turns orange.
    bool press(QTextDocument *doc, QPointF p);
    // Orange while inside the link, the normal colour outside.
    void drag(QPointF p);
    // Ends the tracking in the normal colour; the link when p lies inside.
    std::optional<QString> release(QPointF p);
    bool tracking() const { return run_.has_value(); }
    // Stops without a colour change (the text was replaced).
    void cancel() { run_.reset(); }
    const std::optional<VXLinkRun> &run() const { return run_; }

  private:
    QPointer<QTextDocument> doc_;
    std::optional<VXLinkRun> run_;
};
