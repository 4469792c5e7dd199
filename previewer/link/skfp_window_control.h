// What the previewer's controller and its window ask of each other.
#pragma once

#include "previewer/link/preview_records.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// The window's side, called by the controller for the application's calls.
class SKFPWindowControl {
  public:
    virtual ~SKFPWindowControl() = default;
    virtual void newFileSelection(const skfp::Selection *record, int code) = 0;
    virtual void startPreviewForPath(const QString &path) = 0;
    virtual void clearPreview() = 0;
    virtual void updateLayout(bool expert) = 0;
    virtual void setAlwaysOnTop(bool on) = 0;
    virtual void setOpaque(bool on) = 0;
    virtual void setAutoSwitchToHex(bool on) = 0;
    virtual void setAutoplay(bool on) = 0;
    virtual bool canPreviewFileType(const QString &type) = 0;
    virtual void clearPreviewerFailedPaths() = 0;
    virtual bool isWindowVisible() const = 0;
    // Shown without taking the focus from the application.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    virtual void setHidesOnDeactivate(bool on) = 0;
};

// The controller's side, called by the window.
class SKFPWindowDelegate {
  public:
    virtual ~SKFPWindowDelegate() = default;
    virtual void beginRecovery(int64_t keyref) = 0;
    virtual void beginPreview(int64_t keyref) = 0;
    // Empty when the application gave nothing.
    virtual QByteArray file_data(int64_t keyref, int64_t offset, int32_t length, int32_t fork) = 0;
    virtual void updateMode(int mode) = 0;
    virtual void quit() = 0;
    virtual void hidePreviewWindow() = 0;
};
