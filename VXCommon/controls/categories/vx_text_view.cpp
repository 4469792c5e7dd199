#include "VXCommon/controls/categories/vx_text_view.h"

#include <QBuffer>
#include <QTextEdit>

QTextEdit *VXScrollingTextView(const QRect &frame, QWidget *parent) {
    auto *view = new QTextEdit(parent);
    view->setGeometry(frame);
    view->setFrameShape(QFrame::NoFrame);
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setLineWrapMode(QTextEdit::WidgetWidth);
    view->viewport()->setAutoFillBackground(false);
    view->setAutoFillBackground(false);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return view;
}

QByteArray VXImageRepresentation(const QImage &image, const char *format) {
    QByteArray bytes;
    if (image.isNull()) return bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format)) return QByteArray();
    return bytes;
}
