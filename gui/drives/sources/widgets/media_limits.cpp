/*
 * Connects the scan range panel's widgets to a MediaLimitsState and sends an accepted range to the
 * backend. setMedia() loads the record; a finished edit goes through takeField() into the state,
 * and update_fields() then redraws the widgets from it, so the state and not the widgets holds the
 * range. done_action() checks the range, sends it, and only after the backend's 0 updates the
 * medium and tells the delegate. The number base and the end mode live both in a combo box and in
 * the state, so they have to change together.
 */
#include "gui/drives/sources/widgets/media_limits.h"

#include "VXCommon/foundation/vx_byte_value.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/drives/sources/media_params_link.h"
#include "ui_MediaSize.h"

#include <QApplication>
#include <QRegularExpressionValidator>

#include <cstring>

MediaLimitsDelegate::~MediaLimitsDelegate() = default;

namespace {
constexpr MediaLimitsState::Field kFields[] = {
    MediaLimitsState::kStartBlock, MediaLimitsState::kStartByte, MediaLimitsState::kEndBlock,
    MediaLimitsState::kEndByte};
}

MediaLimits::MediaLimits(MediaParamsLink *link, QObject *parent)
    : QObject(parent), ui_(std::make_unique<Ui::MediaSize>()), view_(new QWidget) {
    if (!link) own_link_ = std::make_unique<BackendMediaParamsLink>();
    // A link passed in stays the caller's; own_link_ holds the one made here.
    link_ = link ? link : own_link_.get();
    ui_->setupUi(view_);
    // The panel sits on the list's dark bottom strip.
    view_->setStyleSheet("QLabel, QGroupBox { color: rgb(230, 230, 230); }");
    ui_->message_outlet->setWordWrap(true);
    ui_->message_outlet->setStyleSheet("color: rgb(200, 40, 40);");
    // Index 1 is end mode and must agree with the load({}, true) below; setting it from code does
    // not send activated.
    ui_->end_length_popup_outlet->setCurrentIndex(1);
    // Lets separators and fractions through; parse() decides what they mean.
    dec_formatter_ =
        std::make_unique<QRegularExpressionValidator>(QRegularExpression("[-+]?[0-9 ,.'\u00a0]*"));
    hex_formatter_ = std::make_unique<KVHexFormatter>();
    for (MediaLimitsState::Field f : kFields) {
        QLineEdit *e = field(f);
        // textEdited comes from the user's edits only, so setText() in update_fields() does not
        // mark a field as edited.
        connect(e, &QLineEdit::textEdited, this, [this, f] { edited_[f] = true; });
        connect(e, &QLineEdit::editingFinished, this, [this, f] {
            // editingFinished also comes when focus leaves an untouched field; a byte field left
            // blank by an overflow would then be read as 0.
            if (edited_[f]) takeField(f);
        });
    }
    connect(ui_->end_length_popup_outlet, &QComboBox::activated, this,
            [this] { end_length_action(); });
    connect(ui_->hex_dec_buttons_outlet, &QComboBox::activated, this, [this] { hex_dec_action(); });
    connect(ui_->original_start_button, &QPushButton::clicked, this,
            [this] { original_start_action(); });
    connect(ui_->original_end_button, &QPushButton::clicked, this,
            [this] { original_end_action(); });
    connect(ui_->revert_button, &QPushButton::clicked, this, [this] { revert_action(); });
    connect(ui_->done_button, &QPushButton::clicked, this, [this] { done_action(); });
    connect(ui_->cancel_button, &QPushButton::clicked, this, [this] { cancel_action(); });
    // awakeFromNib: the stored base.
    const int stored = SKUserDefaults::standardUserDefaults()->integerForKey(kDisplayFormatKey);
    ui_->hex_dec_buttons_outlet->setCurrentIndex(stored == 1 ? 1 : 0);
    updateFormatters();
    // Even an empty answer sets the block size to 512, which texts() needs for its divisions.
    state_.load({}, true);
    update_fields();
}

MediaLimits::~MediaLimits() {
    // A parent widget deletes the view itself; without one it is deleted here.
    if (view_ && !view_->parentWidget()) delete view_;
}

void MediaLimits::setTitle(const QString &title, const QColor &color) {
    ui_->titleLabel->setText(title);
    ui_->titleLabel->setStyleSheet(QString("color: %1; font-weight: bold;").arg(color.name()));
}

QLineEdit *MediaLimits::field(MediaLimitsState::Field f) const {
    switch (f) {
        case MediaLimitsState::kStartBlock:
            return ui_->start_block_outlet;
        case MediaLimitsState::kStartByte:
            return ui_->start_byte_outlet;
        case MediaLimitsState::kEndBlock:
            return ui_->end_block_outlet;
        case MediaLimitsState::kEndByte:
            return ui_->end_byte_outlet;
    }
    return nullptr;
}

