/*
 * Connects the form's widgets to an AutoGfmModel, which holds the state of the type being learned.
 * User edits go through fieldsEdited into the model; the model's changed signal comes back through
 * syncFromModel, with syncing_ keeping that refresh from being taken for an edit. Both ways end in
 * setButtons, which derives what is enabled from the model and the selections. The samples table
 * reads through a proxy that adds icons and colours, and the window answers the model's prompts
 * itself when it is given none.
 */
#include "gui/settings/gfm/widgets/auto_gfm.h"

#include "VXCommon/controls/hud_alert/vx_hud_alert.h"
#include "VXCommon/controls/hud_alert/vx_hud_alert_views.h"
#include "VXCommon/controls/views/vx_table_cell.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/base/app_delegate.h"
#include "gui/core/base/widgets/collapsible_view.h"
#include "gui/core/base/widgets/page_registry.h"
#include "gui/core/base/widgets/sk_images.h"
#include "ui_AutoGFM.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>

namespace {

const QColor kTitleColor = QColor::fromRgbF(0.4627f, 0.5216f, 0.6118f);

// The sample rows as the table cell draws them: the file's icon, a gray
// title until the backend has answered for it, the size below.
class SampleCells : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;
    // The index belongs to this proxy, so index.data() comes back into this function with another
    // role, which falls through to the source model. A role handled here must not ask for itself,
    // or the call would recurse without end.
    QVariant data(const QModelIndex &index, int role) const override {
        if (index.column() == AgfmSamplesModel::FileColumn) {
            if (role == Qt::DecorationRole) {
                // Built at the first icon request and shared by all rows; the tooltip role
                // supplies the file's path.
                static QFileIconProvider icons;
                return icons.icon(QFileInfo(index.data(Qt::ToolTipRole).toString())).pixmap(32, 32);
            }
            if (role == VXSubtitleRole) return index.data(AgfmSamplesModel::SubtitleRole);
            if (role == Qt::ForegroundRole)
                return index.data(AgfmSamplesModel::ProcessedRole).toBool() ? QColor(Qt::black)
                                                                           : QColor(Qt::gray);
        }
        return QIdentityProxyModel::data(index, role);
    }
};

// Filter for the file dialog that leaves out files the model already has. The model is borrowed
// and must outlive the proxy.
class ListedFilesHidden : public QSortFilterProxyModel {
  public:
    ListedFilesHidden(const AutoGfmModel *model, QObject *parent)
        : QSortFilterProxyModel(parent), model_(model) {}

  protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override {
        const auto *fs = qobject_cast<const QFileSystemModel *>(sourceModel());
        // Paths can be built only from a file system model; over another source nothing is hidden.
        if (!fs) return true;
        return !model_->haveFile(fs->filePath(fs->index(row, 0, parent)));
    }

  private:
    const AutoGfmModel *model_;
};

void style_panel(VXTitledBackgroundView *v, const QString &title) {
    v->setTitle(title);
    v->setTextColor(kTitleColor);
    v->setCornerRadius(0);
    v->setBackgroundColor(QColor::fromRgbF(0.9137f, 0.9137f, 0.9137f));
    v->setBorderColor(QColor::fromRgbF(0.7451f, 0.7451f, 0.7451f));
    v->setBorderWidth(1.0);
}

}  // namespace

