// A read-only, selectable text view in a frameless scroll area that scrolls
// vertically only, and an image encoded in a file format.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>

class QTextEdit;
class QWidget;

QTextEdit *VXScrollingTextView(const QRect &frame, QWidget *parent = nullptr);
// The image encoded as format ("PNG", "JPEG", ...); empty when it cannot be.
QByteArray VXImageRepresentation(const QImage &image, const char *format);
// Message boxes always take a check box here.
inline bool VXAlertCanShowSuppressionButton() {
    return true;
}
