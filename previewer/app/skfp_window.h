// The previewer's HUD window: Ctrl+W closes it, Ctrl+Q asks the application
// to quit, other Ctrl keys are taken by the window; a plain space hides it.
#pragma once

#include "VXCommon/controls/hud/vx_hud_window.h"

class SKFPWindowDelegate;

class SKFPWindow : public VXHUDWindow {
    Q_OBJECT
  public:
    explicit SKFPWindow(QWidget *parent = nullptr);
    ~SKFPWindow() override;
    void setDelegate(SKFPWindowDelegate *d) { delegate_ = d; }

  signals:
    void aboutToClose();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

  private:
    bool handleKey(QEvent *event);
    SKFPWindowDelegate *delegate_ = nullptr;
};
