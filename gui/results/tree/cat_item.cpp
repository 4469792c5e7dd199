/*
 * Builds tree items from raw backend records, links them to parents and children, and formats
 * their fields for the columns. Items that are not temporary are listed in a registry under the
 * keyref of their current record, so any change of keyref has to leave and re-enter it. Child
 * records pass through withNodeInfo(), and the list then sets each child's parent and row. Only
 * top_level_item(), children() and their callers fetch through NodeInfoSync; the text and sort
 * methods read the stored record alone.
 */
#include "gui/results/tree/cat_item.h"

#include "gui/results/tree/cat_item_refresher.h"
#include "gui/results/tree/node_info_sync.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_strings.h"
#include "gui/core/extensions/sk_extensions.h"

#include <QStringDecoder>

#include <cstring>
#include <unordered_map>

namespace {

// Registered items by keyref. Holds no ownership; main thread only.
std::unordered_multimap<int64_t, CatItem *> &registry() {
    static std::unordered_multimap<int64_t, CatItem *> r;
    return r;
}

// Several items can share a keyref, so the pointer is compared and just this item's entry goes;
// the others stay findable.
void registry_remove(int64_t keyref, CatItem *item) {
    auto range = registry().equal_range(keyref);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == item) {
            registry().erase(it);
            return;
        }
}

QString yes_or_empty(bool on) {
    return on ? VXLocalizedString("Yes") : QString("");
}

}  // namespace

CatItem::CatItem(bool temporary) {
    if (temporary) flags_ |= kTemporary;
}

CatItem::~CatItem() {
    leave_registry();
}

void CatItem::enter_registry() {
    if (!is_temporary()) registry().emplace(ni_.keyref, this);
}

void CatItem::leave_registry() {
    if (!is_temporary()) registry_remove(ni_.keyref, this);
}

CatItem::Ptr CatItem::make() {
    // The item must belong to a shared_ptr before it is registered, because lookups reach it
    // through weak_from_this().
    Ptr p(new CatItem(false));
    p->enter_registry();
    return p;
}

CatItem::Ptr CatItem::temporaryItem() {
    return Ptr(new CatItem(true));
}

CatItem::Ptr CatItem::withNodeInfo(const NodeInfo &ni, const Ptr &parent) {
    Ptr p = make();
    p->setNodeInfo(ni);
    p->parent_ = parent;
    return p;
}

CatItem::Ptr CatItem::withKeyref(int64_t keyref, bool temporary) {
    Ptr p = temporary ? temporaryItem() : make();
    NodeInfo ni{};
    ni.keyref = keyref;
    // Leaving has to come before the record changes: removal looks under the current keyref, and
    // after the assignment it would miss the old entry and leave a dangling pointer behind.
    p->leave_registry();
    p->ni_ = ni;
    p->enter_registry();
    // The new record's parent_keyref is 0, not -2, so this flag sticks until the real parent is
    // known.
    p->set_needs_parent_refresh(true);
    p->set_needs_refresh(true);
    return p;
}

CatItem::Ptr CatItem::withSearchResult(const char *bytes, size_t length) {
    Ptr p = temporaryItem();
    // Both parts must be there in full, 640 bytes; a shorter result gives a temporary item without
    // a record.
    if (length < sizeof(NodeInfo) + 256) return p;
    NodeInfo ni;
    memcpy(&ni, bytes, sizeof ni);
    p->setNodeInfo(ni);
    const char *path = bytes + sizeof ni;
    p->set_parent_name(QString::fromUtf8(path, qsizetype(strnlen(path, 256))));
    return p;
}

CatItem::Ptr CatItem::existing_item_with_keyref(int64_t keyref) {
    auto range = registry().equal_range(keyref);
    for (auto it = range.first; it != range.second; ++it)
        if (Ptr p = it->second->weak_from_this().lock()) return p;
    return nullptr;
}

void CatItem::set_all_need_refresh() {
    for (auto &entry : registry()) entry.second->set_needs_refresh(true);
}

size_t CatItem::registered_count() {
    return registry().size();
}

bool CatItem::load_child_nodes(const char *bytes, size_t length) {
    const size_t n = bytes ? length / sizeof(NodeInfo) : 0;
    if (n == 0) return false;
    std::vector<Ptr> kids;
    kids.reserve(n);
    Ptr self = shared_from_this();
    for (size_t i = 0; i < n; i++) {
        NodeInfo ni;
        memcpy(&ni, bytes + i * sizeof ni, sizeof ni);
        kids.push_back(withNodeInfo(ni, self));
    }
    set_children(std::move(kids));
    return true;
}

CatItem::Ptr CatItem::top_level_item() {
    Ptr top = make();
    // -2 is the parent keyref that is_root() tests for, so the children loaded here are roots. The
    // item itself keeps keyref 0, which is where add_keyref_path() stops climbing.
    if (NodeInfoSync *sync = NodeInfoSync::shared())
        top->load_child_nodes(sync->node_children_info(-2));
    return top;
}

