/*
 * Decides by key code first, then by the first character of the event's text; a null event is no
 * delete.
 */
#include "VXCommon/controls/outline/vx_delete_key.h"

#include <QKeyEvent>

bool isDeleteKeyDown(const QKeyEvent *event) {
    if (!event) return false;
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) return true;
    const QString text = event->text();
    if (text.isEmpty()) return false;
    const char16_t c = text.at(0).unicode();
    return c == 8 || c == 127 || c == 0xF728;
}
