// What the properties table of the scan-engine panel shows for a node: the
// node's own entries merged with what its ancestors set, and the value texts
// by display kind both ways.
#pragma once

#include "gui/settings/prefs/fm_decode.h"

#include <QList>
#include <QString>
#include <QVariant>

namespace gfm {

// The node's own entries (the same records) with, nearest ancestor first,
// the ancestors' settings: an own entry set neither here nor by a nearer
// ancestor takes the value (marks 8 and 0x8000); a property the node has no
// entry of is added as a read-only copy (marks 4 and 8) when its description
// has flag 2. Hidden properties go unless show_hidden; sorted by label.
QList<FmPropertyRef> fm_properties_for_node(const FmNode &node, const QList<FmPropertyDesc> &descs,
                                            bool show_hidden);

// After the set-here box of row was unchecked: the nearest setting node
// from node upwards gives the row its value (marks 8 and 0x8000); nothing
// when none sets it.
void fm_set_inherited_value(const FmPropertyRef &row, const FmNode &node,
                            const QList<FmPropertyDesc> &descs);

enum class FmLabelStyle { Plain, Inherited, Copy };
FmLabelStyle fm_label_style(const FmProperty &p);
// The row can be edited: the description has flag 1 and the entry is not a copy.
bool fm_row_editable(const FmPropertyDesc &d, const FmProperty &p);
// The set-here box can be changed: neither bit 2 nor mark 4.
bool fm_set_here_enabled(const FmProperty &p);

// The Value column's text; false with an internal-error text for a type or
// display kind outside the table.
bool fm_value_text(const FmPropertyDesc &d, const QVariant &value, QString *out);
// The pop-up row's selection: the value's index, or -1 when it names no choice.
int fm_popup_index(const FmPropertyDesc &d, const QVariant &value);
// The Value cell: a check box, a pop-up (32-bit kind 7) or text.
enum class FmCellKind { CheckBox, PopUp, Text };
FmCellKind fm_cell_kind(const FmPropertyDesc &d);

// An edit read by type and display kind. stored is what the entry holds
// afterwards (the value's own type), sent what the engine is given (seconds
// as a double for durations). False, nothing to send, with a reason, when the
// text does not read as the kind asks.
struct FmEditValue {
    QVariant stored;
    QVariant sent;
};
bool fm_value_from_edit(const FmPropertyDesc &d, const QVariant &edited, FmEditValue *out,
                        QString *error = nullptr);

// The path an edit goes to: the node's path with the property name appended.
QString fm_property_path(const FmNode &node, const FmPropertyDesc &d);

}  // namespace gfm
