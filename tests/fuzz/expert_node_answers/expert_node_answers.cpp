// The node inspector's rows from the backend's answers for one node: its
// record, the extents of both forks, the compressed sizes and the first
// bytes, each cut from the input at lengths the input gives. Only whole
// records count; every row has a value.
#include "gui/results/expert/node_inspector_model.h"
#include "tests/gui/results/expert/fake_expert_engine.h"

#include <cstdlib>
#include <cstring>

namespace {

// The next piece: a 16-bit length, then that many bytes (fewer at the end).
QByteArray take(const uint8_t *&p, const uint8_t *end) {
    if (end - p < 2) return {};
    size_t n = size_t(p[0]) | size_t(p[1]) << 8;
    p += 2;
    n = std::min(n, size_t(end - p));
    QByteArray b(reinterpret_cast<const char *>(p), qsizetype(n));
    p += n;
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static sktest::FakeExpertEngine engine;
    const uint8_t *p = data, *end = data + size;
    QByteArray node = take(p, end);
    // Mostly a whole record, so the fork paths are reached.
    if (!node.isEmpty() && (uint8_t(node[0]) & 1)) {
        node = node.leftJustified(sizeof(NodeInfo), '\0', true);
        NodeInfo ni;
        memcpy(&ni, node.constData(), sizeof ni);
        ni.keyref = 9;
        node = QByteArray(reinterpret_cast<const char *>(&ni), sizeof ni);
    }
    engine.node_infos[9] = node;
    engine.extents0[9] = take(p, end);
    engine.extents1[9] = take(p, end);
    engine.compressed[9] = take(p, end);
    const QByteArray first = take(p, end);
    engine.file_data = [first](int64_t, int64_t, int32_t, int32_t) { return first; };
    NodeInspectorModel model(&engine);
    NodeInfo item{};
    item.keyref = 9;
    model.load_catitem(CatItem::withNodeInfo(item, nullptr));
    if (model.labels().size() != model.values().size()) abort();
    if (node.size() != qsizetype(sizeof(NodeInfo)) && !model.labels().isEmpty()) abort();
    const size_t extents = size_t(engine.extents0[9].size() / 16 + engine.extents1[9].size() / 16);
    if (size_t(model.labels().size()) > 40 + extents) abort();
    engine.sent.clear();
    return 0;
}