AutoGFM::AutoGFM(AgfmEngine *engine, GfmEngine *gfm, AutoGfmPrompts *prompts, QObject *parent)
    : SKBaseViewController(parent), ui_(std::make_unique<Ui::AutoGFM>()) {
    if (!engine) {
        // own_engine_ is declared before model_, so it is destroyed after the model that uses it.
        own_engine_ = std::make_unique<BackendAgfmEngine>();
        engine = own_engine_.get();
    }
    // The widgets exist only after this call, and each later step uses them. The model must
    // likewise come before samples_ and types_, which are built on it.
    setupContent(*ui_);
    setTitle(VXLocalizedString("Typelore"));
    model_ = std::make_unique<AutoGfmModel>(engine, prompts ? prompts : this, gfm);
    samples_ = std::make_unique<AgfmSamplesModel>(model_.get());
    types_ = std::make_unique<LearnedTypesModel>(model_.get());

    ui_->add_button->setIcon(QIcon(QPixmap::fromImage(SKImageNamed("addButton"))));
    ui_->remove_button->setIcon(QIcon(QPixmap::fromImage(SKImageNamed("removeButton2"))));
    ui_->remove_type_button->setIcon(QIcon(QPixmap::fromImage(SKImageNamed("removeButton"))));

    auto *cells = new SampleCells(contentView());
    cells->setSourceModel(samples_.get());
    samples_view_model_ = cells;
    QTableView *files = ui_->file_table_view;
    // Setting a model gives the view a new selection model, so the selectionChanged connections
    // further down have to come after this.
    files->setModel(cells);
    files->setItemDelegateForColumn(AgfmSamplesModel::FileColumn, new VXTableCell(files));
    files->verticalHeader()->hide();
    files->verticalHeader()->setDefaultSectionSize(40);
    files->horizontalHeader()->setSectionResizeMode(AgfmSamplesModel::FileColumn,
                                                    QHeaderView::Stretch);
    files->setDropIndicatorShown(false);
    // The filter catches the delete keys on both tables and, on this one, the resize that moves
    // the hint.
    files->installEventFilter(this);
    ui_->learnedTypesTableView->setModel(types_.get());
    ui_->learnedTypesTableView->verticalHeader()->hide();
    ui_->learnedTypesTableView->horizontalHeader()->setSectionResizeMode(
        LearnedTypesModel::NameColumn, QHeaderView::Stretch);
    ui_->learnedTypesTableView->installEventFilter(this);

    // The order is the meaning: positions 0, 1 and 2 are the numbers used as matchingItem and
    // passed to chooseMatching.
    ui_->matching_popup->addItems({VXLocalizedString("Loose"), VXLocalizedString("Normal"),
                                   VXLocalizedString("Strict")});

    // The samples on top, the advanced part below it.
    collapsible_ = new SKCollapsibleView;
    auto *addLayout = static_cast<QBoxLayout *>(ui_->addView->layout());
    // Read before the removal, since indexOf gives -1 for a widget no longer in the layout. The
    // collapsible view then takes the place the samples had.
    const int at = addLayout->indexOf(ui_->filesView);
    addLayout->removeWidget(ui_->filesView);
    addLayout->removeWidget(ui_->advancedView);
    ui_->advancedView->resize(ui_->advancedView->width(), ui_->advancedView->minimumHeight());
    collapsible_->setTopView(ui_->filesView);
    collapsible_->setBottomView(ui_->advancedView);
    collapsible_->setMinimumHeight(260);
    addLayout->insertWidget(at, collapsible_, 1);
    // The toggled signal is not connected yet, so checking the button does not open the view; the
    // next line does that itself.
    ui_->details_button->setChecked(model_->detailsShown);
    if (model_->detailsShown) collapsible_->expand();
    model_->detailsTitle = ui_->details_button->text();

    hint_ = new QLabel(VXLocalizedString("Drop sample files of one kind here"));
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setStyleSheet(QStringLiteral("color: gray"));
    // Lets clicks through to the table under the label.
    hint_->setAttribute(Qt::WA_TransparentForMouseEvents);

    style_panel(ui_->addView, VXLocalizedString("Add New Type"));
    style_panel(ui_->listView, VXLocalizedString("Learned Types"));

    connect(ui_->add_button, &QToolButton::clicked, this, &AutoGFM::addAction);
    connect(ui_->remove_button, &QToolButton::clicked, this,
            [this] { model_->removeSamples(selectedSampleRows()); });
    connect(ui_->cancelButton, &QPushButton::clicked, this, [this] { model_->cancelProcess(); });
    connect(ui_->details_button, &QPushButton::toggled, this, [this](bool on) {
        model_->setDetailsShown(on);
        on ? collapsible_->expand() : collapsible_->collapse();
    });
    // activated comes from the user's choice alone, so setCurrentIndex in setButtons does not call
    // back into the model.
    connect(ui_->matching_popup, &QComboBox::activated, this,
            [this](int item) { model_->chooseMatching(item); });
    connect(ui_->add_type_button, &QPushButton::clicked, this, [this] { model_->addTypeAction(); });
    connect(ui_->remove_type_button, &QToolButton::clicked, this, [this] {
        QList<int> rows;
        for (const QModelIndex &i : ui_->learnedTypesTableView->selectionModel()->selectedRows())
            rows << i.row();
        model_->removeTypes(rows);
    });
    // textEdited is not sent for setText, unlike toggled on the check boxes below, which also
    // fires for setChecked. The boxes are why syncing_ is needed.
    for (QLineEdit *field : {ui_->description_field, ui_->folder_name_field, ui_->file_name_field,
                             ui_->file_extension_field, ui_->max_file_size_field})
        connect(field, &QLineEdit::textEdited, this, &AutoGFM::fieldsEdited);
    connect(ui_->end_on_zeros_button, &QCheckBox::toggled, this, &AutoGFM::fieldsEdited);
    connect(ui_->use_end_pattern_button, &QCheckBox::toggled, this, &AutoGFM::fieldsEdited);
    connect(model_.get(), &AutoGfmModel::changed, this, &AutoGFM::syncFromModel);
    // A change of the samples touches just the hint and the buttons; the text fields are left as
    // they are.
    connect(model_.get(), &AutoGfmModel::samplesChanged, this, [this] {
        showFilesTableField(model_->showsHint());
        setButtons();
    });
    connect(model_.get(), &AutoGfmModel::progressChanged, this,
            [this](bool running) { ui_->progress->setVisible(running); });
    connect(files->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &AutoGFM::setButtons);
    connect(ui_->learnedTypesTableView->selectionModel(), &QItemSelectionModel::selectionChanged,
            this, &AutoGFM::setButtons);
    // A selection model clears itself on a reset without sending selectionChanged, so the remove
    // button has to be refreshed from the reset.
    connect(types_.get(), &QAbstractItemModel::modelReset, this, &AutoGFM::setButtons);
    ui_->progress->setVisible(false);
    showFilesTableField(true);
    syncFromModel();
}

