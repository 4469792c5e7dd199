/*
 * Presents a list of scans as a read-only table whose columns are chosen by identifier. Views ask
 * data(), which finds the row's Scan and the column's identifier and leaves the text to
 * valueForColumn and stateForScan; both are static, so they also work without a model. setScans
 * swaps the whole list under a model reset, while setEnabled leaves the rows alone and only
 * changes whether they can be selected.
 */
#include "gui/settings/workspace/scans_table_model.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_strings.h"
#include "gui/core/extensions/sk_extensions.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMetaMethod>

namespace {
// Upper limit for the duration column, applied before the value becomes a double.
constexpr uint64_t kLongestDuration = 1000000000000000ULL;  // seconds
}  // namespace

QStringList ScansTableModel::allColumns() {
    return {"media", "scan", "started", "stopped", "type", "state", "space", "duration"};
}

ScansTableModel::ScansTableModel(QStringList columns, QObject *parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {}

// Readiness and the interrupted flag outrank the state. A scan with state 2 reads "Completed" only
// if its readiness is neither 4 nor 0 and it was not interrupted; with readiness 0 it reads "Bad".
// The order of the checks decides which text wins when several apply.
QString ScansTableModel::stateForScan(const Scan &scan) {
    QString text;
    switch (scan.state()) {
    case 1: text = VXLocalizedString("Scanning"); break;
    case 2: text = VXLocalizedString("Completed"); break;
    case 3: text = VXLocalizedString("Canceled"); break;
    case 4: text = VXLocalizedString("Suspended"); break;
    default: text = QString(""); break;
    }
    if (scan.readiness() == 4) return VXLocalizedString("Version incompatible");
    // Killed while it ran: nothing of it was saved (the backend says so).
    if (scan.flags() & kScanInfoInterrupted) return VXLocalizedString("Interrupted");
    if (scan.readiness() == 0) return VXLocalizedString("Bad");
    return text;
}

QVariant ScansTableModel::valueForColumn(const Scan &s, const QString &id) {
    if (id == "media") return s.displayName();
    // The number replaces the placeholder as text, so the translated string is never used as a
    // printf format.
    if (id == "scan") return VXLocalizedString("%d").replace("%d", QString::number(s.serial()));
    if (id == "started")
        return SKExtensions::shortDateTimeDescription(QDateTime::fromSecsSinceEpoch(s.startTime()));
    if (id == "stopped")
        return SKExtensions::shortDateTimeDescription(QDateTime::fromSecsSinceEpoch(s.stopTime()));
    if (id == "type") return scan_type_name(s.type());
    if (id == "state") return stateForScan(s);
    // A negative size is shown as zero; cast directly to unsigned it would become an enormous one.
    if (id == "space") return SKExtensions::stringWithFormattedSize(uint64_t(std::max<int64_t>(s.space(), 0)));
    if (id == "duration") {
        // A peer's times: a stop before the start is no negative clock, and
        // the span of any two is kept within what a clock text can show.
        const uint64_t d = s.stopTime() > s.startTime() ? uint64_t(s.stopTime()) - uint64_t(s.startTime()) : 0;
        return VXString::stringWithTimeInterval(double(std::min<uint64_t>(d, kLongestDuration)), 0);
    }
    return {};
}

// The reset makes views drop their selection and indexes. Pointers obtained through kScanRole
// don't keep a scan alive, so they must not be used after this call unless a ScanPtr is held
// elsewhere.
void ScansTableModel::setScans(const ScanList &scans) {
    beginResetModel();
    scans_ = scans;
    endResetModel();
}

ScanPtr ScansTableModel::scanAt(int row) const {
    if (row < 0 || row >= scans_.size()) return nullptr;
    return scans_.at(row);
}

void ScansTableModel::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    // flags() depends on enabled_, so views are told to look at the cells again. With no rows
    // there is no valid index to report.
    if (!scans_.isEmpty()) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

bool ScansTableModel::keyPressed(const QKeyEvent *event, bool hasSelection) {
    if (!event) return false;
    const bool del = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
    // With no listener the key is reported as unused, so the caller can pass it on.
    if (!del || !hasSelection || !isSignalConnected(QMetaMethod::fromSignal(&ScansTableModel::deleteKeyWasPressed)))
        return false;
    emit deleteKeyWasPressed();
    return true;
}

int ScansTableModel::rowCount(const QModelIndex &parent) const {
    // A valid parent is a cell, and cells in a table have no children.
    return parent.isValid() ? 0 : int(scans_.size());
}

int ScansTableModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant ScansTableModel::data(const QModelIndex &index, int role) const {
    // The bounds are checked against the current lists, because an index may have been made before
    // they shrank.
    if (!index.isValid() || index.row() >= scans_.size() || index.column() >= columns_.size())
        return {};
    const Scan &s = *scans_.at(index.row());
    const QString &id = columns_.at(index.column());
    switch (role) {
    case Qt::DisplayRole: return valueForColumn(s, id);
    case Qt::DecorationRole:
        if (id == "media")
            return scan_type_icon(s.type()).scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return {};
    case kSubtitleRole:
        if (id == "media") return stateForScan(s);
        return {};
    // A bare pointer into the list; the model's ScanPtr keeps ownership.
    case kScanRole: return QVariant::fromValue(static_cast<const void *>(&s));
    default: return {};
    }
}

QVariant ScansTableModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columns_.size())
        return {};
    static const QHash<QString, const char *> titles{
        {"media", "Scan"},     {"scan", "#"},         {"started", "Started"}, {"stopped", "Stopped"},
        {"type", "Type"},      {"state", "State"},    {"space", "Space"},     {"duration", "Duration"},
    };
    // An identifier missing from the table yields an empty title.
    return VXLocalizedString(titles.value(columns_.at(section), ""));
}

Qt::ItemFlags ScansTableModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // A disabled table keeps ItemIsEnabled, so its rows are not greyed; they only lose the ability
    // to be selected.
    return enabled_ ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}
