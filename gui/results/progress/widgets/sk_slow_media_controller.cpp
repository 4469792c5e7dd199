/*
 * Builds the warning window and keeps its two tables in step with one list, slows_.
 * processMediaPath() hands a report to slows_ and opens the window if needed. When slows_ signals
 * a change, reload() resets both models, puts the selection back and runs selectionChanged(),
 * which sets the buttons and picks the drive whose places are listed. details() and back() flip
 * between the two pages, and ignore() passes one row back to slows_ and closes the window.
 */
#include "gui/results/progress/widgets/sk_slow_media_controller.h"

#include "ui_SlowMedia.h"

#include "VXCommon/controls/link_text/vx_url_text.h"
#include "VXCommon/controls/views/vx_table_cell.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/core/base/app_delegate.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScreen>
#include <QTextDocument>
#include <QUrl>

#include <cmath>

namespace {

// The phrase as a link (the field's link colour, underlined); a phrase not
// in the text is skipped.
QString linked(QString html, const QString &phrase, const QString &url) {
    // The text passed in is already escaped, so the phrase is escaped the same way to be found: "A
    // & B" is looked up as "A &amp; B". Just the first occurrence becomes a link.
    const QString escaped = phrase.toHtmlEscaped();
    const qsizetype at = html.indexOf(escaped);
    if (at < 0 || url.isEmpty()) return html;
    const QString a = QString("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), escaped);
    return html.replace(at, escaped.size(), a);
}

}  // namespace

// Both models keep a pointer to slows_, which is declared before them and so is built first and
// destroyed last.
SKSlowMediaController::SKSlowMediaController(QObject *parent)
    : QObject(parent),
      ui_(std::make_unique<Ui_SlowMedia>()),
      drives_(&slows_),
      places_(&slows_),
      beep_([] { QApplication::beep(); }) {
    window_ = new QWidget(nullptr, Qt::Window);
    ui_->setupUi(window_);
    window_->setWindowTitle(VXLocalizedString("Drive Failure Warning"));
    text_ = new URLTextField(ui_->textArea);
    ui_->textLayout->addWidget(text_);

    // These two phrases are translated on their own and then put into the text, so linked() can
    // find them again in a translation that keeps the %@.
    const QString more = VXLocalizedString("More info.");
    const QString service = VXLocalizedString("data recovery service");
    const QString text =
        VXLocalizedString(
            "Reading took unusually long at some places of the drives below. Slow "
            "reads are often an early sign of a failing drive: copy what you need "
            "from it as soon as you can, and keep its use short. ") +
        more + " " +
        VXLocalizedString("If the drive holds data you cannot lose, a %@ can help.")
            .replace("%@", service);
    // Escaping comes before linking; the other way round, the tags would show as text.
    QString html = text.toHtmlEscaped();
    html = linked(html, more, kHelpLink);
    // Only a web address becomes a link: the setting is no way to start
    // other programs.
    const QUrl address(
        SKUserDefaults::standardUserDefaults()->objectForKey(kRecoveryServiceKey).toString());
    if (address.isValid() && (address.scheme() == "https" || address.scheme() == "http"))
        html = linked(html, service, address.toString());
    text_->setHtml(html);
    // The text keeps the height it has at the window's least width; the
    // lists take the rest.
    text_->document()->setTextWidth(480);
    // The same 480 as the text width above, for which the height is measured; a wider field needs
    // no more lines than that.
    text_->setMinimumWidth(480);
    // Rounded up, since cutting off a fraction of a pixel could clip the last line.
    text_->setFixedHeight(int(std::ceil(text_->document()->size().height())));
    connect(text_, &URLTextField::urlTextDidClickLink, this,
            [this](QWidget *, const QString &link) { urlTextDidClickLink(link); });

    ui_->tableView->setModel(&drives_);
    ui_->tableView->setItemDelegateForColumn(SKSlowDrivesModel::NameColumn, new VXTableCell(this));
    ui_->tableView->verticalHeader()->hide();
    // Leaves 8 pixels over beside the 32-pixel drive icons.
    ui_->tableView->verticalHeader()->setDefaultSectionSize(40);
    ui_->tableView->horizontalHeader()->setSectionResizeMode(SKSlowDrivesModel::NameColumn,
                                                             QHeaderView::Stretch);
    ui_->detailsTableView->setModel(&places_);
    ui_->detailsTableView->verticalHeader()->hide();
    ui_->detailsTableView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // setModel() gives the view a new selection model, so this must follow it; another setModel()
    // later would leave the connection on the old one.
    connect(ui_->tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionChanged(); });
    connect(ui_->tableView, &QAbstractItemView::doubleClicked, this, [this] { details(); });
    connect(ui_->detailsButton, &QPushButton::clicked, this, [this] { details(); });
    connect(ui_->backButton, &QPushButton::clicked, this, [this] { back(); });
    connect(ui_->ignoreButton, &QPushButton::clicked, this, [this] { ignore(); });
    connect(ui_->closeButton, &QPushButton::clicked, window_, &QWidget::close);
    connect(&slows_, &SKSlowMediaList::changed, this, [this] { reload(); });
    ui_->windowLayout->setStretchFactor(ui_->tabView, 1);
    ui_->tabView->setCurrentIndex(0);
    // Sets the buttons for the empty selection at the start, for which no signal comes.
    selectionChanged();
}

