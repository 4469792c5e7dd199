/*
 * Keeps a snapshot of the engine's source list for a table and sends edits back to the engine by
 * source index. A successful switch or removal posts on FmPrefsChanged, and the model answers such
 * a post by reading the whole list again. Row numbers are therefore good only until the next post.
 * A null engine is kept as null and replaced by the shared one at the moment of use.
 */
#include "gui/settings/gfm/gfm_sources_model.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/settings/prefs/fm_prefs_changed.h"
#include "gui/core/store/recovery_environment.h"
#include "gui/core/store/sk_home_directory.h"
#include "gui/core/store/sk_user_defaults.h"

#include <algorithm>

namespace {

GfmEngine *engine_or_shared(GfmEngine *e) {
    return e ? e : gfm_shared_engine();
}

}  // namespace

GFMFiles *GFMFiles::instance() {
    static GFMFiles *i = new GFMFiles;
    return i;
}

QList<GFMFile> GFMFiles::allGFMFiles(GfmEngine *engine) {
    return gfm_parse_sources(engine_or_shared(engine)->getFmSources(7));
}

// Permanent files are skipped, the rest go to the engine in one call: with indexes 4 (permanent)
// and 9, it gets just 9. A list of permanent files alone makes no engine call but still posts and
// returns true. A refusal (-1) returns before the post, so listeners are not told of a change.
bool GFMFiles::removeGFMFiles(const QList<GFMFile> &files, GfmEngine *engine) {
    if (files.isEmpty()) return false;
    QList<int32_t> indexes;
    for (const GFMFile &f : files)
        if (!f.permanent()) indexes << f.index();
    if (!indexes.isEmpty() && engine_or_shared(engine)->deleteSourcesByIndex(indexes) == -1)
        return false;
    FmPrefsChanged::post(nullptr);
    return true;
}

// Sends the state the record already carries, so the caller must flip the flag before calling.
bool GFMFiles::updateGFMFile(const GFMFile &file, GfmEngine *engine) {
    if (engine_or_shared(engine)->setFmSource(file.index(), file.enabled()) == -1) return false;
    FmPrefsChanged::post(instance());
    return true;
}

QString GfmSourcesModel::identifier(int column) {
    switch (column) {
        case EnabledColumn:
            return QStringLiteral("enabled");
        case NameColumn:
            return QStringLiteral("name");
        case SourceColumn:
            return QStringLiteral("source");
        case TypeColumn:
            return QStringLiteral("type");
    }
    return {};
}

GfmSourcesModel::GfmSourcesModel(GfmSourcesPrompts *prompts, GfmEngine *engine, QObject *parent)
    : QAbstractTableModel(parent), prompts_(prompts), engine_(engine) {
    loadList();
    // The sender is ignored, so the model's own posts reload it as well. Passing this as context
    // ends the connection with the model.
    connect(FmPrefsChanged::center(), &FmPrefsChanged::posted, this, [this] { loadList(); });
}

GfmSourcesModel::~GfmSourcesModel() = default;

void GfmSourcesModel::loadList() {
    // The list may differ in length and order, hence a full reset; the assignment must stay
    // between the two calls so that views drop their old indexes first.
    beginResetModel();
    files_ = GFMFiles::allGFMFiles(engine_);
    endResetModel();
}

int GfmSourcesModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(files_.size());
}

int GfmSourcesModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant GfmSourcesModel::data(const QModelIndex &index, int role) const {
    // The row check covers an index taken before a reload that shortened the list.
    if (!index.isValid() || index.row() >= files_.size()) return {};
    const GFMFile &f = files_[index.row()];
    if (index.column() == EnabledColumn) {
        if (role == Qt::CheckStateRole) return f.enabled() ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case NameColumn:
            return f.name();
        case SourceColumn:
            return f.location();
        case TypeColumn:
            return f.group();
    }
    return {};
}

QVariant GfmSourcesModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case EnabledColumn:
            return VXLocalizedString("On");
        case NameColumn:
            return VXLocalizedString("Name");
        case SourceColumn:
            return VXLocalizedString("Source");
        case TypeColumn:
            return VXLocalizedString("Type");
    }
    return {};
}

