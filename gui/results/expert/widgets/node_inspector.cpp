/*
 * Shows the inspector model in a window and feeds it from the shared notices. A notice leads to a
 * load in the model, whose reset refreshes the table, while the first-bytes text arrives by a
 * separate signal. The busy line is brought up to date after each load, because it is the load
 * that tests the engine.
 */
#include "gui/results/expert/widgets/node_inspector.h"

#include "ui_NodeInspector.h"

#include "gui/results/expert/block_viewer.h"
#include "gui/results/expert/expert_notices.h"
#include "gui/results/expert/widgets/window_frames.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QHeaderView>

NodeInspector::NodeInspector(ExpertEngine *engine, QWidget *parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::NodeInspector>()), model_(engine) {
    ui_->setupUi(this);
    ui_->busyLine->setText(BlockViewer::busyText());
    ui_->table_view->setModel(&model_);
    ui_->table_view->horizontalHeader()->setStretchLastSection(true);
    ui_->table_view->verticalHeader()->hide();
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSize(9);
    ui_->hex_textfield->setFont(fixed);
    connect(&model_, &NodeInspectorModel::hexTextChanged, ui_->hex_textfield, &QLineEdit::setText);
    ExpertNotices *n = ExpertNotices::shared();
    // With several nodes selected the item is null, which the model ignores, so the rows already
    // shown stay.
    connect(n, &ExpertNotices::nodeSelected, this, [this](int, CatItem::Ptr item) {
        if (isVisible()) load_catitem(item);
    });
    connect(n, &ExpertNotices::mediaSelected, this, [this](int32_t id) {
        if (!isVisible()) return;
        model_.load_media(id);
        showBusy();
    });
    expert_restore_frame(this, kAutosaveName);
}

NodeInspector::~NodeInspector() = default;

// The column is resized last, to fit the labels just loaded.
void NodeInspector::load_catitem(const CatItem::Ptr &item) {
    model_.load_catitem(item);
    showBusy();
    ui_->table_view->resizeColumnToContents(0);
}

void NodeInspector::showBusy() {
    ui_->busyLine->setVisible(model_.engineBusy());
}

void NodeInspector::closeEvent(QCloseEvent *event) {
    expert_save_frame(this, kAutosaveName);
    QWidget::closeEvent(event);
}