SKSlowMediaController::~SKSlowMediaController() {
    // Runs before the members are destroyed, so the views go while their models and slows_ still
    // exist.
    delete window_;
}

QStackedWidget *SKSlowMediaController::tabView() const {
    return ui_->tabView;
}
QTableView *SKSlowMediaController::tableView() const {
    return ui_->tableView;
}
QTableView *SKSlowMediaController::detailsTableView() const {
    return ui_->detailsTableView;
}
QPushButton *SKSlowMediaController::ignoreButton() const {
    return ui_->ignoreButton;
}
QPushButton *SKSlowMediaController::detailsButton() const {
    return ui_->detailsButton;
}

void SKSlowMediaController::processMediaPath(const char *path, int64_t offset, uint32_t duration) {
    // A report that slows_ answers with false neither beeps nor opens the window. With the window
    // already open, the tables follow through the changed signal and the user is not disturbed
    // again.
    if (!slows_.processMediaPath(path, offset, duration)) return;
    if (window_->isVisible()) return;
    beep_();
    // The size must be settled before the centre is worked out. A 600 by 400 frame in an available
    // area of 1920 by 1040 at the origin goes to 660, 320. Without a screen the window opens where
    // it is.
    window_->adjustSize();
    if (QScreen *s = QGuiApplication::primaryScreen()) {
        QRect r = window_->frameGeometry();
        r.moveCenter(s->availableGeometry().center());
        window_->move(r.topLeft());
    }
    showWindow();
}

void SKSlowMediaController::showWindow() {
    window_->show();
    window_->raise();
}

void SKSlowMediaController::reload() {
    // Reloading drops the selection; keep it by rows, which never move.
    QList<int> rows;
    // Plain row numbers are copied out, because model indexes do not survive a reset.
    for (const QModelIndex &i : ui_->tableView->selectionModel()->selectedRows()) rows << i.row();
    drives_.reload();
    for (int r : rows)
        ui_->tableView->selectionModel()->select(
            drives_.index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Needed even when the same drive is selected again: selectionChanged() then skips setDrive(),
    // and new places of that drive would not appear.
    places_.reload();
    // A model reset clears the selection without a selectionChanged signal, so with no row to put
    // back nothing else would update the buttons.
    selectionChanged();
}

void SKSlowMediaController::selectionChanged() {
    const QModelIndexList rows = ui_->tableView->selectionModel()->selectedRows();
    ui_->ignoreButton->setEnabled(!rows.isEmpty());
    ui_->detailsButton->setEnabled(rows.size() == 1);
    // Details need exactly one drive. Row 2 alone gives 2; rows 1 and 2 together, or none, give
    // -1, which empties the places list.
    const int drive = rows.size() == 1 ? rows.first().row() : -1;
    // Setting the drive resets the places model, so it is skipped for an unchanged drive to keep
    // that table's selection.
    if (drive != places_.drive()) places_.setDrive(drive);
}

void SKSlowMediaController::details() {
    // A double click or a direct call does not pass through the button's enabled state, so the
    // selection is checked again. The places are already loaded by selectionChanged().
    if (ui_->tableView->selectionModel()->selectedRows().size() != 1) return;
    ui_->tabView->setCurrentIndex(1);
}

void SKSlowMediaController::back() {
    ui_->tabView->setCurrentIndex(0);
}

void SKSlowMediaController::ignore() {
    // The row last selected, as the list's own current row says.
    const QModelIndex current = ui_->tableView->selectionModel()->currentIndex();
    int row = current.isValid() ? current.row() : -1;
    const QModelIndexList rows = ui_->tableView->selectionModel()->selectedRows();
    // The current row may have been deselected, or be gone after reload(), which restores the
    // selection but not the current index. The last of the selected rows then stands in. One drive
    // is ignored per call, even with several selected.
    if (row < 0 || !ui_->tableView->selectionModel()->isRowSelected(row))
        row = rows.isEmpty() ? -1 : rows.last().row();
    if (row < 0) return;
    slows_.ignore(row);
    window_->close();
}

void SKSlowMediaController::urlTextDidClickLink(const QString &link) {
    SKAppDelegate *d = SKAppDelegate::shared();
    if (!d) return;
    // kHelpLink is a marker compared as a whole, not an address to open; the other link the text
    // can hold is the recovery service's. Without a delegate the click does nothing.
    if (link == kHelpLink)
        d->displayHelpForKey("drivefailure");
    else
        d->openURLOrShow(link);
}
