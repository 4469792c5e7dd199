/*
 * Puts link tracking under two widgets, a scrolling text view and a field that paints its own
 * document. A left press on a link starts the tracking, and until a left or right release ends it,
 * presses, moves and releases are accepted here and kept from the base class. Otherwise they go to
 * the base class, and a move also picks the cursor. The field's widget coordinates serve directly
 * as document coordinates, while the view has to add its scroll offsets.
 */
#include "VXCommon/controls/link_text/vx_url_text.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextOption>

#include <cmath>

namespace {

// Releasing another button, such as the middle one, leaves the link pressed.
bool endsTracking(Qt::MouseButton b) {
    return b == Qt::LeftButton || b == Qt::RightButton;
}

}  // namespace

URLTextView::URLTextView(QWidget *parent) : QTextEdit(parent) {
    // Without this, moves arrive only while a button is down and the hand cursor could not follow
    // the pointer.
    viewport()->setMouseTracking(true);
}

QPointF URLTextView::toDocument(QPointF p) const {
    // Scrolled down by 100, a press at y 20 in the viewport lies at y 120 in the document.
    return p + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void URLTextView::mousePressEvent(QMouseEvent *e) {
    if (tracker_.tracking()) return e->accept();  // the tracking owns the mouse
    if (e->button() == Qt::LeftButton && tracker_.press(document(), toDocument(e->position())))
        return e->accept();
    QTextEdit::mousePressEvent(e);
}

void URLTextView::mouseMoveEvent(QMouseEvent *e) {
    if (tracker_.tracking()) {
        tracker_.drag(toDocument(e->position()));
        return e->accept();
    }
    // Runs before the cursor is chosen, so the choice below has the last word.
    QTextEdit::mouseMoveEvent(e);
    // Links lie inside the viewport's visible part by being hit in it.
    const bool selectable = textInteractionFlags() & Qt::TextSelectableByMouse;
    viewport()->setCursor(VXLinkAt(document(), toDocument(e->position())) ? Qt::PointingHandCursor
                          : selectable                                    ? Qt::IBeamCursor
                                                                          : Qt::ArrowCursor);
}

void URLTextView::mouseReleaseEvent(QMouseEvent *e) {
    if (tracker_.tracking()) {
        if (!endsTracking(e->button())) return e->accept();
        // Tracking is over before the signal goes out and link is a copy, so a slot that replaces
        // the text does not disturb either.
        if (const auto link = tracker_.release(toDocument(e->position())))
            emit urlTextDidClickLink(this, *link);
        return e->accept();
    }
    QTextEdit::mouseReleaseEvent(e);
}

void URLTextView::contextMenuEvent(QContextMenuEvent *e) {
    if (tracker_.tracking()) return e->accept();
    QTextEdit::contextMenuEvent(e);
}

URLTextField::URLTextField(QWidget *parent) : QWidget(parent), doc_(new QTextDocument(this)) {
    doc_->setDocumentMargin(2);
    doc_->setDefaultFont(font());
    doc_->setTextWidth(width());
    setMouseTracking(true);
    connect(doc_, &QTextDocument::contentsChanged, this, qOverload<>(&QWidget::update));
}

void URLTextField::setText(const QString &text) {
    // The tracked run holds positions in the old text; kept, a later drag would colour the wrong
    // characters of the new one.
    tracker_.cancel();
    doc_->setPlainText(text);
    update();
}

void URLTextField::setHtml(const QString &html) {
    tracker_.cancel();
    doc_->setHtml(html);
    // Has to follow setHtml, which brings in new character formats.
    VXColorLinks(doc_);
    update();
}

QString URLTextField::text() const {
    return doc_->toPlainText();
}

void URLTextField::setAlignment(Qt::Alignment alignment) {
    QTextOption o = doc_->defaultTextOption();
    o.setAlignment(alignment);
    doc_->setDefaultTextOption(o);
    update();
}

QSize URLTextField::sizeHint() const {
    // The height depends on the current text width, so the hint changes with the field's width.
    // Fractions round up, 41.2 to 42, so that no edge is cut off.
    const QSizeF s = doc_->size();
    return QSize(int(std::ceil(s.width())), int(std::ceil(s.height())));
}

void URLTextField::paintEvent(QPaintEvent *) {
    QPainter p(this);
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.palette = palette();
    // The layout draws text without a colour of its own in the Text role; giving that role the
    // WindowText colour makes the field look like a label.
    ctx.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
    ctx.clip = QRectF(rect());
    p.setClipRect(rect());
    doc_->documentLayout()->draw(&p, ctx);
}

void URLTextField::resizeEvent(QResizeEvent *) {
    doc_->setTextWidth(width());
}

void URLTextField::changeEvent(QEvent *e) {
    // The document has its own default font, so a change of the widget's font has to be passed on.
    if (e->type() == QEvent::FontChange) doc_->setDefaultFont(font());
    QWidget::changeEvent(e);
}

void URLTextField::mousePressEvent(QMouseEvent *e) {
    if (tracker_.tracking()) return e->accept();
    if (e->button() == Qt::LeftButton && tracker_.press(doc_, e->position())) return e->accept();
    QWidget::mousePressEvent(e);
}

void URLTextField::mouseMoveEvent(QMouseEvent *e) {
    if (tracker_.tracking()) {
        tracker_.drag(e->position());
        return e->accept();
    }
    if (VXLinkAt(doc_, e->position()))
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    QWidget::mouseMoveEvent(e);
}

void URLTextField::mouseReleaseEvent(QMouseEvent *e) {
    if (tracker_.tracking()) {
        if (!endsTracking(e->button())) return e->accept();
        if (const auto link = tracker_.release(e->position())) emit urlTextDidClickLink(this, *link);
        return e->accept();
    }
    QWidget::mouseReleaseEvent(e);
}
