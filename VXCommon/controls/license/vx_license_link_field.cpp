/*
 * Turns a label's own text into a link; makeLinkFromText has to run after the text is set, since
 * link_ is a snapshot that the press handler passes on.
 */
#include "VXCommon/controls/license/vx_license_link_field.h"

#include <QMouseEvent>

VXLicenseLinkField::VXLicenseLinkField(QWidget *parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setCursor(Qt::PointingHandCursor);
}

void VXLicenseLinkField::makeLinkFromText() {
    link_ = QUrl(text().trimmed());
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::blue);
    setPalette(pal);
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
}

void VXLicenseLinkField::mousePressEvent(QMouseEvent *e) {
    e->accept();
    // Without a usable link or a handler the press is simply swallowed.
    if (link_.isValid() && !link_.isEmpty() && handler_) handler_(link_);
}
