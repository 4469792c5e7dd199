// Small view and window additions: stacking, screenshots, activity, frame
// placement over another window and a fade-out.
#pragma once

#include <QImage>
#include <QRect>

class QWidget;

// Raises child above its siblings when parent is its parent.
void VXBringSubviewToFront(QWidget *parent, QWidget *child);
void VXRemoveAllSubviews(QWidget *parent);
QImage VXTakeScreenshot(QWidget *view);
// The view's window is not the active window.
bool VXIsInactive(const QWidget *view);
// The application is active and the window is the active one.
bool VXIsActive(const QWidget *window);
// The frame with the window manager's decorations.
QRect VXTrueFrame(const QWidget *window);
// A size scaled down to fit other's frame when larger, centred over it with
// the offsets floored.
QRect VXFrameCenteredAbove(const QRect &frame, const QRect &other);
void VXCenterAboveWindow(QWidget *window, const QWidget *other);
// Lowers the window's opacity by 0.2 every 0.05 s and hides it at 0.
void VXFadeOut(QWidget *window);
