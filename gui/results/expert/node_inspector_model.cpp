/*
 * Builds the rows of a two-column table from one node or medium record. A load asks the engine for
 * the record, a setter checks and stores it and sets type_, and regen_strings then rebuilds the
 * label and value lists inside a model reset. Node rows also draw on further engine queries while
 * they are being built, so the same record can give more or fewer rows depending on whether the
 * engine is idle. The first-bytes text is not a row; it goes out through its own signal.
 */
#include "gui/results/expert/node_inspector_model.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/foundation/misc/fourcc.h"
#include "gui/results/expert/expert_engine.h"
#include "gui/results/expert/expert_records.h"

NodeInspectorModel::NodeInspectorModel(ExpertEngine *engine, QObject *parent)
    : QAbstractTableModel(parent), engine_(engine) {}

// The shared engine is looked up at each call rather than stored, and may be null, which is why
// engineIdle tests the result before use.
ExpertEngine *NodeInspectorModel::engine() const {
    return engine_ ? engine_ : ExpertEngine::shared();
}

// Besides answering, this refreshes busy_, the value engineBusy() reports. A null engine counts as
// busy, so a true result also means that engine() can be dereferenced.
bool NodeInspectorModel::engineIdle() {
    ExpertEngine *e = engine();
    busy_ = !e || e->busy();
    return !busy_;
}

void NodeInspectorModel::load_catitem(const CatItem::Ptr &item) {
    // A null item returns before engineIdle runs, so busy_ keeps its value from the previous
    // query.
    if (!item || !engineIdle()) return;
    const QByteArray answer = engine()->nodeInfo(item->keyref());
    if (answer.isEmpty()) return;
    if (expert::nodeInfoFrom(answer)) {
        type_ = 0;
        set_node_info(answer);
    }
}

void NodeInspectorModel::load_media(int32_t mediaID) {
    if (!engineIdle()) return;
    const QByteArray answer = engine()->mediaInfo(mediaID);
    if (expert::mediaInfoFrom(answer)) {
        type_ = 1;
        set_media_info(answer);
    }
}

bool NodeInspectorModel::set_node_info(const QByteArray &bytes) {
    // The bytes are checked before anything is stored, so a failed call leaves the record, type_
    // and the rows as they were.
    const std::optional<NodeInfo> ni = expert::nodeInfoFrom(bytes);
    if (!ni) return false;
    info_ = *ni;
    type_ = 0;
    regen_strings();
    return true;
}

bool NodeInspectorModel::set_media_info(const QByteArray &bytes) {
    const std::optional<MediaInfo> mi = expert::mediaInfoFrom(bytes);
    if (!mi) return false;
    media_info_ = *mi;
    type_ = 1;
    regen_strings();
    return true;
}

// The label is stored in its localized form, so valueFor finds the row only by that text, not by
// the key passed here.
void NodeInspectorModel::add(const char *label, const QString &value) {
    addRaw(VXLocalizedString(label), value);
}

void NodeInspectorModel::addRaw(const QString &label, const QString &value) {
    // Both lists grow together. data() checks a row against labels_ alone and then uses it on
    // values_, so adding to only one of them would break that.
    labels_ << label;
    values_ << value;
}

void NodeInspectorModel::regen_strings() {
    // The lists change only between the begin and end calls, so attached views drop their old
    // indexes and read the new row count. Code that alters the lists elsewhere needs the same
    // bracket.
    beginResetModel();
    labels_.clear();
    values_.clear();
    if (type_ == 0)
        nodeRows();
    else
        mediaRows();
    endResetModel();
}

