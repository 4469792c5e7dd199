// The previewer's window controller: the selected file's properties above
// one of six pages (preview, data fork, resource fork, a message, a message
// with a button, a message with a spinner), the mode pop-up and the hex
// page stepper of the expert layout.
#pragma once

#include "previewer/link/skfp_window_control.h"
#include "previewer/views/skfp_preview_view.h"

#include <QObject>

#include <memory>

namespace Ui {
class PreviewerWindow;
}
class QComboBox;
class QLabel;
class QStackedWidget;
class SKFPHexView;
class SKFPSegControl;
class SKFPWindow;

class SKFPWindowController : public QObject, public SKFPWindowControl, public SKFPPreviewDelegate {
    Q_OBJECT
  public:
    enum Page { kPreview, kData, kRsrc, kStat, kMsg, kProgress };
    static constexpr int kHexPage = 512;

    explicit SKFPWindowController(QObject *parent = nullptr);
    ~SKFPWindowController() override;
    void setDelegate(SKFPWindowDelegate *d);
    SKFPWindow *window() const { return window_; }

    // SKFPWindowControl
    void newFileSelection(const skfp::Selection *record, int code) override;
    void startPreviewForPath(const QString &path) override;
    void clearPreview() override;
    void updateLayout(bool expert) override;
    void setAlwaysOnTop(bool on) override;
    void setOpaque(bool on) override;
    void setAutoSwitchToHex(bool on) override { autoSwitchToHex_ = on; }
    void setAutoplay(bool on) override { preview_->setAutoplay(on); }
    bool canPreviewFileType(const QString &type) override;
    void clearPreviewerFailedPaths() override { preview_->clearFailedPaths(); }
    bool isWindowVisible() const override;
    void orderFront() override;
    void orderOut() override;
    void setHidesOnDeactivate(bool on) override;

    // SKFPPreviewDelegate
    void previewSucceeded(QWidget *view) override;
    void previewFailed(QWidget *view) override;
    void beginRecovery() override;

    void showStaticMessage(const QString &text, bool enablePopUp = false);
    void showStaticMessageWithButton(const QString &text, bool enablePopUp);
    void showStaticMessageWithProgress(const QString &text);
    void switchToView(int index);
    void showTab(int index);
    // The user chose the pop-up item of index.
    void popUpAction(int index);
    // Segment 0 back, 1 forward.
    void lrHexViewSegmentControl(int segment);
    void hexviewOffsetRefresh(int64_t offset, int fork);

    // For the tests and the window's own checks.
    int currentPage() const;
    int currentMode() const;
    int userSelection() const { return userSelection_; }
    bool expert() const { return expert_; }
    const skfp::Selection &fileProp() const { return fileProp_; }
    SKFPPreView *preview() const { return preview_; }
    Ui::PreviewerWindow &ui() const { return *ui_; }
    SKFPHexView *dataHexView() const;
    SKFPHexView *rsrcHexView() const;
    bool popUpItemEnabled(int tag) const;
    bool segmentEnabled(int segment) const { return segEnabled_[segment == 1 ? 1 : 0]; }
    QString iconToolTip() const;

    // Sizes as the property fields write them ("1.5 MB", "1023 bytes").
    static QString stringWithFormattedSize(int64_t size);

  private:
    void updatePropFields();
    void clearPropFields();
    void hexViewOffsetChanged(int64_t offset, int64_t size);
    void updatePopUpItems();
    void setNavigationVisible();
    void startSpinner(bool on);
    int64_t forkSize(int fork) const;

    std::unique_ptr<Ui::PreviewerWindow> ui_;
    SKFPWindow *window_ = nullptr;
    SKFPPreView *preview_ = nullptr;
    SKFPWindowDelegate *delegate_ = nullptr;
    skfp::Selection fileProp_;
    bool autoSwitchToHex_ = false;
    bool expert_ = false;
    bool popUpShown_ = true;
    int userSelection_ = 0;
    bool segEnabled_[2] = {false, false};
};
