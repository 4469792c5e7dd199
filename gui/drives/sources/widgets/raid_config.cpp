/*
 * The user's choices live in two places: the pickers, which follow each click, and the RaidSetInfo
 * record in the model, which takes the picked type and stripe size only on Done. analyze() shows a
 * busy bar and asks the delegate; setDevices() with devices ends that, enables the controls and
 * sets the pickers from the record. Done and Cancel tell the delegate, and one second later
 * resetUI() empties the panel. The pickers listen to activated, which Qt emits for a user's choice
 * but not for setCurrentIndex(), so code that sets a picker must apply the consequences itself.
 */
#include "gui/drives/sources/widgets/raid_config.h"

#include "VXCommon/controls/text_prompt/vx_text_input_alert.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/extensions/sk_extensions.h"
#include "gui/core/base/app_delegate.h"
#include "ui_AddRAID.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QTimer>

#include <cstring>

RAIDConfigDelegate::~RAIDConfigDelegate() = default;

RAIDConfig::RAIDConfig(QObject *parent)
    : QObject(parent),
      ui_(std::make_unique<Ui::AddRAID>()),
      view_(new QWidget),
      model_(new RaidMembersModel(this)) {
    ui_->setupUi(view_);
    // The panel sits on the list's dark bottom strip.
    view_->setStyleSheet("QLabel, QGroupBox { color: rgb(230, 230, 230); }");
    ui_->help_button->setAccessibleName(VXLocalizedString("Help"));
    QTableView *t = ui_->tableview;
    t->setModel(model_);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setDragEnabled(true);
    t->setAcceptDrops(true);
    t->setDropIndicatorShown(true);
    // With overwriting off the view treats a drop as an insertion, not as a replacement of the row
    // under it, which is what reordering needs.
    t->setDragDropOverwriteMode(false);
    t->setDragDropMode(QAbstractItemView::DragDrop);
    t->setDefaultDropAction(Qt::MoveAction);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setStretchLastSection(true);
    t->setIconSize(QSize(16, 16));
    connect(model_, &RaidMembersModel::memberMoved, this, [this](int row) {
        QItemSelectionModel *sm = ui_->tableview->selectionModel();
        // The selection follows the moved member to its new row; when nothing was selected, a move
        // selects nothing.
        if (sm->hasSelection())
            sm->select(model_->index(row, 0),
                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    });

    // The tags are kept as item data: done_button_action() writes the chosen one into the record's
    // type unchanged, and setDevices() finds the entry again by it.
    const struct {
        const char *title;
        int32_t tag;
    } types[] = {{"Striped (RAID 0)", 11}, {"Mirrored (RAID 1)", 12}, {"Concatenated", 13}};
    for (const auto &ty : types)
        ui_->raid_type_button->addItem(VXLocalizedString(ty.title), ty.tag);
    for (int32_t size : standardStripeSizes())
        ui_->block_size_button->addItem(SKExtensions::stringWithFormattedSize(uint64_t(size), 1024),
                                        size);
    ui_->block_size_button->insertSeparator(ui_->block_size_button->count());
    ui_->block_size_button->addItem(VXLocalizedString("Custom\u2026"), kCustomStripeSizeTag);

    connect(ui_->raid_type_button, &QComboBox::activated, this, [this] { raidTypeAction(); });
    connect(ui_->block_size_button, &QComboBox::activated, this, [this] { stripe_size_action(); });
    connect(ui_->done_button, &QPushButton::clicked, this, [this] { done_button_action(); });
    connect(ui_->cancel_button, &QPushButton::clicked, this, [this] { cancel(); });
    connect(ui_->analyzeButton, &QPushButton::clicked, this, [this] { analyze(); });
    connect(ui_->help_button, &QPushButton::clicked, this, [] {
        if (SKAppDelegate *app = SKAppDelegate::shared()) app->showHelpForCurrentStep();
    });

    askCustomSize = [this] {
        return VXTextInputAlert::doAlert(VXLocalizedString("Custom size:"), QString(""),
                                         VXLocalizedString("OK"), VXLocalizedString("Cancel"),
                                         nullptr, view_);
    };
    showAlert = [this](const QString &text) {
        QMessageBox box(QMessageBox::Warning, QString(), text, QMessageBox::Ok, view_);
        box.exec();
    };
    resetUI();
}

RAIDConfig::~RAIDConfig() {
    // A view placed in a parent is destroyed by that parent, so only a parentless one is deleted
    // here. The QPointer is null if the parent went first.
    if (view_ && !view_->parentWidget()) delete view_;
}

void RAIDConfig::setTitle(const QString &title, const QColor &color) {
    ui_->titleLabel->setText(title);
    ui_->titleLabel->setStyleSheet(QString("color: %1; font-weight: bold;").arg(color.name()));
}

void RAIDConfig::setCanAnalyze(bool can) {
    ui_->analyzeButton->setEnabled(can);
}

void RAIDConfig::analyze() {
    ui_->progress->show();
    // A maximum of 0 turns the bar into a busy indicator without a percentage; setDevices() and
    // resetUI() put it back to 1.
    ui_->progress->setMaximum(0);
    ui_->analyzeButton->setEnabled(false);
    if (delegate_) delegate_->raidConfigDidAnalyze(this);
}

void RAIDConfig::selectTag(QComboBox *box, int32_t tag) {
    const int i = box->findData(tag);
    if (i >= 0) box->setCurrentIndex(i);
}

void RAIDConfig::setDevices(const MediaArray &devices, const RaidSetInfo *info,
                            const QString &name) {
    // An empty array leaves the controls alone, so resetUI() can disable them first and then call
    // this to clear the model.
    if (!devices.empty()) {
        ui_->progress->setMaximum(1);
        ui_->progress->hide();
        ui_->block_size_button->setEnabled(true);
        ui_->raid_type_button->setEnabled(true);
        ui_->done_button->setEnabled(true);
    }
    model_->setDevices(devices, info, name);
    if (info) {
        const RaidSetInfo &ri = model_->arrangement().info();
        selectTag(ui_->raid_type_button, ri.type);
        selectTag(ui_->block_size_button, ri.block_size);
        last_size_tag_ = ri.block_size;
        // selectTag() does not emit activated, so this is called by hand. Without it the stripe
        // size, enabled above for every type, would stay enabled for a mirrored set.
        raidTypeAction();
    }
}

void RAIDConfig::get_info(RaidSetInfo *out) const {
    // Until Done, the type and block_size copied here are those setDevices() stored, whatever the
    // pickers show.
    if (out) memcpy(out, &model_->arrangement().info(), sizeof *out);
}

void RAIDConfig::raidTypeAction() {
    // The box is only disabled, not cleared: its size is still written to the record on Done for
    // the other types.
    ui_->block_size_button->setEnabled(ui_->raid_type_button->currentData().toInt() ==
                                       RaidSetArrangement::kStriped);
}

void RAIDConfig::stripe_size_action() {
    QComboBox *box = ui_->block_size_button;
    const int32_t tag = box->currentData().toInt();
    if (tag != kCustomStripeSizeTag) {
        // Remembers the last real size, so that cancelling the custom question can go back to it
        // instead of leaving the Custom entry selected.
        last_size_tag_ = tag;
        return;
    }
    // Asks again after a refused entry until the text parses or the question is cancelled; an
    // unset askCustomSize counts as cancelled.
    for (;;) {
        const std::optional<QString> answer = askCustomSize ? askCustomSize() : std::nullopt;
        if (!answer) {
            selectTag(box, last_size_tag_);
            return;
        }
        const std::optional<int32_t> size = parseCustomStripeSize(*answer);
        if (!size) {
            if (showAlert) showAlert(VXLocalizedString("Size must be a factor of 512."));
            continue;
        }
        const int at = box->findData(*size);
        if (at >= 0) {
            box->setCurrentIndex(at);
        } else {
            // Before the separator and "Custom…".
            const int before = box->count() - 2;
            // The separator counts as an item. With 5 sizes listed the count is 7 and before is 5,
            // so the new size follows the last one and pushes the separator and the Custom entry
            // down.
            box->insertItem(before, SKExtensions::stringWithFormattedSize(uint64_t(*size), 1024),
                            *size);
            box->setCurrentIndex(before);
        }
        last_size_tag_ = *size;
        return;
    }
}

void RAIDConfig::done_button_action() {
    RaidSetInfo &ri = model_->arrangement().info();
    // Both picks must be in the record before the delegate is called, because get_info(), type()
    // and block_size() read them from there.
    ri.block_size = ui_->block_size_button->currentData().toInt();
    ri.type = ui_->raid_type_button->currentData().toInt();
    if (delegate_) delegate_->raidConfigDidAdd(this);
    // The delay keeps the members and the record readable for a while after the delegate returns.
    // The timer is bound to this object and does not fire once it is destroyed.
    QTimer::singleShot(1000, this, [this] { resetUI(); });
}

void RAIDConfig::cancel() {
    if (delegate_) delegate_->raidConfigDidCancel(this);
    QTimer::singleShot(1000, this, [this] { resetUI(); });
}

void RAIDConfig::resetUI() {
    ui_->progress->setMaximum(1);
    ui_->progress->hide();
    ui_->analyzeButton->setEnabled(false);
    ui_->block_size_button->setEnabled(false);
    ui_->raid_type_button->setEnabled(false);
    ui_->done_button->setEnabled(false);
    setDevices({}, nullptr, QString());
    ui_->raid_type_button->setCurrentIndex(0);
    ui_->block_size_button->setCurrentIndex(0);
}
