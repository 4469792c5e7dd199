/*
 * Connects the widgets for choosing an allocation-block layout to a model that holds all the
 * values. User actions go only to the model; its changed signal then runs refresh, which writes
 * the model's state back into the widgets. The widgets therefore decide nothing themselves, not
 * even which radio button is checked. Text fields report when editing finishes, so both ways of
 * closing move the focus first.
 */
#include "gui/results/expert/widgets/vx_allocation_block_dialog.h"

#include "ui_VXAllocationBlockDialog.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/results/expert/block_viewer.h"
#include "gui/results/expert/expert_notices.h"
#include "gui/results/expert/widgets/window_frames.h"
#include "gui/core/base/app_delegate.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QRadioButton>

#include <cstdint>

VXAllocationBlockDialog::VXAllocationBlockDialog(int64_t keyref, ExpertEngine *engine,
                                                 QWidget *parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::VXAllocationBlockDialog>()),
      model_(keyref, engine) {
    // Closing deletes the dialog, so it must be created with new, and pointers to it end with the
    // closing.
    setAttribute(Qt::WA_DeleteOnClose);
    ui_->setupUi(this);
    ui_->busyLine->setText(BlockViewer::busyText());
    for (int i = 0; i < AblDialogModel::kRows; i++) {
        auto *radio = new QRadioButton(this);
        // Radio buttons with the same parent normally uncheck one another. That is turned off
        // because the model decides the selection and refresh applies it.
        radio->setAutoExclusive(false);
        radio->setAccessibleName(VXLocalizedString("Layout %1").arg(i + 1));
        auto *bs = new QLineEdit(this);
        auto *off = new QLineEdit(this);
        // Candidates start at grid row 1, leaving row 0 free of them.
        ui_->selection_matrix->addWidget(radio, i + 1, 0);
        ui_->selection_matrix->addWidget(bs, i + 1, 1);
        ui_->selection_matrix->addWidget(off, i + 1, 2);
        select_[size_t(i)] = radio;
        block_size_[size_t(i)] = bs;
        offset_[size_t(i)] = off;
        // clicked, unlike toggled, is not emitted by setChecked, so refresh can set the buttons
        // without calling back into the model.
        connect(radio, &QRadioButton::clicked, this, [this, i] { model_.selectCandidate(i); });
    }
    ui_->user_button->setAutoExclusive(false);
    connect(ui_->user_button, &QRadioButton::clicked, this, [this] { model_.selectUser(); });
    connect(ui_->user_block_size, &QLineEdit::editingFinished, this,
            [this] { model_.blockSizeChanged(ui_->user_block_size->text()); });
    connect(ui_->user_offset, &QLineEdit::editingFinished, this,
            [this] { model_.offsetChanged(ui_->user_offset->text()); });
    connect(ui_->stepUp, &QToolButton::clicked, this, [this] {
        // The test comes before the addition, because INT64_MAX + 1 would overflow; the step down
        // stops at 0 in the same way.
        if (model_.stepperValue() < INT64_MAX) model_.stepperChanged(model_.stepperValue() + 1);
    });
    connect(ui_->stepDown, &QToolButton::clicked, this, [this] {
        if (model_.stepperValue() > 0) model_.stepperChanged(model_.stepperValue() - 1);
    });
    // toggled also fires when the button is unchecked, so this one connection covers both choices:
    // on gives base 10, off gives base 16.
    connect(ui_->blockSizeDecimal, &QRadioButton::toggled, this,
            [this](bool on) { model_.setBlockSizeBase(on ? 10 : 16); });
    connect(ui_->offsetDecimal, &QRadioButton::toggled, this,
            [this](bool on) { model_.setOffsetBase(on ? 10 : 16); });
    connect(ui_->helpButton, &QPushButton::clicked, this, [] {
        if (SKAppDelegate *d = SKAppDelegate::shared())
            d->displayHelpForKey("expert_menu_allocation");
    });
    connect(ui_->doneButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(&model_, &AblDialogModel::changed, this, &VXAllocationBlockDialog::refresh);
    connect(ExpertNotices::shared(), &ExpertNotices::nodeSelected, this,
            [this](int, CatItem::Ptr item) { model_.nodeSelectionChanged(item); });
    expert_restore_frame(this, kAutosaveName);
    // Comes after the connections, so that a change signalled while loading already reaches
    // refresh.
    model_.init_from_backend();
}

VXAllocationBlockDialog::~VXAllocationBlockDialog() = default;

void VXAllocationBlockDialog::showWindow() {
    show();
    raise();
    activateWindow();
}

void VXAllocationBlockDialog::refresh() {
    const bool busy = model_.engineBusy();
    ui_->busyLine->setVisible(busy);
    for (int i = 0; i < AblDialogModel::kRows; i++) {
        const AblDialogModel::Row &r = model_.rows()[size_t(i)];
        QRadioButton *sel = select_[size_t(i)];
        QLineEdit *bs = block_size_[size_t(i)], *off = offset_[size_t(i)];
        // While the engine is busy the widgets keep their last texts and checks and are only
        // disabled; the values are written once a refresh finds it idle.
        if (!busy) {
            bs->setText(r.blockSize);
            off->setText(r.offset);
            sel->setChecked(r.selected);
        }
        // Selecting and editing are separate rights: a row can be selectable while its two fields
        // stay read-only.
        sel->setEnabled(!busy && r.selectable);
        bs->setEnabled(!busy && r.editable);
        off->setEnabled(!busy && r.editable);
        bs->setReadOnly(!r.editable);
        off->setReadOnly(!r.editable);
    }
    if (!busy) {
        ui_->user_block_size->setText(model_.userBlockSize());
        ui_->user_offset->setText(model_.userOffset());
        ui_->user_button->setChecked(model_.userSelected());
    }
    // Visibility follows the model even when busy. The step buttons and the base choices are not
    // hidden here, only disabled by the next loop.
    for (QWidget *w :
         {static_cast<QWidget *>(ui_->user_button), static_cast<QWidget *>(ui_->user_block_size),
          static_cast<QWidget *>(ui_->user_offset), static_cast<QWidget *>(ui_->user_label)})
        w->setVisible(model_.userVisible());
    for (QWidget *w :
         {static_cast<QWidget *>(ui_->user_button), static_cast<QWidget *>(ui_->user_block_size),
          static_cast<QWidget *>(ui_->user_offset), static_cast<QWidget *>(ui_->stepUp),
          static_cast<QWidget *>(ui_->stepDown),
          static_cast<QWidget *>(ui_->block_size_base_matrix),
          static_cast<QWidget *>(ui_->offset_base_matrix)})
        w->setEnabled(!busy);
}

void VXAllocationBlockDialog::closeEvent(QCloseEvent *event) {
    // A field being edited is ended first, so its value is taken.
    setFocus();
    expert_save_frame(this, kAutosaveName);
    QDialog::closeEvent(event);
}

// accept and reject both lead here, the Done button among them, so the focus change and the frame
// saving are needed here as well as in closeEvent. They come before QDialog::done, which hides the
// window.
void VXAllocationBlockDialog::done(int r) {
    setFocus();
    expert_save_frame(this, kAutosaveName);
    QDialog::done(r);
}