bool MediaLimits::displayingHex() const {
    return ui_->hex_dec_buttons_outlet->currentIndex() == 0;
}

void MediaLimits::updateFormatters() {
    state_.setHex(displayingHex());
    for (MediaLimitsState::Field f : kFields)
        field(f)->setValidator(displayingHex() ? hex_formatter_.get() : dec_formatter_.get());
}

void MediaLimits::setMedia(const MediaPtr &medium) {
    media_ = medium;
    const QByteArray answer = medium ? link_->getMediaParams(medium->media_id()) : QByteArray();
    // An answer of another size is logged, and load() then leaves the record's range zero.
    if (!answer.isEmpty() && answer.size() != qsizetype(sizeof(MediaParamsInfo)))
        VXLog("get_media_params: answered %lld bytes, not one record", (long long)answer.size());
    shown_mode_ = ui_->end_length_popup_outlet->currentIndex();
    state_.load(answer, shown_mode_ == 1);
    std::fill(std::begin(edited_), std::end(edited_), false);
    showMessage(QString());
    update_fields();
}

QString MediaLimits::message() const {
    return ui_->message_outlet->text();
}

void MediaLimits::showMessage(const QString &text) {
    ui_->message_outlet->setText(text);
}

void MediaLimits::update_fields() {
    const MediaLimitsState::Texts t = state_.texts();
    ui_->media_name_outlet->setText(t.name);
    ui_->end_block_label_outlet->setText(t.endBlockLabel);
    ui_->orig_end_block_label_outlet->setText(t.endBlockLabel);
    ui_->end_byte_label_outlet->setText(t.endByteLabel);
    ui_->orig_end_byte_label_outlet->setText(t.endByteLabel);
    ui_->end_box_outlet->setTitle(t.endBoxTitle);
    ui_->orig_end_label->setText(t.origEndLabel);
    ui_->end_box_outlet->setToolTip(t.endBoxToolTip);
    for (MediaLimitsState::Field f : kFields) {
        field(f)->setText(t.values[f]);
        field(f)->setToolTip(t.toolTips[f]);
        edited_[f] = false;
    }
}

void MediaLimits::takeField(MediaLimitsState::Field f) {
    edited_[f] = false;
    const std::optional<QString> refused = state_.take(f, field(f)->text());
    // All four fields are redrawn since block and byte share one value: with 512-byte blocks a
    // typed start byte of 1000 shows in decimal as block 2, byte 1024. After a refusal this brings
    // the former value back.
    update_fields();
    showMessage(refused.value_or(QString()));
}

void MediaLimits::end_length_action() {
    const int index = ui_->end_length_popup_outlet->currentIndex();
    // activated is sent even when the same entry is picked again, and the range needs converting
    // only on a change.
    if (index != shown_mode_) state_.setEndMode(index == 1);
    shown_mode_ = index;
    update_fields();
}

void MediaLimits::hex_dec_action() {
    // The base must reach the state first, or the redraw would still use the old one.
    updateFormatters();
    update_fields();
    SKUserDefaults::standardUserDefaults()->setInteger(ui_->hex_dec_buttons_outlet->currentIndex(),
                                                       kDisplayFormatKey);
}

void MediaLimits::original_start_action() {
    state_.originalStart();
    update_fields();
}

void MediaLimits::original_end_action() {
    state_.originalEnd();
    update_fields();
}

void MediaLimits::revert_action() {
    state_.revert();
    update_fields();
}

void MediaLimits::done_action() {
    // A value still being typed counts.
    for (MediaLimitsState::Field f : kFields)
        if (edited_[f]) takeField(f);
    update_fields();
    MediaLimitsState::Applied applied;
    // applied is filled only when nothing is refused; a refusal ends here with its reason shown
    // and the backend not called.
    if (const std::optional<QString> refused = state_.check(&applied)) {
        showMessage(*refused);
        return;
    }
    if (record_hook_) record_hook_(applied.record);
    const QByteArray record(reinterpret_cast<const char *>(&applied.record), sizeof applied.record);
    const int32_t rc = link_->setMediaParams(record);
    if (rc != 0) {
        VXLog("set_media_params: answered %d", rc);
        showMessage(VXLocalizedString("The drive/volume refused this range; nothing was changed."));
        return;
    }
    showMessage(QString());
    // media_ does not keep the medium alive, so it may be gone; the backend has taken the range by
    // then, and the delegate is told all the same.
    if (const MediaPtr m = media_.lock()) {
        m->setStart(applied.effectiveStart);
        m->setStop(applied.effectiveEnd);
    }
    if (delegate_) delegate_->mediaLimitsDidSet(this);
}

void MediaLimits::cancel_action() {
    // Sends nothing; redrawing from the state drops text that was not taken yet.
    update_fields();
    showMessage(QString());
    if (delegate_) delegate_->mediaLimitsDidCancel(this);
}
