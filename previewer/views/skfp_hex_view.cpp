/*
 * Shows one page of bytes as a plain-text hex dump in a frameless, see-through, read-only text
 * editor. The caller sets the offset, then passes the bytes; hex_page turns both into text, which
 * replaces what the editor held.
 */
#include "previewer/views/skfp_hex_view.h"

#include "previewer/views/preview_core.h"

#include <QPalette>

SKFPHexView::SKFPHexView(QWidget *parent) : QTextEdit(parent) {
    setReadOnly(true);
    setAcceptRichText(true);
    setFrameShape(QFrame::NoFrame);
    // Without wrapping each dump row stays on one line, which keeps the columns aligned.
    setLineWrapMode(QTextEdit::NoWrap);
    QFont font("DejaVu Sans Mono", 9);
    font.setStyleHint(QFont::Monospace);
    setFont(font);
    QPalette p = palette();
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
}

void SKFPHexView::updateText(const QByteArray &data) {
    const std::string text = skfp::hex_page(reinterpret_cast<const uint8_t *>(data.constData()),
                                            size_t(data.size()), offset_);
    // Latin-1 gives one character per byte, so no byte can be rejected or merged.
    setPlainText(QString::fromLatin1(text.data(), qsizetype(text.size())));
    viewport()->update();
}

SKFPScrollHexView::SKFPScrollHexView(QWidget *parent) : QScrollArea(parent), hex_(new SKFPHexView) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setWidgetResizable(true);
    // setWidget takes ownership of hex_, which was made without a parent.
    setWidget(hex_);
}