AutoGFM::~AutoGFM() {
    // samples_ and types_ are destroyed before the base class part, so views that still exist are
    // detached from them first. Without a content view the widget pointers are not touched.
    if (contentView()) {
        ui_->file_table_view->setModel(nullptr);
        ui_->learnedTypesTableView->setModel(nullptr);
    }
}

void AutoGFM::registerPage() {
    // The factory builds a new window with the default arguments at each call, so each one makes
    // its own BackendAgfmEngine.
    SKPageRegistry::shared().registerPage(QStringLiteral("learnedTypes"),
                                          [] { return std::make_unique<AutoGFM>(); });
}

void AutoGFM::show() {
    model_->resetUI();
}

void AutoGFM::cancel() {
    model_->cancel();
}

void AutoGFM::addFiles(const QStringList &paths) {
    model_->addFiles(paths);
}

// open() returns at once; the choice arrives later through filesSelected, and the panel deletes
// itself when closed.
void AutoGFM::addAction() {
    auto *panel = new QFileDialog(contentView() ? contentView()->window() : nullptr);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::ExistingFiles);
    panel->setWindowModality(Qt::WindowModal);
    // Files already in the list are not offered.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    // A proxy model works only in Qt's own dialog, hence the option above. The panel is its
    // parent, so both go together.
    panel->setProxyModel(new ListedFilesHidden(model_.get(), panel));
    connect(panel, &QFileDialog::filesSelected, this, [this](const QStringList &chosen) {
        // Files already in the list are not added twice.
        QStringList paths;
        // The filter merely hides rows, and a name can also be typed into the dialog, so the paths
        // are checked again.
        for (const QString &p : chosen)
            if (!model_->haveFile(p)) paths << p;
        if (!paths.isEmpty()) model_->addFiles(paths);
    });
    panel->open();
}

void AutoGFM::syncFromModel() {
    // Without the guard, setChecked on the end pattern box would run fieldsEdited halfway through.
    // That would copy the old state of the zeros box over m.endOnZeros before the new value had
    // been shown.
    syncing_ = true;
    AutoGfmModel &m = *model_;
    auto put = [](QLineEdit *f, const QString &text) {
        // setText moves the cursor to the end, so a field that already has the text is left alone
        // while the user types in it.
        if (f->text() != text) f->setText(text);
    };
    put(ui_->description_field, m.description);
    put(ui_->folder_name_field, m.folderName);
    put(ui_->file_name_field, m.fileName);
    put(ui_->file_extension_field, m.extension);
    put(ui_->max_file_size_field, m.maxFileSize);
    ui_->message_field->setText(m.message);
    ui_->d_bar->setValue(m.dValue);
    ui_->s_bar->setValue(m.sValue);
    ui_->use_end_pattern_button->setChecked(m.useEndPattern);
    ui_->use_end_pattern_button->setEnabled(m.useEndPatternEnabled);
    ui_->end_on_zeros_button->setChecked(m.endOnZeros);
    ui_->end_on_zeros_button->setEnabled(m.endOnZerosEnabled);
    syncing_ = false;
    setButtons();
}

// Copies all the fields whichever one was edited. The texts are stored as typed, the size
// included, with no check or conversion here.
void AutoGFM::fieldsEdited() {
    if (syncing_) return;
    AutoGfmModel &m = *model_;
    m.description = ui_->description_field->text();
    m.folderName = ui_->folder_name_field->text();
    m.fileName = ui_->file_name_field->text();
    m.extension = ui_->file_extension_field->text();
    m.maxFileSize = ui_->max_file_size_field->text();
    m.useEndPattern = ui_->use_end_pattern_button->isChecked();
    m.endOnZeros = ui_->end_on_zeros_button->isChecked();
    setButtons();
}