CatItem::Ptr CatItem::refreshed_item_with_keyref(int64_t keyref, CatItemRefresher *refresher) {
    Ptr item = withKeyref(keyref, false);
    if (refresher) refresher->refresh(item);
    return item;
}

const std::vector<CatItem::Ptr> &CatItem::children() {
    // An empty answer does not set the loaded bit, so the next call fetches again. The returned
    // reference is to the live list and changes with it.
    if (!loaded_children() && n_children() >= 1) {
        if (NodeInfoSync *sync = NodeInfoSync::shared())
            load_child_nodes(sync->node_children_info(keyref()));
    }
    return children_;
}

CatItem::Ptr CatItem::child_with_keyref(int64_t keyref) {
    for (const Ptr &c : children())
        if (c->keyref() == keyref) return c;
    return nullptr;
}

// Unlike load_child_nodes(), this marks the children as loaded even when no whole record came.
// Rows go on from the present size: with 100 children loaded, the first new one gets row 100.
void CatItem::append_child_nodes(const char *bytes, size_t length) {
    const size_t n = bytes ? length / sizeof(NodeInfo) : 0;
    Ptr self = shared_from_this();
    children_.reserve(children_.size() + n);
    for (size_t i = 0; i < n; i++) {
        NodeInfo ni;
        memcpy(&ni, bytes + i * sizeof ni, sizeof ni);
        children_.push_back(withNodeInfo(ni, self));
        children_.back()->row_ = int(children_.size() - 1);
    }
    flags_ |= kChildrenLoaded;
}

void CatItem::set_children(std::vector<Ptr> children) {
    // The comparison is by pointer. The loaded test matters for an empty list on an unloaded item:
    // the lists are equal, but the bit must still be set.
    if (loaded_children() && children == children_) return;
    // Items that leave the list no longer point back into it.
    for (auto &c : children_) c->parent_.reset(), c->row_ = -1;
    children_ = std::move(children);
    Ptr self = shared_from_this();
    int row = 0;
    // Runs after the old children were detached, so an item present in both lists ends up with
    // this parent and its new row.
    for (auto &c : children_) c->parent_ = self, c->row_ = row++;
    flags_ |= kChildrenLoaded;
}

CatItem::Ptr CatItem::rootParent() {
    // The walk starts at the item itself, so a root returns itself; a parent that has been freed
    // ends it with null.
    for (Ptr p = shared_from_this(); p; p = p->parent())
        if (p->is_root()) return p;
    return nullptr;
}

bool CatItem::is_subroot() const {
    Ptr p = parent();
    return p && p->is_root();
}

void CatItem::add_keyref_path(QByteArray *data) const {
    auto append = [data](int64_t v) {
        char le[8];
        for (int i = 0; i < 8; i++) le[i] = char((uint64_t(v) >> (8 * i)) & 0xff);
        data->append(le, 8);
    };
    // Each value takes eight bytes, low byte first. Adding item 5 under 3 and then item 7 directly
    // under the top gives 5, 3, 0, 7. An ancestor with keyref 0 ends the climb, since its 0 would
    // read as a separator.
    if (!data->isEmpty()) append(0);
    append(ni_.keyref);
    for (Ptr p = parent(); p && p->keyref() != 0; p = p->parent()) append(p->keyref());
}

void CatItem::setNodeInfo(const NodeInfo &ni) {
    // Registered items are filed by keyref, so a new keyref means moving the entry. With the same
    // keyref, or for a temporary item, the record is simply overwritten.
    if (ni.keyref != ni_.keyref && !is_temporary()) {
        leave_registry();
        ni_ = ni;
        enter_registry();
    } else {
        ni_ = ni;
    }
    flags_ |= kNodeInfoLoaded;
}

void CatItem::set_needs_refresh(bool on) {
    flags_ = on ? (flags_ | kNeedsRefresh) : (flags_ & ~kNeedsRefresh);
}

void CatItem::set_needs_parent_refresh(bool on) {
    // A root has no parent record to fetch, so the request is turned into a clear and any old
    // parent name is dropped.
    if (on && ni_.parent_keyref == -2) {
        parent_name_.clear();
        has_parent_name_ = false;
        on = false;
    }
    flags_ = on ? (flags_ | kNeedsParentRefresh) : (flags_ & ~kNeedsParentRefresh);
}

QString CatItem::total_size_str() const {
    if (is_dir()) return "--";
    return SKExtensions::stringWithFormattedSize(uint64_t(total_size()));
}

QString CatItem::rsrc_size_str() const {
    if (is_dir()) return "--";
    if (ni_.rsize <= 0) return "";
    return SKExtensions::stringWithFormattedSize(uint64_t(ni_.rsize));
}

