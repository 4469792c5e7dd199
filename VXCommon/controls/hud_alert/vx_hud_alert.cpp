#include "VXCommon/controls/hud_alert/vx_hud_alert.h"

#include "VXCommon/controls/categories/vx_paths.h"
#include "VXCommon/controls/categories/vx_text.h"
#include "VXCommon/controls/hud_alert/vx_hud_alert_views.h"
#include "VXCommon/controls/layout/vx_animation_helper.h"
#include "VXCommon/controls/layout/vx_layout_geometry.h"
#include "VXCommon/controls/panels/vx_background_views.h"
#include "VXCommon/controls/views/vx_image_views.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_geometry.h"

#include "ui_HUDAlert.h"

#include <algorithm>
#include <cmath>

namespace {

const QString kReturn = QStringLiteral("\r");
const QString kEscape = QStringLiteral("\x1b");

double textHeight(const QLabel *field, double width) {
    return VXHeightForWidth(VXAttributedString{field->text(), field->font()}, width);
}

}  // namespace

VXHUDAlertController::VXHUDAlertController(QObject *parent)
    : VXSlidingSheetController(parent), ui_(std::make_unique<Ui_HUDAlert>()), form_(new QWidget) {
    ui_->setupUi(form_);
    awakeFromNib();
    nextButton_ = 0;
    style_ = 0;
}

VXHUDAlertController::~VXHUDAlertController() {
    // An accessory view is its owner's, never deleted with the panel.
    if (originalView_) {
        originalView_->hide();
        originalView_->setParent(nullptr);
    }
    delete internal_;
    delete form_;
}

void VXHUDAlertController::awakeFromNib() {
    buttons_ = {ui_->but1, ui_->but2, ui_->but3, ui_->but4};
    for (int i = 0; i < 4; ++i) {
        QPushButton *b = buttons_[i];
        b->setProperty("tag", i);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, i] { buttonAction(i); });
        b->hide();
    }
    if (std::trunc(originalWidth_) == 0) originalWidth_ = ui_->topView->width();
    topHeight_ = ui_->topView->height();
    titleFrame_ = ui_->titleField->geometry();
    messageFrame_ = ui_->messageField->geometry();
    for (VXBackgroundView *panel : {ui_->topView, ui_->txtView, ui_->suppressionView, ui_->botView})
        VXEnableAutoresizing(panel);
    ui_->helpButton->hide();
    connect(ui_->helpButton, &QToolButton::clicked, this, [this] {
        if (help_) help_();
    });
    ui_->suppressionButton->setText(VXLocalizedString("Do not show this message again"));
    QPalette pal = ui_->suppressionButton->palette();
    pal.setColor(QPalette::WindowText, VXHUDAlertTextField::textColor());
    ui_->suppressionButton->setPalette(pal);
    ui_->helpButton->setText("?");
}

std::unique_ptr<VXHUDAlertController> VXHUDAlertController::alertWithTitle(const QString &title) {
    auto alert = std::make_unique<VXHUDAlertController>();
    alert->setTitle(title.isNull() ? VXLocalizedString("Warning") : title);
    alert->setIcon(VXWarningIcon(64));
    return alert;
}

void VXHUDAlertController::setTitle(const QString &title) {
    ui_->titleField->setText(title.isNull() ? QString("") : title);
}

void VXHUDAlertController::setMessageText(const QString &message) {
    ui_->messageField->setText(message.isNull() ? QString("") : message);
}

void VXHUDAlertController::setDescription(const QString &description) {
    QLabel *field = ui_->descriptionField;
    field->setText(description.isNull() ? QString("") : description);
    const QRectF f = VXFrameOf(field);
    const double m = 2 * f.x();
    const double h = textHeight(field, f.width());
    const QRectF panel = VXFrameOf(ui_->txtView);
    VXSetFrame(ui_->txtView, QRectF(panel.x(), panel.y(), panel.width(), m + h));
    VXSetFrame(field, VXRectCenteredInRect(true, QSizeF(f.width(), h),
                                           QRectF(0, 0, panel.width(), m + h)));
}

QPushButton *VXHUDAlertController::nsbutton(int index) const {
    return index >= 0 && index < 4 ? buttons_[index] : nullptr;
}

void VXHUDAlertController::setTitleForButton(const QString &title, int index) {
    QPushButton *b = nsbutton(index);
    if (!b) return;
    b->setText(title.isNull() ? QString("") : title);
    b->setHidden(title.isNull());
    if (index == 0) {
        if (title == VXLocalizedString("OK")) setDefaultButton(0);
    } else if (title == VXLocalizedString("Cancel") && !isCancelButtonSet()) {
        setCancelButton(index);
    }
}

