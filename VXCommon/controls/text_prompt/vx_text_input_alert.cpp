#include "VXCommon/controls/text_prompt/vx_text_input_alert.h"

#include "VXCommon/controls/layout/vx_animation_helper.h"
#include "VXCommon/controls/text_prompt/vx_text_fit.h"
#include "ui_VXTextResponse.h"
#include "VXCommon/foundation/vx_bundle.h"
#include "VXCommon/foundation/vx_cfuncs.h"

#include <QPixmap>

#include <cmath>

VXMessageFieldFit VXFitMessageField(const QRectF &messageFrame, double inputFieldY,
                                    bool hasMessage, double neededHeight, double windowHeight) {
    VXMessageFieldFit fit{messageFrame, windowHeight, false};
    // A message beside the input field has the field's line to itself.
    if (!hasMessage || messageFrame.y() == inputFieldY) return fit;
    const double g = neededHeight - messageFrame.height();
    if (!(g > 0)) return fit;
    fit.messageFrame = QRectF(messageFrame.x(), messageFrame.y() - g, messageFrame.width(),
                              neededHeight);
    fit.windowHeight = windowHeight + g;
    fit.changed = true;
    return fit;
}

VXTextInputAlertController::VXTextInputAlertController(const QString &message,
                                                       const QString &defaultText,
                                                       const QString &defaultButton,
                                                       const QString &alternateButton,
                                                       QValidator *formatter, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::VXTextResponse>()) {
    ui_->setupUi(this);
    const QString icon = VXBundle::mainBundle().iconPath();
    if (!icon.isEmpty()) ui_->appIcon->setPixmap(QPixmap(icon));
    ui_->message->setText(message);

    const VXMessageFieldFit fit = VXFitMessageField(
        VXFrameOf(ui_->message), VXFrameOf(ui_->textInputField).y(), !message.isEmpty(),
        VXHeightToFitTextField(message, ui_->message), height());
    if (fit.changed) {
        // The message keeps its top and grows down; what stands below it
        // keeps its distance from the window's bottom.
        const int g = int(std::ceil(fit.windowHeight - height()));
        const QRect m = ui_->message->geometry();
        ui_->message->setGeometry(m.x(), m.y(), m.width(), m.height() + g);
        for (QWidget *w : {static_cast<QWidget *>(ui_->textInputField),
                           static_cast<QWidget *>(ui_->defaultButton),
                           static_cast<QWidget *>(ui_->alternateButton)})
            w->move(w->x(), w->y() + g);
        resize(width(), height() + g);
    }

    if (formatter) ui_->textInputField->setValidator(formatter);
    ui_->textInputField->setText(defaultText);
    ui_->defaultButton->setText(defaultButton.isNull() ? VXLocalizedString("OK") : defaultButton);
    if (!alternateButton.isNull()) {
        ui_->alternateButton->setText(alternateButton);
    } else {
        // Out of sight and out of use.
        const QRectF d = VXFrameOf(ui_->defaultButton);
        VXSetFrame(ui_->alternateButton, QRectF(d.x(), d.y() * -10, d.width(), d.height()));
        ui_->alternateButton->setEnabled(false);
        ui_->alternateButton->setText(QString());
    }
    connect(ui_->defaultButton, &QPushButton::clicked, this,
            [this] { finishWith(kVXTextInputDefaultResponse); });
    connect(ui_->alternateButton, &QPushButton::clicked, this,
            [this] { finishWith(kVXTextInputAlternateResponse); });
}

VXTextInputAlertController::~VXTextInputAlertController() = default;

void VXTextInputAlertController::finishWith(int response) {
    text_input_ = ui_->textInputField->text();
    done(response);
}

QPushButton *VXTextInputAlertController::defaultButton() const { return ui_->defaultButton; }
QPushButton *VXTextInputAlertController::alternateButton() const { return ui_->alternateButton; }
QLineEdit *VXTextInputAlertController::textInputField() const { return ui_->textInputField; }
QLabel *VXTextInputAlertController::message() const { return ui_->message; }
QLabel *VXTextInputAlertController::appIcon() const { return ui_->appIcon; }

std::optional<QString> VXTextInputAlert::doAlert(const QString &message,
                                                 const QString &defaultText,
                                                 const QString &defaultButton,
                                                 const QString &alternateButton,
                                                 QValidator *formatter, QWidget *parent) {
    VXTextInputAlertController controller(message, defaultText, defaultButton, alternateButton,
                                          formatter, parent);
    controller.setWindowModality(Qt::ApplicationModal);
    const int response = controller.exec();
    controller.hide();
    if (response != kVXTextInputDefaultResponse) return std::nullopt;
    return controller.getTextInput();
}