Qt::ItemFlags GfmSourcesModel::flags(const QModelIndex &index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Without this flag the item delegate does not toggle the box, and setData is not reached from
    // a click.
    if (index.isValid() && index.column() == EnabledColumn) f |= Qt::ItemIsUserCheckable;
    return f;
}

bool GfmSourcesModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (!index.isValid() || index.column() != EnabledColumn || role != Qt::CheckStateRole ||
        index.row() >= files_.size())
        return false;
    const bool on = value.toInt() == Qt::Checked;
    // enableButtonAction flips rather than sets, so a value equal to the current state must stop
    // here: Checked on an enabled source would otherwise switch it off.
    if (on == files_[index.row()].enabled()) return false;
    enableButtonAction(index.row());
    return true;
}

bool GfmSourcesModel::cdromBooted() const {
    return cdrom_forced_ >= 0 ? cdrom_forced_ == 1 : sk_recovery_environment();
}

void GfmSourcesModel::notifyChange() {
    FmPrefsChanged::post(this);
}

// Asks for a file until one loads, the user cancels or an error other than -14 comes back. -14
// opens the panel again without an alert; another non-zero code shows its text and returns without
// a post. Cancelling leaves the loop the same way as success, through notifyChange.
void GfmSourcesModel::addAction() {
    SKHomeDirectory *home = SKHomeDirectory::sharedInstance();
    if (cdromBooted() && !home->isSet()) {
        prompts_->showHomeDirAlert();
        return;
    }
    for (;;) {
        const QString path = prompts_->chooseDefinitionsFile(home->location());
        if (path.isEmpty()) break;
        const int32_t rc = engine_or_shared(engine_)->loadGfmFile(path, 0);
        if (rc == -14) continue;
        if (rc != 0) {
            prompts_->showCouldNotAdd(path, scan_engine_error_string(rc));
            return;
        }
        break;
    }
    notifyChange();
}

void GfmSourcesModel::deleteAction(const QList<int> &rows) {
    // Sorting a copy passes the files on in table order and leaves the caller's list alone. Rows
    // {5, 1, 9} in a table of six give rows 1 and 5.
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    QList<GFMFile> chosen;
    for (int r : sorted)
        if (r >= 0 && r < files_.size()) chosen << files_[r];
    GFMFiles::removeGFMFiles(chosen, engine_);
}

bool GfmSourcesModel::deleteEnabled(const QList<int> &rows) const {
    if (rows.isEmpty()) return false;
    for (int r : rows)
        if (r < 0 || r >= files_.size() || files_[r].permanent()) return false;
    return true;
}

void GfmSourcesModel::enableButtonAction(int row) {
    if (row < 0 || row >= files_.size()) return;
    GFMFile &f = files_[row];
    // Flipped locally first: the view, the warning test and the record sent below all read the new
    // state.
    f.sc().flags ^= SRC_COMM_ENABLED;
    const QModelIndex i = index(row, EnabledColumn);
    emit dataChanged(i, i, {Qt::CheckStateRole});
    // The alert is reached only when a permanent source has just been switched off. The count
    // grows only if it was really shown, so values 0, 1 and 2 allow three warnings and 3 ends them
    // for this model.
    if (f.permanent() && !f.enabled() && warned_about_disable_ <= 2 && runEnableAlertIfNecessary())
        ++warned_about_disable_;
    // A copy: the reload on the notification replaces the list.
    const GFMFile sent = f;
    // Refused: the engine's state is shown again rather than the flipped box.
    if (!GFMFiles::updateGFMFile(sent, engine_)) loadList();
}

bool GfmSourcesModel::runEnableAlertIfNecessary() {
    SKUserDefaults *store = SKUserDefaults::standardUserDefaults();
    // The alerts always can show the suppression box.
    if (!store->objectForKey("SKSuppressGFMEnableAlert").isNull()) return false;
    if (prompts_->showDisableWarning()) store->setBool(true, "SKSuppressGFMEnableAlert");
    return true;
}