QList<int> AutoGFM::selectedSampleRows() const {
    QList<int> rows;
    // The proxy keeps the row order, so these rows are valid for the samples model as they stand.
    for (const QModelIndex &i : ui_->file_table_view->selectionModel()->selectedRows())
        rows << i.row();
    return rows;
}

// May be called at any time after the constructor has set the models. It reads state and writes
// widgets, and changes nothing in the model.
void AutoGFM::setButtons() {
    AutoGfmModel &m = *model_;
    ui_->add_type_button->setEnabled(m.addTypeEnabled());
    ui_->remove_button->setEnabled(m.removeEnabled(int(selectedSampleRows().size())));
    ui_->add_button->setEnabled(m.addEnabled());
    // The back button belongs to someone else; the QPointer turns null if it is deleted, and it is
    // null until setBackButton.
    if (back_) back_->setEnabled(m.addEnabled());
    ui_->cancelButton->setVisible(m.cancelVisible());
    ui_->file_table_view->setAcceptDrops(m.addEnabled());
    for (int i = 0; i < 3; ++i) {
        // A combo box cannot disable a single entry itself, so this goes through the item model it
        // uses by default.
        auto *items = qobject_cast<QStandardItemModel *>(ui_->matching_popup->model());
        if (items && items->item(i)) items->item(i)->setEnabled(m.matchingItemEnabled(i));
    }
    if (ui_->matching_popup->currentIndex() != m.matchingItem)
        ui_->matching_popup->setCurrentIndex(m.matchingItem);
    ui_->remove_type_button->setEnabled(
        ui_->learnedTypesTableView->selectionModel()->hasSelection());
}

void AutoGFM::showFilesTableField(bool show) {
    QWidget *table = ui_->file_table_view->viewport();
    if (!show) {
        // The parent doubles as the mark that the hint is showing: eventFilter tests it before
        // placing the label again.
        hint_->setParent(nullptr);
        hint_->hide();
        return;
    }
    hint_->setParent(table);
    const int h = std::max(hint_->sizeHint().height(), 20);
    // Centred by hand, as no layout manages the label: a viewport 200 high and a label 20 high
    // give y = 90.
    hint_->setGeometry(0, (table->height() - h) / 2, table->width(), h);
    // Needed each time, because setParent hides a widget.
    hint_->show();
}

bool AutoGFM::eventFilter(QObject *o, QEvent *e) {
    if (e->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(e);
        if (k->key() == Qt::Key_Delete || k->key() == Qt::Key_Backspace) {
            if (o == ui_->file_table_view) model_->removeSamples(selectedSampleRows());
            // click() does nothing on a disabled button, so the key follows the button's state and
            // shares its code.
            if (o == ui_->learnedTypesTableView) ui_->remove_type_button->click();
            // The key is consumed even if nothing was removed, and does not reach the table.
            return true;
        }
    }
    // The label's geometry is fixed when shown and must be worked out again. A hidden hint has no
    // parent and is not brought back by a resize.
    if (e->type() == QEvent::Resize && o == ui_->file_table_view && hint_->parent())
        showFilesTableField(true);
    return SKBaseViewController::eventFilter(o, e);
}

void AutoGFM::showTypeloreError(const QString &text) {
    QMessageBox box(QMessageBox::Warning, QString(), VXLocalizedString("Typelore Error"),
                    QMessageBox::Ok, contentView() ? contentView()->window() : nullptr);
    box.setInformativeText(text);
    // Blocks until the box is closed, so the caller continues only after the user has seen the
    // text.
    box.exec();
}

bool AutoGFM::offerEnableModules(const QString &message, const QString &informative) {
    QMessageBox box(QMessageBox::Question, QString(), message, QMessageBox::NoButton,
                    contentView() ? contentView()->window() : nullptr);
    box.setInformativeText(informative);
    QPushButton *enable = box.addButton(VXLocalizedString("Enable"), QMessageBox::AcceptRole);
    box.addButton(VXLocalizedString("Leave disabled"), QMessageBox::RejectRole);
    box.setDefaultButton(enable);
    box.exec();
    // True for the Enable button alone; leaving it disabled or closing the box gives false. Enable
    // is the default, so Return accepts.
    return box.clickedButton() == enable;
}

void AutoGFM::showFoldersNotSupported() {
    SKAppDelegate *app = SKAppDelegate::shared();
    // Without an application delegate the alert runs unanimated.
    VXRunHUDAlert(VXLocalizedString("Folders not supported"),
                  VXLocalizedString("Typelore currently does not support document types that are "
                                    "represented as package, which are folders with files inside."),
                  VXLocalizedString("OK"), QString(), QString(), app ? app->showAnimations() : false,
                  contentView() ? contentView()->window() : nullptr);
}
