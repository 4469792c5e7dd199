// Snapshots of a view's part of its window, image copies and crops, the
// window's frame as the window system has it, and small helpers of
// controls: a control's text as UTF-8 and pop-up items chosen by the file
// their title names.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>

class QComboBox;
class QWidget;

// The part of its window's content snapshot that shows view; null without
// a window or snapshot.
QImage SKSnapshotImage(QWidget *view);
// A new image of rect's size (device-independent pixels, y down in image)
// holding the part of image inside rect; null for a null image.
QImage SKImageForRect(const QImage &image, const QRectF &rect);
// image drawn into a new premultiplied 32-bit bitmap (BGRA in memory) of
// its device-independent size; null for a null image.
QImage SKCopyImage(const QImage &image);
// The window's frame (y up from the primary screen's bottom) as the window
// system places it, frame included; the window's own frame while it has no
// native window. Without a screen, the logged failure and the geometry.
QRectF SKTrueFrame(QWidget *window);

// The control's text (a combo box's current text, a text view's plain
// text) as UTF-8.
QByteArray SKCStr(const QWidget *control);
// The first item whose title names the same file as path (both exist and
// are the same device and inode); -1 when none.
int SKIndexOfPath(const QComboBox *popup, const QString &path);
// Selects that item; -1 selects nothing.
void SKSelectItemWithPath(QComboBox *popup, const QString &path);
