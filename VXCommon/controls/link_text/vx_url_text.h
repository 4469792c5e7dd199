// Text views whose link ranges are clickable: the pointing hand over a
// link, orange while the mouse is down on it (the normal link colour when
// dragged off), and urlTextDidClickLink when the mouse goes up on it. A
// press beside every link is the ordinary view's.
#pragma once

#include "VXCommon/controls/link_text/vx_link_tracking.h"

#include <QCursor>
#include <QTextEdit>
#include <QWidget>

// A rich text view.
class URLTextView : public QTextEdit {
    Q_OBJECT
  public:
    explicit URLTextView(QWidget *parent = nullptr);
    bool isTrackingLink() const { return tracker_.tracking(); }

  Q_SIGNALS:
    void urlTextDidClickLink(QWidget *view, const QString &link);

  protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;

  private:
    QPointF toDocument(QPointF viewportPoint) const;
    VXLinkTracker tracker_;
};

// A label-like field drawing its own document: plain text or rich text
// whose anchors are the links, wrapped at the field's width.
class URLTextField : public QWidget {
    Q_OBJECT
  public:
    explicit URLTextField(QWidget *parent = nullptr);
    void setText(const QString &text);
    // Rich text; its links take the normal link colour.
    void setHtml(const QString &html);
    QString text() const;
    void setAlignment(Qt::Alignment alignment);
    QTextDocument *document() const { return doc_; }
    bool isTrackingLink() const { return tracker_.tracking(); }
    QSize sizeHint() const override;

  Q_SIGNALS:
    void urlTextDidClickLink(QWidget *view, const QString &link);

  protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void changeEvent(QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

  private:
    QTextDocument *doc_;
    VXLinkTracker tracker_;
};
