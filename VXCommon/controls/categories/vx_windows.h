// Window helpers: the best size for a screen (with a once-per-window
// memory), snapshots, alerts shown as window-modal sheets with completion
// functions, and windows that delete themselves when closed.
#pragma once

#include <QImage>
#include <QMessageBox>
#include <QRectF>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <functional>

class QScreen;
class QWidget;

// The best frame (y up) of a window with frame on a screen's visible frame;
// apply false when the window would not grow in both sides (it is then only
// centred).
struct VXBestFrame {
    QRectF frame;
    bool apply = false;
};
VXBestFrame VXBestFrameForScreen(const QRectF &frame, const QRectF &visible);

// The best size on screen (the primary screen when none).
void VXSetFrameUsingBestSize(QWidget *window, QScreen *screen = nullptr);
// Once per autosave name: the key "com.quorbitlabs.defaultSized.<name>" in
// settings remembers that the size was applied; an empty name always applies.
void VXSetDefaultFrameUsingBestSize(QWidget *window, const QString &autosaveName,
                                    QSettings &settings, QScreen *screen = nullptr);
void VXSetDefaultFrameUsingBestSize(QWidget *window, const QString &autosaveName,
                                    QScreen *screen = nullptr);
QString VXDefaultSizedKey(const QString &autosaveName);

// The window with its frame, and its content (the central widget of a main
// window, else the window); null when there is nothing to grab.
QImage VXSnapshotImageForFrame(QWidget *window);
QImage VXSnapshotImageForContentView(QWidget *window);

// A message box with the style's icon, the message, the informative text
// when not null and one button per title in order; its results are 1000,
// 1001, ... in the same order.
QMessageBox *VXAlertWithStyle(QMessageBox::Icon style, const QString &message,
                              const QString &informativeText, const QStringList &buttonTitles);
// Shows the alert window-modal over window and calls done with the result;
// the alert deletes itself afterwards.
void VXBeginSheetForWindow(QMessageBox *alert, QWidget *window, std::function<void(int)> done);
// The window deletes itself when it closes, so the caller may drop it.
QWidget *VXManagedController(QWidget *window);