void VXHUDAlertController::setEnabledForButton(bool enabled, int index) {
    if (QPushButton *b = nsbutton(index)) b->setEnabled(enabled);
}

int VXHUDAlertController::addButtonWithTitle(const QString &title) {
    if (nextButton_ >= 4) {
        VXLog("Warning: cannot add button!");
        return 3;
    }
    const int index = nextButton_++;
    setTitleForButton(title, index);
    return index;
}

void VXHUDAlertController::setDefaultButton(int index) {
    VXSetKeyEquivalent(nsbutton(index), kReturn);
}

void VXHUDAlertController::setCancelButton(qint64 index) {
    if (index < 0 || index > 3) return;
    for (int i = 0; i < 4; ++i)
        if (i != index && VXKeyEquivalent(buttons_[i]) == kEscape)
            VXSetKeyEquivalent(buttons_[i], QString());
    VXSetKeyEquivalent(buttons_[index], kEscape);
}

bool VXHUDAlertController::isCancelButtonSet() const {
    return std::any_of(buttons_.begin(), buttons_.end(),
                       [](QPushButton *b) { return VXKeyEquivalent(b) == kEscape; });
}

void VXHUDAlertController::setHelpButtonAction(std::function<void()> action) {
    help_ = std::move(action);
    ui_->helpButton->setHidden(!help_);
}

QCheckBox *VXHUDAlertController::suppressionButton() const {
    return ui_->suppressionButton;
}

void VXHUDAlertController::setViewWidth(QWidget *view, double width) {
    if (view) view->resize(int(width), view->height());
}

VXBackgroundView *VXHUDAlertController::topView() const {
    return ui_->topView;
}
VXBackgroundView *VXHUDAlertController::botView() const {
    return ui_->botView;
}
VXBackgroundView *VXHUDAlertController::txtView() const {
    return ui_->txtView;
}
VXBackgroundView *VXHUDAlertController::suppressionView() const {
    return ui_->suppressionView;
}
VXHUDAlertTextField *VXHUDAlertController::titleField() const {
    return ui_->titleField;
}
VXHUDAlertTextField *VXHUDAlertController::messageField() const {
    return ui_->messageField;
}
VXHUDAlertTextField *VXHUDAlertController::descriptionField() const {
    return ui_->descriptionField;
}
QToolButton *VXHUDAlertController::helpButton() const {
    return ui_->helpButton;
}

