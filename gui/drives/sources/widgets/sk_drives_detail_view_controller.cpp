/*
 * Connects an outline view, its model and a delegate: the model asks its questions about rows
 * through hooks, which pass them on to the delegate and the presence test. Media come in through
 * setMedia(), which carries open drives and the selection across a reload by id. Selection
 * changes, from the user or from code, run through outlineViewSelectionDidChange(), which first
 * drops refused rows and then tells the delegate; blocks that change the model hold those signals
 * back. The bottom strip is built once, and the layout manager inserts or removes it while panels
 * are swapped inside it.
 */
#include "gui/drives/sources/widgets/sk_drives_detail_view_controller.h"

#include "VXCommon/controls/layout/vx_animation_helper.h"
#include "VXCommon/controls/layout/vx_layout_manager.h"
#include "VXCommon/controls/views/vx_table_cell.h"
#include "gui/drives/media/media_list.h"
#include "gui/core/base/app_delegate.h"
#include "gui/drives/sources/drive_list_model.h"
#include "gui/drives/sources/widgets/drive_outline_view.h"
#include "ui_DrivesDetailView.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QStyledItemDelegate>

#include <set>

// The model supplies these values under its own role numbers and the cell reads them under the VX
// ones. If the two drifted apart, subtitles and dimmed icons would be lost without an error, so
// the build stops instead.
static_assert(int(DriveListModel::kSubtitleRole) == int(VXSubtitleRole));
static_assert(int(DriveListModel::kDisableImageRole) == int(VXDisableImageRole));

SKDrivesDetailDelegate::~SKDrivesDetailDelegate() = default;

namespace {
constexpr double kBottomStripHeight = 200;
}

// The name column: icon, title and subtitle, its title in the row's colour.
class SKDrivesDetailViewController::NameCell : public VXTableCell {
  public:
    using VXTableCell::VXTableCell;
    // Set by setUsesLargeIcons(), together with the same field in ColumnCell; the two must agree,
    // or the columns of one row would ask for different heights.
    int height = 34;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        // One cell object draws the whole column and paint() is const, so the row's colour is set
        // on a temporary copy and cannot carry over to the next row.
        VXTableCell cell(*this);
        const QVariant fg = index.data(Qt::ForegroundRole);
        if (fg.canConvert<QBrush>()) cell.setTextColor(fg.value<QBrush>().color());
        cell.VXTableCell::paint(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        QSize s = VXTableCell::sizeHint(option, index);
        s.setHeight(height);
        return s;
    }
};

// The other columns: plain text at the rows' height.
class SKDrivesDetailViewController::ColumnCell : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    int height = 34;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(height);
        return s;
    }
};

SKDrivesDetailViewController::SKDrivesDetailViewController(QObject *parent)
    : SKBaseViewController(parent),
      ui_(std::make_unique<Ui::DrivesDetailView>()),
      model_(new DriveListModel(this)) {
    auto *content = new QWidget;
    ui_->setupUi(content);
    setContentView(content);
    DriveOutlineView *outline = ui_->mediaOutlineView;
    name_cell_ = new NameCell(outline);
    column_cell_ = new ColumnCell(outline);
    // The model comes before the selectionChanged connection below, because setModel() gives the
    // view a new selection model and a connection to the earlier one would never report.
    outline->setModel(model_);
    outline->setItemDelegate(column_cell_);
    // A column's delegate takes precedence over the view's general one, so the name column uses
    // NameCell and the rest ColumnCell.
    outline->setItemDelegateForColumn(DriveListModel::kName, name_cell_);
    outline->setSelectionMode(QAbstractItemView::SingleSelection);
    outline->setSelectionBehavior(QAbstractItemView::SelectRows);
    outline->header()->setStretchLastSection(true);
    outline->header()->resizeSection(DriveListModel::kName, 240);
    outline->menuForEvent = [this](const QPoint &p) { return menuForEvent(p); };
    connect(outline, &QTreeView::doubleClicked, this, [this] { doubleClickAction(); });
    connect(outline->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { outlineViewSelectionDidChange(); });
    // The hooks look up delegate_ and present_ when they are called, so both may be set or
    // replaced later without installing the hooks again.
    installHooks();

    // The strip under the list, and in it the container of the panel; the
    // layout manager puts it into the view and takes it out again.
    bot_view_ = new QWidget;
    bot_view_->resize(view()->width(), int(kBottomStripHeight));
    VXSetFrame(bot_view_, QRectF(0, 0, view()->width(), kBottomStripHeight));
    VXSetAutoresizingMask(bot_view_, VXResizeWidth);
    VXEnableAutoresizing(bot_view_);
    source_bottom_view_ = new VXBackgroundView(bot_view_);
    VXSetFrame(source_bottom_view_, QRectF(0, 0, view()->width(), kBottomStripHeight));
    VXSetAutoresizingMask(source_bottom_view_, VXResizeWidth | VXResizeHeight);
    VXEnableAutoresizing(source_bottom_view_);
    source_bottom_view_->setCornerRadius(0);
    source_bottom_view_->setGradientStart(QColor::fromRgbF(0.2, 0.2, 0.2, 0.8));
    source_bottom_view_->setGradientEnd(QColor::fromRgbF(0, 0, 0, 0.8));

    // The layout manager must exist before resetBottomView(), which uses it to start the view
    // without the strip.
    setupLayoutManager();
    resetBottomView();
    setUsesLargeIcons(true);
}

