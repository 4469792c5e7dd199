/*
 * Lists the scans read from one scan file and lets the user pick the ones to load. The file is
 * read once, in the constructor; after that each selection change runs updateUI(), which weighs
 * the picked scans against the room left and sets the message and the done button.
 */
#include "gui/results/scanfiles/widgets/import_scans_controller.h"

#include "ui_ImportScans.h"

#include <QItemSelectionModel>
#include <QPushButton>

#include <algorithm>

ImportScansController::ImportScansController(const QString &file, ImportSource source, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::ImportScans>()), source_(std::move(source)), file_(file) {
    ui_->setupUi(this);
    originalMessage_ = ui_->message_text->text();
    ui_->table_view->setModel(&model_);
    model_.setScans(source_.scansFromFile ? source_.scansFromFile(file_) : ScanList{});
    connect(ui_->table_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ImportScansController::updateUI);
    connect(ui_->done_button, &QPushButton::clicked, this, [this] { done(1); });
    connect(ui_->cancel_button, &QPushButton::clicked, this, [this] { done(0); });
    updateUI();
}

// Members are destroyed before child widgets, so model_ goes before the table view; the view lets
// go of it here.
ImportScansController::~ImportScansController() {
    ui_->table_view->setModel(nullptr);
}

ScanList ImportScansController::selectedScans() const {
    QList<int> rows;
    for (const QModelIndex &i : ui_->table_view->selectionModel()->selectedRows()) rows.append(i.row());
    // The selection model promises no row order; sorting returns the scans in table order.
    std::sort(rows.begin(), rows.end());
    ScanList out;
    for (int r : rows)
        if (ScanPtr s = model_.scanAt(r)) out.append(s);
    return out;
}

void ImportScansController::updateUI() {
    QList<int64_t> spaces;
    for (const ScanPtr &s : selectedScans()) spaces.append(s->space());
    // A source without these callbacks counts as zero scans held and zero bytes free.
    const int32_t held = source_.workspaceScans ? source_.workspaceScans() : 0;
    const int64_t free = source_.workspaceFree ? source_.workspaceFree() : 0;
    room_ = ImportRoom::decide(spaces, held, free);
    ui_->message_text->setText(room_.message(originalMessage_));
    ui_->message_text->setStyleSheet(room_.isWarning() ? "color: red;" : "");
    ui_->done_button->setEnabled(room_.doneEnabled);
}
