/*
 * Judges the current temporary storage location for the status box and keeps the chooser's rows
 * and selection. For the chooser, a run starts with beginRun(); buildLocations() then makes a
 * sorted list from its arguments alone, and install() puts that list in place and picks the row to
 * select. The selection is a row index, so whatever replaces or shortens the rows also resets it.
 * User folders live in custom_ and are written to the settings on each change.
 */
#include "gui/results/scanfiles/workspace_chooser.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/extensions/sk_extensions.h"
#include "gui/core/store/sk_user_defaults.h"

#include <algorithm>

void AutoWorkspaceStatus::update(const std::optional<WorkspaceLocation> &location) {
    const bool old = valid_;
    // Starts from invalid, so that only an enabled location can set it back to true. The texts may
    // change without a signal: going from one valid location to another emits nothing.
    valid_ = false;
    QString reason;
    if (location) {
        name_ = location->displayName.isEmpty() ? VXLocalizedString("Unknown") : location->displayName;
        if (location->isEnabled()) {
            text_ = VXLocalizedString("%@ free space available.")
                        .replace("%@", SKExtensions::stringWithFormattedSize(uint64_t(std::max<int64_t>(
                                           location->freeSpace, 0))));
            warning_ = false;
            valid_ = true;
        } else {
            reason = location->status;
        }
    } else {
        name_ = VXLocalizedString("Unknown");
        reason = VXLocalizedString("Invalid.");
    }
    if (!valid_) {
        text_ = reason + " " + VXLocalizedString("Please click \"Change\" to select a new location.");
        warning_ = true;
    }
    if (valid_ != old) emit validationChanged();
}

void WorkspaceChooserModel::sortLocations(QList<WorkspaceLocation> &l) {
    std::stable_sort(l.begin(), l.end(), [](const WorkspaceLocation &a, const WorkspaceLocation &b) {
        // Each key counts only when the ones before it tie: a disabled user folder still comes
        // before an enabled volume with 3 scans.
        if (a.custom != b.custom) return a.custom;
        if (a.enabled != b.enabled) return a.enabled;
        if (a.numberOfScans != b.numberOfScans) return a.numberOfScans > b.numberOfScans;
        return a.displayName.localeAwareCompare(b.displayName) < 0;
    });
}

QString WorkspaceChooserModel::nameText(const WorkspaceLocation &l) {
    if (l.numberOfScans == 1)
        return VXLocalizedString("%@ (contains 1 existing scan)").replace("%@", l.displayName);
    if (l.numberOfScans > 1)
        return VXLocalizedString("%@ (contains %lu existing scans)")
            .replace("%lu", QString::number(l.numberOfScans))
            .replace("%@", l.displayName);
    return l.displayName;
}

QList<WorkspaceLocation> WorkspaceChooserModel::buildLocations(const SKWorkspace &ws, const QStringList &custom) {
    QList<WorkspaceLocation> out = ws.locationsLoadingIcon(false);
    out += ws.locationsForPaths(custom, true, false);
    sortLocations(out);
    return out;
}

void WorkspaceChooserModel::loadCustomLocations() {
    if (loaded_) return;
    loaded_ = true;
    if (SKUserDefaults *d = SKUserDefaults::standardUserDefaults())
        custom_ = d->objectForKey(kCustomLocationsKey).toStringList();
}

static void storeCustom(const QStringList &custom) {
    if (SKUserDefaults *d = SKUserDefaults::standardUserDefaults())
        d->setObject(custom, WorkspaceChooserModel::kCustomLocationsKey);
}

// Writes the whole of custom_ back to the settings, so loadCustomLocations() has to run first or
// the folders stored earlier are overwritten. The new folder gets a row only with the next build.
bool WorkspaceChooserModel::addCustomLocation(const QString &path) {
    if (path.isEmpty() || custom_.contains(path)) return false;
    custom_.append(path);
    storeCustom(custom_);
    return true;
}

bool WorkspaceChooserModel::removeRow(int row) {
    if (!isCustomLocationAtRow(row)) return false;
    // The path is read before removeAt() takes the row away.
    custom_.removeAll(rows_[row].mountPath);
    storeCustom(custom_);
    rows_.removeAt(row);
    // Rows below the removed one move up, so an old index could point at a different location.
    selected_ = -1;
    return true;
}

void WorkspaceChooserModel::beginRun() {
    selected_ = -1;
    rows_.clear();
    selectCurrent_ = true;
}

void WorkspaceChooserModel::install(const QList<WorkspaceLocation> &rows, const QString &remembered,
                                    const QString &current, bool currentVerifies) {
    rows_ = rows;
    QString wanted = remembered;
    // The wish for the current location lasts over rebuilds until it verifies once. After that a
    // rebuild keeps the remembered row, so the user's own choice is not overridden.
    if (selectCurrent_ && currentVerifies) {
        selectCurrent_ = false;
        wanted = current;
    }
    selected_ = -1;
    if (wanted.isEmpty()) return;
    for (int i = 0; i < rows_.size(); i++)
        if (rows_[i].mountPath == wanted) {
            // select() refuses a disabled row, so a wanted location that can no longer be used
            // leaves nothing selected.
            select(i);
            break;
        }
}

bool WorkspaceChooserModel::isCustomLocationAtRow(int row) const {
    return row >= 0 && row < rows_.size() && rows_[row].custom;
}

bool WorkspaceChooserModel::isSelectable(int row) const {
    return row >= 0 && row < rows_.size() && rows_[row].isEnabled();
}

void WorkspaceChooserModel::select(int row) { selected_ = isSelectable(row) ? row : -1; }

QString WorkspaceChooserModel::selectedPath() const {
    return selected_ >= 0 ? rows_[selected_].mountPath : QString();
}