SKDrivesDetailViewController::~SKDrivesDetailViewController() {
    // The outline goes with the base's view, later: it must not reach this
    // controller through the model's hooks then.
    model_->setHooks({});
    // The strip has a parent only while it is laid out in the view, which then destroys it. When
    // it is taken out nobody else owns it, so it is deleted here, along with the container in it.
    if (bot_view_ && !bot_view_->parentWidget()) delete bot_view_;
}

DriveOutlineView *SKDrivesDetailViewController::mediaOutlineView() const {
    return ui_->mediaOutlineView;
}

void SKDrivesDetailViewController::installHooks() {
    DriveListModel::Hooks h;
    h.shouldSelect = [this](const Media &m) { return delegateShouldSelectItem(m); };
    h.alternativeSubtitle = [this](const Media &m) -> std::optional<QString> {
        if (!delegate_) return std::nullopt;
        return delegate_->drivesDetailControllerAlternativeSubtitleForMedia(this, m);
    };
    h.present = [this](const Media &m) { return !present_ || present_(m); };
    model_->setHooks(std::move(h));
}

void SKDrivesDetailViewController::setPresenceTest(std::function<bool(const Media &)> present) {
    present_ = std::move(present);
    // Cached icons may have been made under the previous test, so they are dropped and the rows
    // repainted.
    model_->clearIconCache();
    mediaOutlineView()->viewport()->update();
}

bool SKDrivesDetailViewController::delegateShouldSelectItem(const Media &m) {
    if (!delegate_) return true;
    // No delegate, or one that does not answer, means the row may be selected.
    return delegate_->drivesDetailControllerShouldSelectMedia(this, m).value_or(true);
}

void SKDrivesDetailViewController::setupLayoutManager() {
    if (layout_manager_) return;
    layout_manager_ = new VXLayoutManager(view(), this);
}

const MediaArray &SKDrivesDetailViewController::media() const {
    return model_->media();
}

