/*
 * Keeps the optional columns in a vector, in registration order, with a hash from identifier to
 * position for lookups. Entries are appended and flagged but not removed or moved, so a stored
 * position stays right. Registering a column and showing or hiding one both end in columnsChanged,
 * the signal by which tables follow the registry.
 */
#include "gui/results/tree/table_column_mgr.h"

#include <cmath>

void TableColumnMgr::addOptionalColumnWithIdent(const QString &ident, const QString &title,
                                                const QString &desc, bool show) {
    if (!index_.count(ident)) {
        // The position is taken before the push, so it is the index the new entry is about to get.
        index_.emplace(ident, cols_.size());
        cols_.push_back({ident, title, desc, show});
    }
    emit columnsChanged();
}

void TableColumnMgr::addCatItemColumns() {
    static const struct {
        const char *ident, *title, *desc;
    } rows[] = {
        {"created_date", "Date Created", "Date of file/folder creation."},
        {"access_date", "Date Accessed", "Date of last file/folder access."},
        {"fragments", "Fragments",
         "Display number of file fragments when there are more than one."},
        {"ok", "Good/Bad", "Display file good or bad indication (if known)."},
        {"creator_code_str", "Creator Code", "Display file's creator code (if known)."},
        {"type_code_str", "Type Code", "Display file's type code (if known)."},
        {"rsize", "Rsrc Size", "Display file's resource fork size (or blank if none)."},
        {"cat_grp", "Cat Grp", "Display the catalog group number."},
        {"start_block", "Start Block", "Filesystem starting block number."},
        {"in_qs_cat", "In QS Cat", "Display whether this item is in the Quickscan catalog."},
        {"from_journal", "Recently Deleted", "Display whether this item was recently deleted."},
        {"compressed", "Compressed", "Display if file is compressed."},
    };
    for (const auto &r : rows) addOptionalColumnWithIdent(r.ident, r.title, r.desc, false);
}

// The pointer goes into cols_: a later registration may reallocate the vector and leave it
// dangling, so use it at once and do not keep it.
const TableColumnMgr::Column *TableColumnMgr::column(const QString &ident) const {
    auto it = index_.find(ident);
    return it == index_.end() ? nullptr : &cols_[it->second];
}

bool TableColumnMgr::isShown(const QString &ident) const {
    const Column *c = column(ident);
    return c && c->show;
}

// An unregistered identifier changes nothing and sends no signal; a registered one signals even
// when the flag already stood as asked.
void TableColumnMgr::setShown(const QString &ident, bool show) {
    auto it = index_.find(ident);
    if (it == index_.end()) return;
    cols_[it->second].show = show;
    emit columnsChanged();
}

bool TableColumnMgr::getValueForIdent(const QString &ident, const CatItem &item,
                                      QVariant *value) const {
    // Registration is enough here: a hidden column still gives its value.
    if (!column(ident)) return false;
    QVariant v = item.valueForIdent(ident);
    if (!v.isValid()) return false;
    *value = std::move(v);
    return true;
}

int TableColumnMgr::minimumWidthForTitleWidth(int titleWidth) {
    // 1.1 has no exact double, so 100 * 1.1 comes out slightly above 110 and ceil alone would give
    // 111; taking 1e-9 off first gives 110. A width of 15 makes 16.5 and still rounds up to 17.
    return int(std::ceil(titleWidth * 1.1 - 1e-9));
}
