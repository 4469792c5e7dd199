// The registry reply comes from SKBackend: any bytes decode to a tree whose
// entries all name a description of the list, or to nothing at all.
#include "gui/settings/prefs/fm_decode.h"
#include "gui/settings/prefs/fm_properties.h"

#include <cstdint>
#include <cstdlib>

static void walk(const gfm::FmNode &n, const QList<gfm::FmPropertyDesc> &descs,
                 const gfm::FmNode *parent) {
    if (n.parent != parent) abort();
    for (const gfm::FmPropertyRef &p : n.properties)
        if (p->desc_index < 0 || p->desc_index >= descs.size()) abort();
    // What the table would show of the node.
    for (const gfm::FmPropertyRef &p : gfm::fm_properties_for_node(n, descs, true)) {
        QString text;
        gfm::fm_value_text(descs[p->desc_index], p->value, &text);
    }
    for (const auto &c : n.children) walk(*c, descs, &n);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray reply(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<gfm::FmPropertyDesc> descs;
    std::unique_ptr<gfm::FmNode> root;
    const int r = gfm::fm_decode_info(reply, &descs, &root);
    if (r != gfm::FmDecodeOk) {
        if (root || !descs.isEmpty()) abort();
        return 0;
    }
    if (!root) abort();
    for (const auto &c : root->children) walk(*c, descs, nullptr);
    return 0;
}