void SKDrivesDetailViewController::setMedia(const MediaArray &drives) {
    // Only the id of the topmost selected medium is kept, since the reload may bring new objects;
    // a multiple selection therefore comes back as a single row.
    std::optional<int32_t> remembered;
    if (const std::optional<MediaArray> sel = selectedMedia(); sel && !sel->empty())
        remembered = sel->front()->media_id();
    // Drives open before the reload stay open (by id): a volume shown
    // before is shown after.
    std::set<int32_t> expanded;
    // Only the top level is walked, because drives are the rows that open.
    for (int r = 0; r < model_->rowCount(); r++) {
        const QModelIndex i = model_->index(r, 0);
        if (mediaOutlineView()->isExpanded(i)) expanded.insert(model_->mediaAt(i)->media_id());
    }
    // The reload's own selection changes are not the user's.
    {
        QSignalBlocker block(mediaOutlineView()->selectionModel());
        model_->setMedia(drives);
    }
    for (int r = 0; r < model_->rowCount(); r++) {
        const QModelIndex i = model_->index(r, 0);
        if (expanded.count(model_->mediaAt(i)->media_id())) mediaOutlineView()->expand(i);
    }
    QItemSelectionModel *sm = mediaOutlineView()->selectionModel();
    if (!remembered) {
        sm->clearSelection();
        return;
    }
    // A medium no longer in the shared list is not selected again, even if its id is among the
    // rows handed in.
    const MediaPtr found = MediaList::sharedList()->mediaWithID(*remembered);
    if (!found) return;
    // The shared list's object, or the row with its id when the delegate
    // handed in copies.
    QModelIndex row = model_->indexOf(found.get());
    if (!row.isValid()) row = model_->indexForID(*remembered);
    if (!row.isValid()) return;
    // A volume is selected again only where it can be seen. If drive 3 was open with its volume 7
    // selected, 3 was reopened above and 7 is selected; had 3 been closed, 7 would stay
    // unselected.
    if (row.parent().isValid() && !mediaOutlineView()->isExpanded(row.parent())) return;
    sm->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

std::optional<MediaArray> SKDrivesDetailViewController::selectedMedia() const {
    QModelIndexList rows = mediaOutlineView()->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    // Row order: drives, each followed by its volumes (shown or not).
    auto key = [](const QModelIndex &i) {
        // The volume's row is raised by one so that the first volume does not tie with its drive.
        // The drive in row 1 gets (1, 0), its first volume (1, 1), its third (1, 3), and the next
        // drive (2, 0).
        const QModelIndex p = i.parent();
        return p.isValid() ? std::pair(p.row(), i.row() + 1) : std::pair(i.row(), 0);
    };
    // Qt does not promise an order for selectedRows(), and setMedia() relies on the first entry
    // being the topmost.
    std::sort(rows.begin(), rows.end(),
              [&key](const QModelIndex &a, const QModelIndex &b) { return key(a) < key(b); });
    MediaArray out;
    for (const QModelIndex &i : rows)
        if (MediaPtr m = model_->mediaAt(i)) out.push_back(m);
    if (out.empty()) return std::nullopt;
    return out;
}

void SKDrivesDetailViewController::selectMedia(const MediaPtr &medium) {
    QItemSelectionModel *sm = mediaOutlineView()->selectionModel();
    if (!medium) {
        sm->clearSelection();
        return;
    }
    // The row is looked up by object, not by id: a copy of a listed medium is not found, and the
    // selection then stays as it was.
    const QModelIndex row = model_->indexOf(medium.get());
    if (!row.isValid()) return;
    // The drive is opened first, so that the selected volume is visible and can be scrolled to.
    if (row.parent().isValid()) expandItem(model_->mediaAt(row.parent()));
    sm->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    mediaOutlineView()->scrollTo(row);
}

void SKDrivesDetailViewController::refreshMedia() {
    if (delegate_) delegate_->drivesDetailControllerMediaNeedsUpdating(this);
}

void SKDrivesDetailViewController::expandItem(const MediaPtr &medium) {
    if (!medium) return;
    const QModelIndex row = model_->indexOf(medium.get());
    if (row.isValid()) mediaOutlineView()->expandRecursively(row);
}

void SKDrivesDetailViewController::expandAllItems() {
    for (const MediaPtr &m : model_->media()) expandItem(m);
}

void SKDrivesDetailViewController::layoutBottom(QWidget *south, int direction) {
    SKAppDelegate *app = SKAppDelegate::shared();
    layout_manager_->beginAnimations();
    // Without an application delegate the change happens at once, unanimated.
    layout_manager_->setAnimationEnabled(app && app->showAnimations());
    layout_manager_->layout(nullptr, innerView(), south, nullptr, direction);
    layout_manager_->commitAnimations();
}

void SKDrivesDetailViewController::setBottomView(QWidget *panel) {
    if (panel) {
        VXSetFrame(panel,
                   QRectF(0, 0, source_bottom_view_->width(), source_bottom_view_->height()));
        // The previous panel is detached, not deleted, so its owner can show it again or delete
        // it. A panel left in the strip is destroyed with it, which is why RAIDConfig deletes its
        // view only when it has no parent.
        for (QWidget *w : source_bottom_view_->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (w != panel) w->setParent(nullptr);
        panel->setParent(source_bottom_view_);
        VXSetAutoresizingMask(panel, VXResizeWidth | VXResizeHeight);
        // Qt hides a widget when its parent changes, so the panel has to be shown again.
        panel->show();
    }
    // With a null panel the strip slides in with whatever it already holds.
    layoutBottom(bot_view_, 2);
}

void SKDrivesDetailViewController::resetBottomView() {
    // Only the strip leaves the view; the panel stays its child until setBottomView() brings
    // another.
    layoutBottom(nullptr, -2);
}

void SKDrivesDetailViewController::setAllowsMultipleSelection(bool allows) {
    mediaOutlineView()->setSelectionMode(allows ? QAbstractItemView::ExtendedSelection
                                                : QAbstractItemView::SingleSelection);
}

void SKDrivesDetailViewController::setUsesLargeIcons(bool large) {
    const int h = large ? 34 : 17;
    // Large rows are 34 high with icons of 32, small ones 17 with icons of 16. The heights are set
    // before the model switches, so size hints asked for during the switch are already the new
    // ones.
    name_cell_->height = h;
    column_cell_->height = h;
    mediaOutlineView()->setIconSize(QSize(large ? 32 : 16, large ? 32 : 16));
    const std::optional<MediaArray> keep = selectedMedia();
    {
        QSignalBlocker block(mediaOutlineView()->selectionModel());
        model_->setUsesLargeIcons(large);
    }
    // Rows are added one by one with Select; ClearAndSelect would leave only the last of a
    // multiple selection.
    if (keep)
        for (const MediaPtr &m : *keep)
            mediaOutlineView()->selectionModel()->select(
                model_->indexOf(m.get()), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

bool SKDrivesDetailViewController::usesLargeIcons() const {
    return model_->usesLargeIcons();
}

void SKDrivesDetailViewController::setFocus() {
    mediaOutlineView()->setFocus(Qt::OtherFocusReason);
}

void SKDrivesDetailViewController::doubleClickAction() {
    if (delegate_) delegate_->drivesDetailControllerDidDoubleClickMedia(this);
}

void SKDrivesDetailViewController::outlineViewSelectionDidChange() {
    // Keys and clicks cannot reach a refused row; a row refused since it
    // was chosen (its medium went away) is let go here.
    QItemSelectionModel *sm = mediaOutlineView()->selectionModel();
    for (const QModelIndex &i : sm->selectedRows())
        if (MediaPtr m = model_->mediaAt(i); m && !model_->isSelectable(*m)) {
            // Deselecting calls this method again from within, so each pass removes one refused
            // row and the list being walked is out of date afterwards. With two refused rows among
            // three, the third, innermost pass calls the delegate, once, with the one good row
            // left.
            sm->select(i, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
            return;  // the deselection reports the change
        }
    if (delegate_) delegate_->drivesDetailControllerMediaSelectionDidChange(this);
}

QMenu *SKDrivesDetailViewController::menuForEvent(const QPoint &viewportPos) {
    const QModelIndex at = mediaOutlineView()->indexAt(viewportPos);
    if (!at.isValid() || !delegate_) return nullptr;
    const MediaPtr m = model_->mediaAt(at.siblingAtColumn(0));
    if (!m) return nullptr;
    // The delegate is asked before the selection changes, so a right click on a row without a menu
    // leaves the selection alone. With a menu, the row is selected before the menu is returned, so
    // its actions can work on selectedMedia().
    QMenu *menu = delegate_->drivesDetailControllerMenuForMedia(this, m);
    if (!menu) return nullptr;
    mediaOutlineView()->selectionModel()->select(
        at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return menu;
}