QDateTime CatItem::date(uint32_t seconds) {
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC);
}

// Zero gives no text here, but date() still turns it into the start of 1970, and that is the value
// the sort uses.
QString CatItem::date_str(uint32_t seconds) {
    if (seconds == 0) return "";
    return SKExtensions::shortDateTimeDescription(date(seconds));
}

QString CatItem::code_str(uint32_t code) {
    if (code == 0) return "";
    const unsigned char c[4] = {uchar(code >> 24), uchar(code >> 16), uchar(code >> 8),
                                uchar(code)};
    // One byte outside printable ASCII switches the whole code to hex: 0x54455854 gives TEXT,
    // while 0x00000041 gives 0x00000041.
    for (unsigned char ch : c)
        if (ch < 0x20 || ch > 0x7e)
            return QString::asprintf("0x%02x%02x%02x%02x", c[0], c[1], c[2], c[3]);
    return QString::fromLatin1(reinterpret_cast<const char *>(c), 4);
}

QByteArray CatItem::cname() const {
    return QByteArray(ni_.name, qsizetype(strnlen(ni_.name, sizeof ni_.name)));
}

QString CatItem::name() const {
    const QByteArray raw = cname();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens on the conversion to QString, so hasError() means something only after this
    // line. Being stateless, the decoder also reports a sequence cut off at the end as an error.
    const QString text = utf8(raw);
    if (utf8.hasError()) return "";
    return VXString::trimmingWhitespace(text);
}

QString CatItem::ok() const {
    if (is_bad()) return VXLocalizedString("Bad");
    if (is_good()) return VXLocalizedString("OK");
    return "";
}

QString CatItem::in_qs_cat() const {
    return yes_or_empty(ni_.flags & NI_IN_QS_CAT);
}
QString CatItem::from_journal() const {
    return yes_or_empty(ni_.flags & NI_FROM_JOURNAL);
}

QString CatItem::fragments() const {
    if (is_dir()) return "";
    // A fork in a single extent is not fragmented and is left out: 3 data and 2 resource extents
    // give 3+2R, 1 and 2 give 2R, 1 and 1 give nothing.
    const int32_t d = ni_.n_dextents, r = ni_.n_rextents;
    if (d >= 2 && r >= 2) return QString::asprintf("%d+%dR", d, r);
    if (d >= 2) return QString::asprintf("%d", d);
    if (r >= 2) return QString::asprintf("%dR", r);
    return "";
}

QString CatItem::description() const {
    return QString::asprintf(
        "<CatItem: %p> %s keyref %lld data %lld rsrc %d total %lld "
        "created %u modified %u dir %d bad %d flags 0x%x children %d",
        static_cast<const void *>(this), name().toUtf8().constData(),
        static_cast<long long>(ni_.keyref), static_cast<long long>(ni_.dsize), ni_.rsize,
        static_cast<long long>(total_size()), ni_.created_date, ni_.modified_date, is_dir(),
        is_bad(), ni_.flags, ni_.n_children);
}

QVariant CatItem::valueForIdent(const QString &ident) const {
    if (ident == "created_date") return created_date_str();
    if (ident == "access_date") return access_date_str();
    if (ident == "fragments") return fragments();
    if (ident == "ok") {
        if (is_good()) return VXLocalizedString("Good");
        if (is_bad()) return VXLocalizedString("Bad");
        return QString("");
    }
    if (ident == "creator_code_str") return creator_code_str();
    if (ident == "type_code_str") return type_code_str();
    if (ident == "rsize") return rsrc_size_str();
    if (ident == "cat_grp") return QString::asprintf("%x", ni_.cat_grp);
    if (ident == "start_block")
        return QString::asprintf("%llx", static_cast<unsigned long long>(ni_.start_block));
    if (ident == "in_qs_cat") return in_qs_cat();
    if (ident == "from_journal") return from_journal();
    if (ident == "compressed")
        return isCompressed() ? QVariant(VXLocalizedString("Yes")) : QVariant();
    // An unknown ident gives an empty string rather than a null QVariant.
    return QString("");
}

// Dates, sizes and counts are returned unformatted so that they compare by value: as text, 10
// would sort before 9. Idents without a case here, such as the type and creator codes, sort by
// their displayed text.
QVariant CatItem::sortValueForIdent(const QString &ident) const {
    if (ident == "created_date") return created_date();
    if (ident == "access_date") return access_date();
    if (ident == "fragments") return ni_.n_dextents;
    if (ident == "ok") return ok();
    if (ident == "rsize") return ni_.rsize;
    if (ident == "cat_grp") return ni_.cat_grp;
    if (ident == "start_block") return qlonglong(ni_.start_block);
    if (ident == "compressed") return isCompressed();
    return valueForIdent(ident);
}
