// The scan engine's settings registry as get_fm_info: sends it: a list of
// property descriptions, then the nodes depth first (the first is the hidden
// root). The reply comes from another process: every item is read within
// the reply, an entry must name a description of the list, and the first
// fault ends decoding with an empty tree.
#pragma once

#include "engine/include/tagged_stream.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <vector>

// The application's view of the registry (the engine has types of the
// same names).
namespace gfm {

// One description of the list; entries refer to it by its position.
struct FmPropertyDesc {
    enum Type { Bool = 0, Int32 = 1, Int64 = 2, Text = 3, Float = 4 };
    enum Flag { Editable = 1, ShownOnDescendants = 2, Hidden = 4 };
    int type = 0;
    int ui_type = 0;
    int bits = 0;
    int64_t min = 0;
    int64_t max = 0;
    QString name;
    QString label;
    QString description;
    QStringList choices;
};

// One entry of a node. The engine sends bits 1 (set on this node) and 2
// (set with flag 2 of its definition); the panel adds marks that are never
// sent back.
struct FmProperty {
    enum Bits {
        SetHere = 1,
        SetWithCarry = 2,
        CopyOfAncestor = 4,
        ValueFromAncestor = 8,
        OwnValueReplaced = 0x8000,
    };
    int desc_index = -1;
    // bool: int (0/1), Int32: int, Int64: qlonglong, Text: QString, Float: float
    QVariant value;
    int bits = 0;
};
using FmPropertyRef = std::shared_ptr<FmProperty>;

class FmNode {
  public:
    QString path;
    QString name;
    QList<int> source_indices;
    int leaf = 0;
    int kind = 0;
    int excl_group = 0;
    QList<FmPropertyRef> properties;
    // Ordered by name without regard to case.
    std::vector<std::unique_ptr<FmNode>> children;
    FmNode *parent = nullptr;  // none for the root's children

    // The name shown: the name, else the last component of the path.
    QString displayName() const;
    QString description() const;
};

// Thin wrappers of the tagged reader with the texts the panel logs.
bool nsdecode_char(TaggedCursor &c, int8_t *out);
bool nsdecode_int(TaggedCursor &c, int32_t *out);
bool nsdecode_long_long(TaggedCursor &c, int64_t *out);
bool nsdecode_float(TaggedCursor &c, float *out);
bool nsdecode_string(TaggedCursor &c, QString *out);
bool nsdecode_bytes(TaggedCursor &c, std::vector<uint8_t> *out);

struct FmDecodeContext {
    QList<FmPropertyDesc> descs;
    FmNode *root = nullptr;
    QString error;  // the first fault's text
};

bool fm_decode_property_desc_list(FmDecodeContext &ctx, TaggedCursor &c);
bool fm_decode_property(FmDecodeContext &ctx, TaggedCursor &c, FmPropertyRef *out);
bool fm_decode_property_list(FmDecodeContext &ctx, TaggedCursor &c, QList<FmPropertyRef> *out);
// Bit j of byte i is source 8i + j: ascending.
bool fm_decode_source_indices(FmDecodeContext &ctx, TaggedCursor &c, QList<int> *out);
std::unique_ptr<FmNode> fm_decode_node(FmDecodeContext &ctx, TaggedCursor &c);
FmNode *fm_find_child_with_path(const QString &path, const FmNode *node);

enum FmDecodeResult { FmDecodeOk = 0, FmDecodeEmpty = -1, FmDecodeFailed = -2 };

// On FmDecodeFailed, error holds the fault's text (also logged) and the
// outputs are empty. Every node's parent link is set; the root's children
// have none.
int fm_decode_info(const QByteArray &reply, QList<FmPropertyDesc> *descs,
                   std::unique_ptr<FmNode> *root, QString *error = nullptr);

// One line per node, "Name: " indented two spaces a level.
QString fm_dump_tree(const FmNode &node);

}  // namespace gfm
