/*
 * Builds the rows the properties table shows for one node and converts values to and from text.
 * fm_properties_for_node merges the node's records with what its ancestors set, and
 * fm_set_inherited_value repeats that lookup for a single row whose own setting was taken away.
 * The outcome is kept in each entry's bits, which the style, editable and set-here tests read.
 * fm_value_text and fm_value_from_edit mirror each other by type and ui_type, so a change to one
 * display kind usually needs its counterpart in the other.
 */
#include "gui/settings/prefs/fm_properties.h"

#include "gui/core/extensions/sk_extensions.h"

#include <QLocale>

#include <algorithm>
#include <limits>

namespace gfm {

namespace {

// An entry with either mark has its value settled, by the node itself or by a nearer ancestor.
constexpr int kMarks = FmProperty::SetHere | FmProperty::ValueFromAncestor;

FmPropertyRef find_by_name(const QList<FmPropertyRef> &list, const QList<FmPropertyDesc> &descs,
                           const QString &name) {
    for (const FmPropertyRef &p : list)
        if (p->desc_index >= 0 && p->desc_index < descs.size() &&
            descs[p->desc_index].name == name)
            return p;
    return nullptr;
}

bool valid(const FmProperty &p, const QList<FmPropertyDesc> &descs) {
    return p.desc_index >= 0 && p.desc_index < descs.size();
}

bool fail(QString *error, const char *text) {
    if (error) *error = QString::fromUtf8(text);
    return false;
}

}  // namespace

// The node's own records are listed by shared pointer and changed in place, so the merge also
// updates the tree. Calling it again for the same node is fine, because the inherited marks are
// worked out afresh.
QList<FmPropertyRef> fm_properties_for_node(const FmNode &node, const QList<FmPropertyDesc> &descs,
                                            bool show_hidden) {
    QList<FmPropertyRef> list;
    for (const FmPropertyRef &p : node.properties) {
        if (!valid(*p, descs)) continue;
        // A mark left by an earlier call would make the loop below skip this entry and keep a
        // stale value.
        if (!(p->bits & FmProperty::SetHere)) p->bits &= ~FmProperty::ValueFromAncestor;
        list.append(p);
    }
    // Going from the parent upwards lets the nearest setting win. If the parent sets 5 and the
    // grandparent 9, the entry takes 5 and is marked, and the mark makes the grandparent's turn
    // pass it by.
    for (const FmNode *up = node.parent; up; up = up->parent) {
        for (const FmPropertyRef &a : up->properties) {
            if (!(a->bits & FmProperty::SetHere) || !valid(*a, descs)) continue;
            const FmPropertyDesc &d = descs[a->desc_index];
            if (FmPropertyRef own = find_by_name(list, descs, d.name)) {
                if (own->bits & kMarks) continue;
                own->value = a->value;
                own->bits |= FmProperty::ValueFromAncestor | FmProperty::OwnValueReplaced;
            } else if (d.bits & FmPropertyDesc::ShownOnDescendants) {
                // A fresh record keeps the ancestor's own bits untouched. Its ValueFromAncestor
                // mark also stops farther ancestors from replacing the value once it is in the
                // list.
                auto copy = std::make_shared<FmProperty>(*a);
                copy->bits = FmProperty::CopyOfAncestor | FmProperty::ValueFromAncestor;
                list.append(copy);
            }
        }
    }
    // Both loops above admit only entries that pass valid(), so the unchecked description index
    // here and in the sort stays in range.
    if (!show_hidden)
        list.removeIf([&](const FmPropertyRef &p) {
            return descs[p->desc_index].bits & FmPropertyDesc::Hidden;
        });
    // Stable, so entries with equal labels keep the merge order: the node's own first, then copies
    // from nearer to farther ancestors.
    std::stable_sort(list.begin(), list.end(), [&](const FmPropertyRef &a, const FmPropertyRef &b) {
        return descs[a->desc_index].label.compare(descs[b->desc_index].label) < 0;
    });
    return list;
}

// The caller must clear SetHere and ValueFromAncestor on the row first; with either still set
// nothing happens.
void fm_set_inherited_value(const FmPropertyRef &row, const FmNode &node,
                            const QList<FmPropertyDesc> &descs) {
    if (!valid(*row, descs) || (row->bits & kMarks)) return;
    const QString &name = descs[row->desc_index].name;
    for (const FmNode *at = &node; at; at = at->parent) {
        for (const FmPropertyRef &p : at->properties) {
            // The walk starts at the node itself, whose list normally holds row too, so row is
            // passed over by pointer.
            if (p == row || !(p->bits & FmProperty::SetHere) || !valid(*p, descs) ||
                descs[p->desc_index].name != name)
                continue;
            row->value = p->value;
            row->bits |= FmProperty::ValueFromAncestor | FmProperty::OwnValueReplaced;
            return;
        }
    }
}

FmLabelStyle fm_label_style(const FmProperty &p) {
    if (p.bits & FmProperty::CopyOfAncestor) return FmLabelStyle::Copy;
    if (p.bits & FmProperty::SetHere) return FmLabelStyle::Plain;
    return FmLabelStyle::Inherited;
}

bool fm_row_editable(const FmPropertyDesc &d, const FmProperty &p) {
    return (d.bits & FmPropertyDesc::Editable) && !(p.bits & FmProperty::CopyOfAncestor);
}

bool fm_set_here_enabled(const FmProperty &p) {
    return !(p.bits & (FmProperty::SetWithCarry | FmProperty::CopyOfAncestor));
}

// The pop-up needs both the 32-bit type and ui_type 7; a 64-bit property of that kind is shown as
// text.
FmCellKind fm_cell_kind(const FmPropertyDesc &d) {
    if (d.type == FmPropertyDesc::Bool) return FmCellKind::CheckBox;
    if (d.type == FmPropertyDesc::Int32 && d.ui_type == 7) return FmCellKind::PopUp;
    return FmCellKind::Text;
}

int fm_popup_index(const FmPropertyDesc &d, const QVariant &value) {
    bool ok = false;
    const qlonglong v = value.toLongLong(&ok);
    return ok && v >= 0 && v < d.choices.size() ? int(v) : -1;
}

// On false, out holds the error text rather than staying empty. A value that is merely missing or
// not numeric gives "Invalid" and still returns true.
bool fm_value_text(const FmPropertyDesc &d, const QVariant &value, QString *out) {
    static const char *kType = "Invalid property type key";
    static const char *kUi = "Invalid property ui type key";
    out->clear();
    switch (d.type) {
        case FmPropertyDesc::Bool:
            *out = value.toInt() ? QStringLiteral("1") : QStringLiteral("0");
            return true;
        case FmPropertyDesc::Text:
            *out = value.isValid() ? value.toString() : QStringLiteral("Invalid");
            return true;
        case FmPropertyDesc::Float:
            if (d.ui_type != 0) return fail(out, kUi);
            *out = value.isValid() ? QString::asprintf("%.4f", value.toDouble())
                                   : QStringLiteral("Invalid");
            return true;
        case FmPropertyDesc::Int32:
        case FmPropertyDesc::Int64:
            break;
        default:
            return fail(out, kType);
    }
    bool ok = false;
    const qlonglong v = value.toLongLong(&ok);
    if (!ok) {
        // The display kind is checked here as well, so a bad kind is reported even when the value
        // cannot be read.
        if (d.ui_type < 0 || d.ui_type > 7) return fail(out, kUi);
        *out = QStringLiteral("Invalid");
        return true;
    }
    switch (d.ui_type) {
        case 0:
        case 7:
            *out = QString::number(v);
            return true;
        case 1:
        case 2:
        case 6:
            *out = v < 0 ? QString::number(v) : SKExtensions::stringWithFormattedSize(uint64_t(v));
            return true;
        // Parts are not padded: 3725 gives 1:2:5.
        case 3:
            *out = QString::asprintf("%lld:%lld:%lld", v / 3600, v % 3600 / 60, v % 60);
            return true;
        // The highest byte comes first, so 0x41424344 shows as ABCD; read_integer packs the
        // characters in the same order.
        case 4: {
            const uint32_t u = uint32_t(v);
            const char code[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
            *out = QString::fromLatin1(code, 4);
            return true;
        }
        case 5:
            *out = QString::asprintf("%llx", static_cast<unsigned long long>(v));
            return true;
        default:
            return fail(out, kUi);
    }
}

namespace {

// The reverse of the integer kinds in fm_value_text. Surrounding blanks are ignored, and on false
// out is not written and error, if given, holds the reason.
bool read_integer(const FmPropertyDesc &d, const QString &text, qlonglong *out, QString *error) {
    const QString t = text.trimmed();
    bool ok = false;
    switch (d.ui_type) {
        case 0:
        case 7:
            *out = t.toLongLong(&ok);
            return ok || fail(error, "not a number");
        case 1:
        case 2:
        case 6: {
            bool has = false;
            qlonglong n = SKExtensions::numberWithFormattedSize(t, &has);
            if (!has) return fail(error, "not a size");
            // Rounds to the nearest multiple of 1048576, halves upwards: 1500000 + 524288 =
            // 2024288, and clearing the low 20 bits leaves 1048576.
            if (d.ui_type == 2) n = (n + 524288) & ~qlonglong(0xFFFFF);
            // The same with multiples of 1024: 1500 + 512 = 2012, which becomes 1024.
            if (d.ui_type == 6) n = (n + 512) & ~qlonglong(0x3FF);
            *out = n;
            return true;
        }
        // Parts fill from the left and missing ones count as 0, so "1:30" is one hour and thirty
        // minutes, 5400 seconds.
        case 3: {
            const QStringList parts = t.split(':');
            if (parts.size() > 3) return fail(error, "not a duration");
            qlonglong hms[3] = {0, 0, 0};
            for (qsizetype i = 0; i < parts.size(); ++i) {
                hms[i] = parts[i].trimmed().toLongLong(&ok);
                if (!ok) return fail(error, "not a duration");
            }
            *out = hms[0] * 3600 + hms[1] * 60 + hms[2];
            return true;
        }
        case 4: {
            if (t.size() != 4) return fail(error, "not four ASCII characters");
            uint32_t u = 0;
            for (QChar ch : t) {
                if (ch.unicode() > 0x7F) return fail(error, "not four ASCII characters");
                u = u << 8 | ch.unicode();
            }
            *out = u;
            return true;
        }
        case 5: {
            QString h = t;
            if (h.startsWith("0x", Qt::CaseInsensitive)) h = h.mid(2);
            // Read as unsigned so that sixteen digits fit: the display writes -1 as sixteen f's,
            // and the cast below turns them back into -1.
            const qulonglong u = h.toULongLong(&ok, 16);
            if (!ok) return fail(error, "not a hexadecimal number");
            *out = qlonglong(u);
            return true;
        }
        default:
            return fail(error, "Invalid property ui type key");
    }
}

}  // namespace

bool fm_value_from_edit(const FmPropertyDesc &d, const QVariant &edited, FmEditValue *out,
                        QString *error) {
    switch (d.type) {
        case FmPropertyDesc::Bool: {
            const int v = edited.toInt() != 0 ? 1 : 0;
            *out = {v, v};
            return true;
        }
        case FmPropertyDesc::Text:
            *out = {edited.toString(), edited.toString()};
            return true;
        case FmPropertyDesc::Float: {
            if (d.ui_type != 0) return fail(error, "Invalid property ui type key");
            bool ok = false;
            // Text is read in the C locale, so the decimal separator is a point whatever the
            // user's locale.
            const float f = edited.typeId() == QMetaType::Float
                                ? edited.toFloat(&ok)
                                : QLocale::c().toFloat(edited.toString().trimmed(), &ok);
            if (!ok) return fail(error, "not a number");
            *out = {f, f};
            return true;
        }
        case FmPropertyDesc::Int32:
        case FmPropertyDesc::Int64:
            break;
        default:
            return fail(error, "Invalid property type key");
    }
    qlonglong v = 0;
    if (d.type == FmPropertyDesc::Int32 && d.ui_type == 7) {
        bool ok = false;
        v = edited.toLongLong(&ok);
        if (!ok) return fail(error, "not a menu item");
    } else if (!read_integer(d, edited.toString(), &v, error)) {
        return false;
    }
    if (d.type == FmPropertyDesc::Int32) {
        // A four-character code is an unsigned number in 32 bits.
        if (d.ui_type == 4 || d.ui_type == 5) {
            // Both spellings of a 32-bit pattern are accepted. "ffffffff" reads as 4294967295 and
            // is stored as -1; the sign-extended form with sixteen f's arrives as -1 already,
            // hence the negative lower bound.
            if (v < std::numeric_limits<int32_t>::min() || v > qlonglong(UINT32_MAX))
                return fail(error, "out of range");
            v = int32_t(uint32_t(v));
        } else if (v < std::numeric_limits<int32_t>::min() ||
                   v > std::numeric_limits<int32_t>::max()) {
            return fail(error, "out of range");
        }
        // The QVariant's type matters beyond its value: value_of sends an int as 32 bits and a
        // qlonglong as 64.
        out->stored = int(v);
    } else {
        out->stored = v;
    }
    out->sent = d.ui_type == 3 ? QVariant(double(v)) : out->stored;
    return true;
}

// A node with an empty path gives the bare property name, without a leading slash.
QString fm_property_path(const FmNode &node, const FmPropertyDesc &d) {
    return node.path.isEmpty() ? d.name : node.path + '/' + d.name;
}

}  // namespace gfm
