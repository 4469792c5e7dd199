// 512-byte pages of a fork as a hex dump.
#pragma once

#include <QByteArray>
#include <QScrollArea>
#include <QTextEdit>

// Keeps the page offset beside the editor that shows the page. setOffset only stores the number;
// the text changes at the next updateText, so the offset has to be set first.
class SKFPHexView : public QTextEdit {
    Q_OBJECT
  public:
    explicit SKFPHexView(QWidget *parent = nullptr);
    void setOffset(qint64 offset) { offset_ = offset; }
    qint64 offset() const { return offset_; }
    void updateText(const QByteArray &data);

  private:
    qint64 offset_ = 0;
};

class SKFPScrollHexView : public QScrollArea {
    Q_OBJECT
  public:
    explicit SKFPScrollHexView(QWidget *parent = nullptr);
    void updateText(const QByteArray &data) { hex_->updateText(data); }
    SKFPHexView *hexView() const { return hex_; }

  private:
    // Owned by the scroll area through setWidget.
    SKFPHexView *hex_;
};