QWidget *VXHUDAlertController::setupSheet(VXHSlidingSheetWindow *sheet, QWidget *view, QWidget *) {
    QWidget *panels[] = {ui_->topView, ui_->txtView, ui_->suppressionView, ui_->botView};
    for (QWidget *p : panels) p->resize(int(originalWidth_), p->height());
    const bool hasDescription = !ui_->descriptionField->text().isEmpty();
    const bool anyButton = std::any_of(buttons_.begin(), buttons_.end(),
                                       [](QPushButton *b) { return !b->isHidden(); });

    // The title's text sets where the message starts; a message longer than
    // the form's line makes the title panel taller rather than being cut.
    const QRectF title0 = VXFlippedRect(QRectF(titleFrame_), topHeight_);
    const QRectF message0 = VXFlippedRect(QRectF(messageFrame_), topHeight_);
    const double titleWidth = std::ceil(
        VXProperSize(VXAttributedString{ui_->titleField->text(), ui_->titleField->font()}).width());
    const double w0 = std::max(originalWidth_, view ? double(view->width()) : 0.0);
    const double messageX = title0.x() + titleWidth + 16;
    const double grow = std::max(
        0.0, textHeight(ui_->messageField, w0 - messageX - title0.x()) - message0.height());
    ui_->topView->resize(int(originalWidth_), int(std::ceil(topHeight_ + grow)));

    VXHUDAlertLayoutInput in;
    in.originalWidth = originalWidth_;
    in.topHeight = ui_->topView->height();
    in.hasDescription = hasDescription;
    in.descriptionHeight = ui_->txtView->height();
    if (view) in.accessory = QSizeF(view->size());
    in.showsSuppression = showsSuppression_;
    in.suppressionHeight = ui_->suppressionView->height();
    in.anyButton = anyButton;
    in.buttonsHeight = ui_->botView->height();
    if (!icon_.isNull()) in.icon = QSizeF(icon_.size());
    QWidget *content = sheet->contentView();
    in.bounds = QRectF(0, 0, content->width(), content->height());
    in.style = style_;
    layout_ = VXLayoutHUDAlert(in);

    delete internal_;
    internal_ = new VXHUDAlertInternalView(content);
    VXSetFrame(internal_, layout_.internal);
    QWidget *container = internal_;
    if (style_ == 1) {
        container = new QWidget(internal_);
        VXSetFrame(container, layout_.container);
        VXEnableAutoresizing(container);
        container->show();
    }
    if (layout_.icon) {
        auto *iv = new VXImageView(container);
        iv->setImage(icon_);
        VXSetAutoresizingMask(iv, VXResizeMaxXMargin | VXResizeMinYMargin);
        VXSetFrame(iv, *layout_.icon);
        iv->show();
        iconView_ = iv;
    }
    auto place = [&](QWidget *w, const std::optional<QRectF> &frame) {
        if (frame) {
            w->setParent(container);
            VXSetFrame(w, *frame);
            w->show();
        } else {
            w->setParent(form_);
            w->hide();
        }
    };
    place(ui_->topView, layout_.top);
    place(ui_->txtView, layout_.description);
    if (view && layout_.accessory) {
        originalView_ = view;
        originalViewSize_ = view->size();
        view->setParent(container);
        VXSetFrame(view, *layout_.accessory);
        view->show();
    }
    place(ui_->suppressionView, layout_.suppression);
    place(ui_->botView, layout_.buttons);
    if (style_ == 1) VXSetFrame(container, layout_.containerFinal);

    // The title as wide as its text, the message to its right, leaving the
    // title's left margin free on the right; the message's top stays level
    // with the form's.
    VXSetFrame(ui_->titleField, QRectF(title0.x(), title0.y() + grow, titleWidth, title0.height()));
    const double mx = title0.x() + titleWidth + 16;
    const double mw = ui_->topView->width() - mx - title0.x();
    const double mh = textHeight(ui_->messageField, mw);
    const double top = message0.y() + message0.height() + grow;
    VXSetFrame(ui_->messageField, QRectF(mx, top - mh, mw, mh));

    QWidget *order[] = {ui_->but1,      ui_->but2, ui_->but3, ui_->but4, ui_->suppressionButton,
                        ui_->helpButton};
    for (int i = 0; i + 1 < 6; ++i) QWidget::setTabOrder(order[i], order[i + 1]);
    internal_->show();
    return internal_;
}

void VXHUDAlertController::sheetDidClose() {
    if (originalView_) {
        originalView_->resize(originalViewSize_);
        originalView_->hide();
        originalView_->setParent(nullptr);
        originalView_ = nullptr;
    }
    // Taken out of the sheet (not when quitting): the panels go back.
    if (internal_ && !internal_->parentWidget()) {
        for (QWidget *p :
             {static_cast<QWidget *>(ui_->topView), static_cast<QWidget *>(ui_->txtView),
              static_cast<QWidget *>(ui_->suppressionView), static_cast<QWidget *>(ui_->botView)}) {
            p->setParent(form_);
            p->hide();
        }
        delete internal_;
    }
    VXSlidingSheetController::sheetDidClose();
}

QWidget *VXHUDAlertController::initialFocusWidget() {
    QPushButton *first = nullptr;
    for (QPushButton *b : buttons_) {
        if (b->isHidden() || !b->isEnabled()) continue;
        if (VXKeyEquivalent(b) == kReturn) return b;
        if (!first) first = b;
    }
    return first;
}

void VXHUDAlertController::buttonAction(int tag) {
    closeWithButton(tag);
}

qint64 VXRunHUDAlert(const QString &message, const QString &description,
                     const QString &defaultTitle, const QString &alternateTitle,
                     const QString &otherTitle, bool animate, QWidget *window) {
    std::unique_ptr<VXHUDAlertController> alert = VXHUDAlertController::alert();
    alert->setMessageText(message);
    alert->setDescription(description);
    alert->setTitleForButton(defaultTitle.isNull() ? VXLocalizedString("OK") : defaultTitle, 0);
    alert->setTitleForButton(alternateTitle, 1);
    alert->setTitleForButton(otherTitle, 2);
    const qint64 result = alert->runModalForWindow(window, animate);
    if (result < 0) VXLog("The alert \"%s\" was not answered.", message.toUtf8().constData());
    return result;
}
