/*
 * Turns label and value texts into a sorted two-column table of counters. refresh() fetches both
 * lists from the source and passes them to setRows(), which parses, filters and sorts them before
 * it touches rows_. The view is then told of the change in row count first and of the new content
 * second, and data() answers from rows_ alone.
 */
#include "gui/shell/details/vx_details_model.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/backend/status_block.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

VXDetailsModel::VXDetailsModel(QObject *parent)
    : QAbstractTableModel(parent), source_([](QStringList *labels, QStringList *values) {
          return BackendStatus::shared_status().getDetailedStatusLabels(labels, values);
      }) {}

std::optional<double> VXDetailsModel::numberFromText(const QString &text) {
    bool ok = false;
    // Whole counts first, so that 64-bit ones keep their text.
    const qulonglong u = text.toULongLong(&ok);
    // The text is compared before the conversion to double, so 9007199254740993 is accepted
    // although the double can only hold 9007199254740992.
    if (ok && QString::number(u) == text) return double(u);
    const qlonglong i = text.toLongLong(&ok);
    if (ok && QString::number(i) == text) return double(i);
    const double d = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(d)) return std::nullopt;
    // "007" or "1.50" read as numbers whose text differs: not shown.
    if (QLocale::c().toString(d, 'g', 17) != text) return std::nullopt;
    return d;
}

bool VXDetailsModel::refresh() {
    QStringList labels, values;
    if (!source_ || !source_(&labels, &values)) return false;
    setRows(labels, values);
    return true;
}

void VXDetailsModel::setRows(const QStringList &labels, const QStringList &values) {
    QVector<Row> next;
    // Entries of the longer list that have no partner are ignored.
    const qsizetype n = std::min(labels.size(), values.size());
    for (qsizetype i = 0; i < n; i++) {
        const std::optional<double> v = numberFromText(values[i]);
        if (!v) {
            VXLog("VXDetailsPanelController: invalid number: %s", values[i].toUtf8().constData());
            continue;
        }
        // Shown when it is not 0 as an unsigned 32-bit count (whole counts
        // from their text, which a double may not hold exactly).
        bool whole = false;
        // The cast keeps the low 32 bits: 4294967296 becomes 0 and is left out, 4294967297 becomes
        // 1 and is shown, and -1 becomes 4294967295 and is shown. The row itself stores the full
        // value.
        uint32_t as_u32 = uint32_t(values[i].toULongLong(&whole));
        if (!whole) as_u32 = uint32_t(values[i].toLongLong(&whole));
        // Fractions are cut first, so 0.5 is left out and 2.5 stays. The remainder keeps the
        // number within the range of int64_t, since converting a larger double is undefined.
        if (!whole) as_u32 = uint32_t(int64_t(std::fmod(std::trunc(*v), 4294967296.0)));
        if (as_u32 != 0) next.push_back({labels[i], *v});
    }
    // Stable, so that equal counters keep the source's order and do not swap places between
    // refreshes.
    std::stable_sort(next.begin(), next.end(),
                     [](const Row &a, const Row &b) { return a.value > b.value; });

    // Rows leave or arrive at the end, then every row shows its new content,
    // so that a view keeps its place.
    const int old_n = int(rows_.size()), new_n = int(next.size());
    // Qt requires the count to change between the begin and end calls. Going from 5 rows to 3
    // removes rows 3 to 4; going from 3 to 5 inserts rows 3 to 4.
    if (new_n < old_n) {
        beginRemoveRows(QModelIndex(), new_n, old_n - 1);
        rows_.resize(new_n);
        endRemoveRows();
    } else if (new_n > old_n) {
        beginInsertRows(QModelIndex(), old_n, new_n - 1);
        rows_ += next.mid(old_n);
        endInsertRows();
    }
    rows_ = next;
    const int common = std::min(old_n, new_n);
    // Only rows that existed before and still exist need this signal, as inserted ones were
    // announced above.
    if (common > 0) emit dataChanged(index(0, 0), index(common - 1, ValueColumn));
}

int VXDetailsModel::rowCount(const QModelIndex &parent) const {
    // A table has no child rows, so a valid parent gets 0.
    return parent.isValid() ? 0 : int(rows_.size());
}

int VXDetailsModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant VXDetailsModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const Row &r = rows_[index.row()];
    if (role == Qt::DisplayRole)
        return index.column() == LabelColumn ? QVariant(r.label)
                                             : QVariant(QLocale().toString(r.value, 'g', 17));
    // Gives the raw number, where the display role gives text formatted for the user's locale.
    if (role == Qt::UserRole) return index.column() == LabelColumn ? QVariant(r.label) : QVariant(r.value);
    if (role == Qt::TextAlignmentRole && index.column() == ValueColumn)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant VXDetailsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == LabelColumn) return VXLocalizedString("Label");
    if (section == ValueColumn) return VXLocalizedString("Value");
    return {};
}

Qt::ItemFlags VXDetailsModel::flags(const QModelIndex &index) const {
    // Rows cannot be selected.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}
