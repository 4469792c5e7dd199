/*
 * Fetches node records by sending a command to the backend and waiting for its reply, and keeps
 * the process-wide pointer to the source in use.
 */
#include "gui/results/tree/node_info_sync.h"

#include "gui/core/backend/backend.h"

namespace {
NodeInfoSync *g_shared = nullptr;
}

NodeInfoSync::~NodeInfoSync() {
    // Only the current source clears the pointer; destroying a replaced one leaves its successor
    // in place.
    if (g_shared == this) g_shared = nullptr;
}

NodeInfoSync *NodeInfoSync::shared() {
    return g_shared;
}

void NodeInfoSync::setShared(NodeInfoSync *sync) {
    g_shared = sync;
}

QByteArray BackendNodeInfoSync::bytes(const char *selector, int64_t keyref) {
    sklink::Result r = backend_->send(selector, {sklink::Value(keyref)});
    if (!r.ok() || !r.value.is(sklink::Value::Type::bytes)) return {};
    const sklink::Bytes &b = r.value.as_bytes();
    // Copied, because the reply dies on return.
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
}

QByteArray BackendNodeInfoSync::node_children_info(int64_t keyref) {
    return bytes("node_children_info:", keyref);
}

QByteArray BackendNodeInfoSync::node_info_with_keyref(int64_t keyref) {
    return bytes("node_info_with_keyref:", keyref);
}
