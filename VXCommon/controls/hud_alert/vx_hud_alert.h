// The application's own alert: a dark panel hanging from the top of the
// window's content over its blurred copy, with a title, icon, message,
// optional description, accessory view and check box, up to four buttons
// and a help button; it answers the index of the button that closed it.
// Its panels come from "HUDAlert.ui".
#pragma once

#include "VXCommon/controls/hud_alert/vx_hud_alert_layout.h"
#include "VXCommon/controls/sheets/vx_sliding_sheet.h"

#include <QImage>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QPushButton;
class QToolButton;
class VXBackgroundView;
class VXHUDAlertInternalView;
class VXHUDAlertTextField;
class Ui_HUDAlert;

class VXHUDAlertController : public VXSlidingSheetController {
    Q_OBJECT
  public:
    explicit VXHUDAlertController(QObject *parent = nullptr);
    ~VXHUDAlertController() override;

    // Title "Warning" (localized) when null, and the warning icon.
    static std::unique_ptr<VXHUDAlertController> alert() { return alertWithTitle(QString()); }
    static std::unique_ptr<VXHUDAlertController> alertWithTitle(const QString &title);

    void setTitle(const QString &title);
    void setMessageText(const QString &message);
    // Sizes the description panel to the text.
    void setDescription(const QString &description);
    void setIcon(const QImage &icon) { icon_ = icon; }
    void setStyle(int style) { style_ = style; }
    int style() const { return style_; }

    QPushButton *nsbutton(int index) const;
    // A null title hides the button. "OK" on button 0 makes it the default
    // button; "Cancel" on another one the cancel button, unless one is set.
    void setTitleForButton(const QString &title, int index);
    void setEnabledForButton(bool enabled, int index);
    // Fills buttons 0, 1, ... in turn; a fifth logs and answers 3.
    int addButtonWithTitle(const QString &title);
    void setDefaultButton(int index);
    void setCancelButton(qint64 index);
    bool isCancelButtonSet() const;
    // No action hides the help button.
    void setHelpButtonAction(std::function<void()> action);
    void setShowsSuppressionButton(bool shows) { showsSuppression_ = shows; }
    QCheckBox *suppressionButton() const;
    static void setViewWidth(QWidget *view, double width);

    QWidget *setupSheet(VXHSlidingSheetWindow *sheet, QWidget *view, QWidget *parent) override;
    void sheetDidClose() override;
    QWidget *initialFocusWidget() override;

    // The panels and fields, for the subclasses and the tests.
    VXBackgroundView *topView() const;
    VXBackgroundView *botView() const;
    VXBackgroundView *txtView() const;
    VXBackgroundView *suppressionView() const;
    VXHUDAlertTextField *titleField() const;
    VXHUDAlertTextField *messageField() const;
    VXHUDAlertTextField *descriptionField() const;
    QToolButton *helpButton() const;
    VXHUDAlertInternalView *internalView() const { return internal_; }
    QWidget *iconView() const { return iconView_; }
    double originalWidth() const { return originalWidth_; }
    const VXHUDAlertLayout &lastLayout() const { return layout_; }

  private:
    void awakeFromNib();
    void buttonAction(int tag);

    std::unique_ptr<Ui_HUDAlert> ui_;
    QPointer<QWidget> form_;  // holds the panels while they are not shown
    std::array<QPushButton *, 4> buttons_{};
    int nextButton_ = 0;
    bool showsSuppression_ = false;
    QImage icon_;
    int style_ = 0;
    QPointer<QWidget> originalView_;
    QSize originalViewSize_;
    double originalWidth_ = 0;
    double topHeight_ = 0;
    QRect titleFrame_, messageFrame_;  // as the form has them
    std::function<void()> help_;
    QPointer<VXHUDAlertInternalView> internal_;
    QPointer<QWidget> iconView_;
    VXHUDAlertLayout layout_;
};

// Runs a modal HUD alert over window: button 0 is titled defaultTitle ("OK"
// when null), 1 and 2 the others (null: hidden). The index of the button
// pressed; -1 (logged) when the alert could not be shown, which a caller
// must never take for consent.
qint64 VXRunHUDAlert(const QString &message, const QString &description,
                     const QString &defaultTitle, const QString &alternateTitle,
                     const QString &otherTitle, bool animate, QWidget *window);
