/*
 * Holds the decoded node tree, its property descriptions, the source records and the selected
 * node's rows, and passes edits to the engine. reload() drops and refetches the tree, selectNode()
 * and rebuildProperties() derive the rows from it, and the row getters read those. Edits check
 * busy() first, because an engine call during a scan would block the main thread. The model
 * ignores its own FmPrefsChanged posts, so it refreshes itself after posting. Rows can be the
 * tree's own records, so changing an entry changes the node as well.
 */
#include "gui/settings/prefs/sk_gfm_prefs_model.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_misc.h"
#include "engine/include/src_comm.h"
#include "gui/settings/prefs/fm_prefs_changed.h"
#include "gui/settings/prefs/fm_properties.h"

#include <QTimer>

#include <cstring>

using namespace gfm;

namespace {

// Lets rootItems() return a reference even when no tree is loaded.
const std::vector<std::unique_ptr<FmNode>> kNoNodes;

// Depth first, a node before its children; the first match wins and nullptr means none.
FmNode *find_path(const std::vector<std::unique_ptr<FmNode>> &nodes, const QString &path) {
    for (const auto &n : nodes) {
        if (n->path == path) return n.get();
        if (FmNode *f = find_path(n->children, path)) return f;
    }
    return nullptr;
}

// strnlen stops at the field's end, so a text that fills the field without a closing null is read
// correctly.
QString field(const char *p, size_t n) {
    return QString::fromUtf8(p, qsizetype(strnlen(p, n)));
}

// A translated format's %s and %d filled in order (the arguments are
// texts from the engine and are not read as formats).
QString fill(const QString &format, const QStringList &args) {
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        // Once the arguments run out, further placeholders are copied as they stand. Inserted text
        // is not scanned again, so a %s within a file name stays literal.
        if (format[i] == '%' && i + 1 < format.size() &&
            (format[i + 1] == 's' || format[i + 1] == 'd') && next < args.size()) {
            out += args[next++];
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

}  // namespace

SKGFMPrefsModel::SKGFMPrefsModel(FmPrefsEngine *engine, FmPrefsPrompts *prompts, QObject *parent)
    : QObject(parent), engine_(engine), prompts_(prompts) {
    connect(FmPrefsChanged::center(), &FmPrefsChanged::posted, this, [this](QObject *sender) {
        if (sender != this) reload();
    });
}

SKGFMPrefsModel::~SKGFMPrefsModel() = default;

const std::vector<std::unique_ptr<FmNode>> &SKGFMPrefsModel::rootItems() const {
    return root_ ? root_->children : kNoNodes;
}

FmNode *SKGFMPrefsModel::nodeWithPath(const QString &path) const {
    return find_path(rootItems(), path);
}

bool SKGFMPrefsModel::engineIdle() {
    return !engine_->busy();
}

// Node and description pointers obtained earlier are invalid after this call. The selection
// survives by path, not by pointer.
void SKGFMPrefsModel::reload() {
    // Taken before root_.reset() frees the node that parent_ points to.
    const QString shown = parent_ ? parent_->path : QString();
    parent_ = nullptr;
    properties_.clear();
    root_.reset();
    descs_.clear();
    // While the engine works the call would wait for the scan's end on the
    // main thread: the tree stays empty as for the engine's empty answer.
    std::optional<QByteArray> reply =
        engine_->busy() ? std::optional<QByteArray>(QByteArray()) : engine_->getFmInfo(0);
    // An empty reply means the engine works: get_fm_sources: would wait for
    // the scan's end, so the old records stay.
    if (reply && !reply->isEmpty()) {
        sources_ = engine_->getFmSources(7);
        // Drops an incomplete record at the end, leaving a whole number of SrcComm records.
        sources_.truncate(sources_.size() / qsizetype(sizeof(SrcComm)) *
                          qsizetype(sizeof(SrcComm)));
    }
    if (!reply) {
        VXLog("Got nil value from get_fm_info");
    } else {
        // Decoded into locals first: if decoding fails, the members stay empty instead of partly
        // filled.
        std::unique_ptr<FmNode> root;
        QList<FmPropertyDesc> descs;
        if (fm_decode_info(*reply, &descs, &root) == FmDecodeOk) {
            root_ = std::move(root);
            descs_ = std::move(descs);
        }
    }
    // Sent before the selection is restored, so listeners learn of the new tree before its rows.
    emit reloaded();
    // If the path no longer exists, nothing is selected and the rows stay empty, which still has
    // to be announced.
    if (FmNode *again = shown.isEmpty() ? nullptr : nodeWithPath(shown)) selectNode(again);
    else emit propertiesChanged();
}

void SKGFMPrefsModel::selectNode(FmNode *node, bool control) {
    parent_ = node;
    rebuildProperties(control);
}

void SKGFMPrefsModel::rebuildProperties(bool control) {
    // The switch is a toggle that persists: hidden properties stay shown for later selections
    // until control is given again.
    if (control) display_invisible_ = !display_invisible_;
    properties_ = parent_ ? fm_properties_for_node(*parent_, descs_, display_invisible_)
                          : QList<FmPropertyRef>();
    emit propertiesChanged();
}

// Checks both the row and its description index, so the row getters can use properties_[row] once
// this returns non-null. The pointer leads into descs_ and must not be kept across a reload.
const FmPropertyDesc *SKGFMPrefsModel::descriptorForRow(int row) const {
    if (row < 0 || row >= properties_.size()) return nullptr;
    const int i = properties_[row]->desc_index;
    if (i < 0 || i >= descs_.size()) {
        VXLog("Invalid parameter not satisfying: %s", "propertyDescriptorIndex != nil");
        return nullptr;
    }
    return &descs_[i];
}

QString SKGFMPrefsModel::labelForRow(int row) const {
    const FmPropertyDesc *d = descriptorForRow(row);
    if (!d) return QString();
    return d->label.isEmpty() ? VXLocalizedString("No property label") : d->label;
}

QString SKGFMPrefsModel::valueTextForRow(int row) const {
    const FmPropertyDesc *d = descriptorForRow(row);
    if (!d) return QString();
    QString text;
    // On failure the text is the error message; it is logged and also shown in the cell.
    if (!fm_value_text(*d, properties_[row]->value, &text)) VXLog("%s", qUtf8Printable(text));
    return text;
}

bool SKGFMPrefsModel::setHereForRow(int row) const {
    return descriptorForRow(row) && (properties_[row]->bits & FmProperty::SetHere);
}

bool SKGFMPrefsModel::setHereEnabledForRow(int row) const {
    return descriptorForRow(row) && fm_set_here_enabled(*properties_[row]);
}

// Asks the engine with test set. Only a positive count, modules that would be switched off, brings
// up the question; a refusal counts as allowed here and is left to the real call to report.
bool SKGFMPrefsModel::exclusionAllowed(const QString &path, const QVariant &value) {
    const int32_t would = engine_->setFmProperty(path, value, true);
    return would <= 0 || prompts_->confirmExclusion();
}

// True only when the engine accepted a changed value. The entry is updated after the answer, so a
// refused edit leaves the row as it was.
bool SKGFMPrefsModel::editValue(int row, const QVariant &edited) {
    const FmPropertyDesc *d = descriptorForRow(row);
    if (!d || !parent_) return false;
    if (engine_->busy()) {
        prompts_->showBusyWarning();
        return false;
    }
    FmPropertyRef entry = properties_[row];
    if (!fm_row_editable(*d, *entry)) return false;
    FmEditValue v;
    QString error;
    if (!fm_value_from_edit(*d, edited, &v, &error)) {
        VXLog("Not sent: %s", qUtf8Printable(error));
        return false;
    }
    const QString path = fm_property_path(*parent_, *d);
    // Only switching a module on within an exclusion group can displace others, so only that case
    // asks.
    if (d->type == FmPropertyDesc::Bool && d->name == "enabled" && parent_->excl_group > 0 &&
        v.stored.toInt() == 1 && !exclusionAllowed(path, v.sent))
        return false;
    // Retyping an inherited value therefore sends nothing and does not make it the node's own
    // setting; setHere() does that.
    if (v.stored == entry->value) return false;
    const int32_t answer = engine_->setFmProperty(path, v.sent, false);
    if (answer < 0) {
        prompts_->showEditError(answer);
        return false;
    }
    // Only what the engine took is shown.
    entry->value = v.stored;
    if (d->name.startsWith("frontend_")) VXApplication::globalSetObject(v.stored, d->name);
    // The node now sets it itself.
    entry->bits = (entry->bits | FmProperty::SetHere) &
                  ~(FmProperty::ValueFromAncestor | FmProperty::OwnValueReplaced);
    FmPrefsChanged::post(this);
    emit propertiesChanged();
    // Other modules were switched off, so the tree is out of date. reload() replaces the nodes and
    // rows, so it runs later from the event loop rather than inside the edit.
    if (answer > 0) QTimer::singleShot(100, this, &SKGFMPrefsModel::reload);
    return true;
}

// Returns the state the box should show afterwards; !checked means the click is undone.
bool SKGFMPrefsModel::setHere(int row, bool checked) {
    const FmPropertyDesc *d = descriptorForRow(row);
    if (!d || !parent_) return !checked;
    if (engine_->busy()) {
        prompts_->showBusyWarning();
        return !checked;
    }
    FmPropertyRef entry = properties_[row];
    if (!fm_set_here_enabled(*entry)) return !checked;
    const QString path = fm_property_path(*parent_, *d);
    // Both marks must be gone before fm_set_inherited_value, which leaves a row alone while either
    // is set.
    const int cleared = entry->bits & ~(FmProperty::SetHere | FmProperty::ValueFromAncestor);
    const bool excl = parent_->excl_group > 0;
    if (checked) {
        engine_->setFmProperty(path, entry->value, false);
        entry->bits = cleared | FmProperty::SetHere;
    } else {
        // Removing the node's own setting can uncover an inherited one that switches the module
        // on, so this asks too. Declining leaves the box checked.
        if (excl && d->name == "enabled" && !exclusionAllowed(path, QVariant())) return true;
        engine_->setFmProperty(path, QVariant(), false);
        entry->bits = cleared;
        // When no ancestor sets the property, the entry keeps the value it had.
        fm_set_inherited_value(entry, *parent_, descs_);
    }
    // In an exclusion group the change can affect other nodes, so the whole tree is read again;
    // otherwise updating this entry is enough.
    if (excl) {
        FmPrefsChanged::post(this);
        reload();
    } else {
        emit propertiesChanged();
    }
    return checked;
}

// The busy check comes before the question, so the user is not asked to confirm something that
// cannot be done.
void SKGFMPrefsModel::resetAll() {
    if (engine_->busy()) {
        prompts_->showBusyWarning();
        return;
    }
    if (!prompts_->confirmReset()) return;
    engine_->setDefaultPrefs();
    FmPrefsChanged::post(this);
    reload();
}

// Searches by the record's index field, not its position, and gives "None" when no record matches.
QString SKGFMPrefsModel::sourceString(int index) const {
    const qsizetype n = sources_.size() / qsizetype(sizeof(SrcComm));
    for (qsizetype i = 0; i < n; ++i) {
        SrcComm rec;
        // Copied out because the byte array does not promise the alignment a SrcComm needs.
        std::memcpy(&rec, sources_.constData() + i * qsizetype(sizeof rec), sizeof rec);
        if (rec.index != index) continue;
        const QString name = field(rec.name, sizeof rec.name);
        const QString group = field(rec.group, sizeof rec.group);
        const QString location = field(rec.location, sizeof rec.location);
        if (!name.isEmpty())
            return fill(VXLocalizedString("%s file \"%s\" from %s"), {group, name, location});
        return fill(VXLocalizedString("%s from %s"), {group, location});
    }
    return VXLocalizedString("None");
}

// One source is described in full, several are only counted, and a node without any gives an empty
// text rather than "None".
QString SKGFMPrefsModel::sourceText(const FmNode &node) const {
    if (node.source_indices.size() == 1) return sourceString(node.source_indices[0]);
    if (node.source_indices.size() > 1)
        return fill(VXLocalizedString("%d sources"), {QString::number(node.source_indices.size())});
    return QString();
}