void NodeInspectorModel::nodeRows() {
    const NodeInfo &n = info_;
    auto hex = [](uint64_t v) { return QString::asprintf("0x%llx", (unsigned long long)v); };
    auto hex32 = [](uint32_t v) { return QString::asprintf("0x%x", v); };
    add("Name", expert::fieldText(n.name, sizeof n.name));
    add("ID", hex(uint64_t(n.id)));
    add("PID", hex(uint64_t(n.pid)));
    add("Keyref", hex(uint64_t(n.keyref)));
    add("Parent Keyref", hex(uint64_t(n.parent_keyref)));
    add("iNode Ref", hex32(n.inode_ref));
    add("Flags", expert::flagsString(n.flags));
    // Only what an idle engine answers: a busy one is not asked.
    const bool ask = engineIdle();
    // ask is taken once and governs the compression, extent, first-bytes and attribute queries
    // alike. When it is false their rows are left out, while the rows taken from the record itself
    // still appear.
    if ((n.flags & NI_COMPRESSED) && ask) {
        if (auto c = expert::parseCompressedInfo(engine()->compressedInfo(n.keyref))) {
            // A heading with an empty value; the two indented rows below belong to it.
            add("Compression Info:", QString());
            add("  Compressed Size", expert::valueForSize(uint64_t(c->compressed)));
            add("  Uncompressed Size", expert::valueForSize(uint64_t(c->uncompressed)));
        }
    }
    const bool folder = n.flags & NI_FOLDER;
    if (folder) {
        add("# Children", QString::asprintf("%d", n.n_children));
        if (n.n_children > 0)
            add("First Child", QString::asprintf("%llx", (unsigned long long)n.child_keyref));
    }
    add("Cat Group", hex32(n.cat_grp));
    add("Cat Start", hex(uint64_t(n.cat_start)));
    add("Start Block", hex(uint64_t(n.start_block)));
    add("Date Modified", hex32(n.modified_date));
    add("Date Created", hex32(n.created_date));
    add("Date Accessed", hex32(n.access_date));
    // One nonzero code is enough to show both rows; they are left out only when both are zero.
    if (n.type_code || n.creator_code) {
        add("Type Code", QString::fromLatin1(fourcc_text(n.type_code)));
        add("Creator Code", QString::fromLatin1(fourcc_text(n.creator_code)));
    }
    if (folder) {
        hex_.clear();
        emit hexTextChanged(hex_);
    } else if (ask) {
        // Fork 0 gives the "Data Size" row and fork 1 the "Rsrc Size" row. A fork without extents
        // is skipped whole, so its size is not listed even if the record holds one.
        for (int32_t fork = 0; fork < 2; fork++) {
            const std::vector<expert::Extent> extents =
                expert::parseExtents(engine()->fileExtents(n.keyref, fork));
            if (extents.empty()) continue;
            // rsize passes through uint32_t first, so a set top bit is not sign-extended:
            // 0x80000000 is shown as 2147483648.
            if (fork == 0)
                add("Data Size", expert::valueForSize(uint64_t(n.dsize)));
            else
                add("Rsrc Size", expert::valueForSize(uint64_t(uint32_t(n.rsize))));
            for (size_t i = 0; i < extents.size(); i++) {
                const expert::Extent &e = extents[i];
                // The second figure is the end, one past the last unit, not the length: start 0x10
                // with length 8 reads "10-18". The sum is unsigned, so a huge pair wraps around
                // instead of being undefined.
                addRaw(
                    QString::asprintf("  [%d]", int(i)),
                    QString::asprintf("%llx-%llx", (unsigned long long)e.start,
                                      // the peer's figures may not add up in int64
                                      (unsigned long long)e.start + (unsigned long long)e.length));
            }
            if (fork == 0) {
                if (auto line = expert::firstBytesLine(engine()->fileData(n.keyref, 0, 16, 0))) {
                    hex_ = *line;
                    emit hexTextChanged(hex_);
                }
            }
        }
    }
    if (ask) {
        // Asked for folders as well as files, unlike the extents above.
        const std::vector<expert::Xattr> attrs = engine()->extendedAttributes(n.keyref);
        if (!attrs.empty()) {
            add("Extended Attributes:", QString::asprintf("%lu", (unsigned long)attrs.size()));
            // These labels contain the attribute's own name, so they bypass the localization
            // lookup. An attribute "tag" holding 5 bytes gets the label "  tag[5]".
            for (const expert::Xattr &a : attrs)
                addRaw(QString("  %1[%2]").arg(a.name).arg(qulonglong(a.data.size())),
                       expert::printable(a.data));
        }
    }
}

void NodeInspectorModel::mediaRows() {
    const MediaInfo &m = media_info_;
    add("Name", expert::fieldText(m.name, sizeof m.name));
    add("Dev", expert::fieldText(m.dev, sizeof m.dev));
    add("Bus", expert::fieldText(m.bus, sizeof m.bus));
    add("Location", expert::fieldText(m.location, sizeof m.location));
    add("Start", QString::asprintf("%llx", (unsigned long long)m.start));
    add("Size", QString::asprintf("%llx", (unsigned long long)m.size));
    add("ID", QString::asprintf("%d", m.media_id));
    add("Parent ID", QString::asprintf("%d", m.parent_media_id));
    add("Flags", expert::mediaFlagsString(m.flags));
    add("# children", QString::asprintf("%d", m.n_children));
    add("Children IDs", expert::mediaChildrenString(m));
    // File and Virtual Path get a row only when they hold text, so the number of rows differs
    // between media.
    const QString file = expert::fieldText(m.file, sizeof m.file);
    if (!file.isEmpty()) add("File", file);
    const QString vpath = expert::fieldText(m.virtual_path, sizeof m.virtual_path);
    if (!vpath.isEmpty()) add("Virtual Path", vpath);
}

QString NodeInspectorModel::valueFor(const QString &label) const {
    // The whole label is compared, including the leading spaces of indented rows.
    const qsizetype i = labels_.indexOf(label);
    return i < 0 ? QString() : values_[i];
}

int NodeInspectorModel::rowCount(const QModelIndex &parent) const {
    // The table is flat: cells have no children, so a valid parent has no rows or columns.
    return parent.isValid() ? 0 : int(labels_.size());
}

int NodeInspectorModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant NodeInspectorModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole || index.row() < 0 ||
        index.row() >= labels_.size())
        return {};
    if (index.column() == kLabel) return labels_[index.row()];
    if (index.column() == kValue) return values_[index.row()];
    return {};
}

QVariant NodeInspectorModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == kLabel) return VXLocalizedString("Field");
    if (section == kValue) return VXLocalizedString("Value");
    return {};
}
