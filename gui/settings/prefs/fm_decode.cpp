/*
 * Decodes the registry reply into a list of property descriptions and a tree of nodes.
 * fm_decode_info reads the descriptions first, because a property carries only an index into them
 * and its type decides how its value is read. It then reads nodes until the reply ends and hangs
 * each one into the tree by its path. All functions share one cursor and one context; the first
 * error text is kept in the context, and a false or null result travels up and stops the decoding.
 */
#include "gui/settings/prefs/fm_decode.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <QByteArray>

#include <algorithm>

namespace gfm {

QString FmNode::displayName() const {
    if (!name.isEmpty()) return name;
    return path.section('/', -1);
}

QString FmNode::description() const {
    return QString::asprintf("<FmNode: %p> (name: %s; children: %u)", static_cast<const void *>(this),
                             qUtf8Printable(name), unsigned(children.size()));
}

namespace {

// The reader keeps its own first failure; ours names the panel's decoder.
bool sync(TaggedCursor &c, bool ok, const char *error) {
    // Only the reader's generic texts, those starting with the 7 characters "tagged_", are
    // replaced. The pointer is stored, not the text, so error must outlive the cursor; callers
    // pass literals.
    if (!ok && c.error && std::strncmp(c.error, "tagged_", 7) == 0) c.error = error;
    return ok;
}

// For values that were read correctly but make no sense, where the cursor has no error of its own
// yet. An error already in the cursor or the context wins. Returns false so that callers can
// return the call directly.
bool fail(FmDecodeContext &ctx, TaggedCursor &c, const char *error) {
    if (!c.error) c.error = error;
    if (ctx.error.isEmpty()) ctx.error = QString::fromUtf8(c.error);
    return false;
}

// Passes ok through and copies the cursor's error to the context on the first failure.
bool noted(FmDecodeContext &ctx, TaggedCursor &c, bool ok) {
    if (!ok && ctx.error.isEmpty() && c.error) ctx.error = QString::fromUtf8(c.error);
    return ok;
}

}  // namespace

bool nsdecode_char(TaggedCursor &c, int8_t *out) {
    return sync(c, tagged_decode_char(c, out), "nsdecode_char synchronization error");
}

bool nsdecode_int(TaggedCursor &c, int32_t *out) {
    return sync(c, tagged_decode_int(c, out), "nsdecode_int synchronization error");
}

bool nsdecode_long_long(TaggedCursor &c, int64_t *out) {
    return sync(c, tagged_decode_long_long(c, out), "nsdecode_long_long synchronization error");
}

bool nsdecode_float(TaggedCursor &c, float *out) {
    return sync(c, tagged_decode_float(c, out), "nsdecode_float synchronization error");
}

bool nsdecode_string(TaggedCursor &c, QString *out) {
    // Kept static so that constData stays valid and the text is looked up just once. On failure
    // the output is cleared rather than left with old contents.
    static const QByteArray bad = VXLocalizedString("Bad string").toUtf8();
    std::string s;
    const bool ok = sync(c, tagged_decode_string(c, &s, bad.constData()),
                         "nsdecode_string synchronization error");
    *out = ok ? QString::fromStdString(s) : QString();
    return ok;
}

bool nsdecode_bytes(TaggedCursor &c, std::vector<uint8_t> *out) {
    return sync(c, tagged_decode_bytes(c, out), "nsdecode_bytes synchronization error");
}

bool fm_decode_property_desc_list(FmDecodeContext &ctx, TaggedCursor &c) {
    const char *error = "fm_decode_property_desc_list: Decoder synchronization error";
    int32_t count = 0;
    if (!noted(ctx, c, nsdecode_int(c, &count))) return false;
    if (count < 0) return fail(ctx, c, error);
    // Each description takes at least 32 bytes: a count beyond the reply is a fault.
    if (size_t(count) > size_t(c.end - c.p) / 32) return fail(ctx, c, error);
    ctx.descs.clear();
    ctx.descs.reserve(count);
    for (int32_t i = 0; i < count; ++i) {
        FmPropertyDesc d;
        int8_t type, ui, bits;
        QString choices;
        // The && chain fixes the order of reading and stops at the first failure, so the
        // uninitialised chars are used only when every read succeeded.
        if (!noted(ctx, c,
                   nsdecode_char(c, &type) && nsdecode_char(c, &ui) && nsdecode_char(c, &bits) &&
                       nsdecode_long_long(c, &d.min) && nsdecode_long_long(c, &d.max) &&
                       nsdecode_string(c, &d.name) && nsdecode_string(c, &d.label) &&
                       nsdecode_string(c, &d.description) && nsdecode_string(c, &choices)))
            return false;
        d.type = type;
        d.ui_type = ui;
        // The detour through uint8_t stops sign extension: a byte read as -128 becomes 128, not a
        // negative int with all the high bits set.
        d.bits = uint8_t(bits);
        // Empty parts are kept, so "a::b" gives three choices and the later ones keep their
        // positions.
        d.choices = choices.split(':');
        ctx.descs.append(std::move(d));
    }
    return true;
}

bool fm_decode_property(FmDecodeContext &ctx, TaggedCursor &c, FmPropertyRef *out) {
    const char *error = "fm_decode_property: Decoder synchronization error";
    auto p = std::make_shared<FmProperty>();
    int32_t index = 0;
    if (!noted(ctx, c, nsdecode_int(c, &index))) return false;
    // The index must be checked before the switch, which takes the value's type from the
    // description.
    if (index < 0 || index >= ctx.descs.size()) return fail(ctx, c, error);
    p->desc_index = index;
    bool ok = false;
    switch (ctx.descs[index].type) {
        case FmPropertyDesc::Bool: {
            int8_t v;
            if ((ok = nsdecode_char(c, &v))) p->value = int(v);
            break;
        }
        case FmPropertyDesc::Int32: {
            int32_t v;
            if ((ok = nsdecode_int(c, &v))) p->value = int(v);
            break;
        }
        case FmPropertyDesc::Int64: {
            int64_t v;
            if ((ok = nsdecode_long_long(c, &v))) p->value = qlonglong(v);
            break;
        }
        case FmPropertyDesc::Text: {
            QString v;
            if ((ok = nsdecode_string(c, &v))) p->value = v;
            break;
        }
        case FmPropertyDesc::Float: {
            float v;
            if ((ok = nsdecode_float(c, &v))) p->value = v;
            break;
        }
        // The size of a value of unknown type is unknown too, so it cannot be skipped and decoding
        // ends.
        default:
            return fail(ctx, c, error);
    }
    int32_t bits = 0;
    // If the value failed, ok is false and the bits are not read; noted then records the value's
    // error.
    if (!noted(ctx, c, ok && nsdecode_int(c, &bits))) return false;
    p->bits = bits;
    *out = std::move(p);
    return true;
}

bool fm_decode_property_list(FmDecodeContext &ctx, TaggedCursor &c, QList<FmPropertyRef> *out) {
    const char *error = "fm_decode_property_list: Decoder synchronization error";
    out->clear();
    int32_t count = 0;
    if (!noted(ctx, c, nsdecode_int(c, &count))) return false;
    // An entry takes at least 12 bytes.
    if (count < 0 || size_t(count) > size_t(c.end - c.p) / 12) return fail(ctx, c, error);
    for (int32_t i = 0; i < count; ++i) {
        FmPropertyRef p;
        // The entries read so far stay in out, but fm_decode_node discards the whole node on
        // failure.
        if (!fm_decode_property(ctx, c, &p)) return false;
        out->append(std::move(p));
    }
    return true;
}

bool fm_decode_source_indices(FmDecodeContext &ctx, TaggedCursor &c, QList<int> *out) {
    out->clear();
    std::vector<uint8_t> mask;
    if (!noted(ctx, c, nsdecode_bytes(c, &mask))) return false;
    // Bytes 0x05 and 0x80 give 0, 2 and 15: bits 0 and 2 of the first byte, then 8 * 1 + 7.
    for (size_t i = 0; i < mask.size(); ++i)
        for (int j = 0; j < 8; ++j)
            if (mask[i] & (1u << j)) out->append(int(8 * i + j));
    return true;
}

// Reads the fields in the order they are sent: path, name, source mask, three chars, properties.
// On any failure the partly filled node is freed and null returned.
std::unique_ptr<FmNode> fm_decode_node(FmDecodeContext &ctx, TaggedCursor &c) {
    auto node = std::make_unique<FmNode>();
    int8_t leaf, kind, excl;
    if (!noted(ctx, c, nsdecode_string(c, &node->path) && nsdecode_string(c, &node->name)))
        return nullptr;
    if (!fm_decode_source_indices(ctx, c, &node->source_indices)) return nullptr;
    if (!noted(ctx, c,
               nsdecode_char(c, &leaf) && nsdecode_char(c, &kind) && nsdecode_char(c, &excl)))
        return nullptr;
    node->leaf = leaf;
    node->kind = kind;
    node->excl_group = excl;
    if (!fm_decode_property_list(ctx, c, &node->properties)) return nullptr;
    return node;
}

// Looks at direct children only and compares the full path, not its last component. The child
// stays owned by node.
FmNode *fm_find_child_with_path(const QString &path, const FmNode *node) {
    for (const auto &child : node->children)
        if (child->path == path) return child.get();
    return nullptr;
}

namespace {

// Under its parent; a node whose parent is missing goes under the root, and
// a path met before is dropped.
void place(FmNode *root, std::unique_ptr<FmNode> node) {
    const QStringList parts = node->path.split('/');
    if (node->path.isEmpty()) return;
    FmNode *at = root;
    QString prefix;
    int depth = 0;
    // Follows the path down as far as nodes exist. With only "a" in the tree, "a/b" stops at depth
    // 1, its last component, and goes under "a"; "a/b/c" also stops at 1, short of its parent, and
    // goes under the root; a second "a" reaches the end and is dropped. A parent therefore has to
    // arrive before its children, as nodes are not moved later.
    for (; depth < parts.size(); ++depth) {
        prefix = depth ? prefix + '/' + parts[depth] : parts[depth];
        FmNode *child = fm_find_child_with_path(prefix, at);
        if (!child) break;
        at = child;
    }
    if (depth == parts.size()) return;
    if (depth < parts.size() - 1) at = root;
    auto &kids = at->children;
    // Null marks a top-level node; the tree model relies on this to find such a node among the
    // root items.
    node->parent = at == root ? nullptr : at;
    kids.push_back(std::move(node));
    // Sorting moves the owning pointers, not the nodes, so parent links and other node pointers
    // stay valid. Names that differ only in case keep their order of arrival.
    std::stable_sort(kids.begin(), kids.end(), [](const auto &a, const auto &b) {
        return a->name.compare(b->name, Qt::CaseInsensitive) < 0;
    });
}

}  // namespace

int fm_decode_info(const QByteArray &reply, QList<FmPropertyDesc> *descs,
                   std::unique_ptr<FmNode> *root, QString *error) {
    descs->clear();
    root->reset();
    if (error) error->clear();
    // An empty reply has its own result and leaves the error text empty.
    if (reply.isEmpty()) return FmDecodeEmpty;
    FmDecodeContext ctx;
    TaggedCursor c = tagged_cursor(reply.constData(), size_t(reply.size()));
    std::unique_ptr<FmNode> top;
    bool ok = fm_decode_property_desc_list(ctx, c);
    while (ok && !tagged_at_end(c)) {
        std::unique_ptr<FmNode> node = fm_decode_node(ctx, c);
        if (!node) {
            ok = false;
            break;
        }
        ctx.root = top.get();
        // The first node becomes the root whatever its path. Later paths are matched from its
        // children down, without the root's path as a prefix.
        if (!top)
            top = std::move(node);
        else
            place(top.get(), std::move(node));
    }
    if (ok && !top) {
        // Descriptions without a root: nothing to show.
        ok = false;
        ctx.error = QStringLiteral("fm_decode_info: no root node");
    }
    // The outputs are filled only after complete success, so here they are still as cleared at the
    // start.
    if (!ok) {
        VXLog("%s", qUtf8Printable(ctx.error));
        if (error) *error = ctx.error;
        return FmDecodeFailed;
    }
    *descs = std::move(ctx.descs);
    *root = std::move(top);
    return FmDecodeOk;
}

// Prints the stored name, not displayName, so a node known only by its path shows an empty name.
static void dump(const FmNode &node, int level, QString *out) {
    *out += QString(2 * level, ' ') + QStringLiteral("Name: ") + node.name + '\n';
    for (const auto &child : node.children) dump(*child, level + 1, out);
}

QString fm_dump_tree(const FmNode &node) {
    QString out;
    dump(node, 0, &out);
    return out;
}

}  // namespace gfm
