/*
 * Sends node information and learned-type requests to the backend, each with a servant made for
 * that request alone. The servant passes on the UI protocol's calls to the application's report
 * receiver, except for the one completion call it answers itself. That completion resets the
 * processing state and hands a copy of the data to the handler if the delegate still exists.
 */
#include "gui/shell/flows/sk_node_info_relay.h"

#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "platform/link/protocol.h"

#include <QPointer>

namespace {

// Built once from the protocol table on first use and then shared by the servants made here.
const sklink::Protocol &uiProtocol() {
    static const sklink::Protocol p = [] {
        std::vector<sklink::Method> methods;
        for (const ScMethod &m : kUiProtocol)
            methods.push_back(
                {m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
        return sklink::Protocol("UiProtocol", std::move(methods));
    }();
    return p;
}

// A deep copy, so the handler may keep the data after the invocation has ended.
QByteArray copyOf(const sklink::Value &v) {
    const sklink::Bytes &b = v.as_bytes();
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
}

sklink::Value bytesValue(const QByteArray &b) {
    return sklink::Value(
        sklink::bytes_from(reinterpret_cast<const uint8_t *>(b.constData()), size_t(b.size())));
}

// Registers a forwarder for each selector in the table; the caller then replaces the one it
// handles itself. The report receiver is looked up at each call, not when the servant is made, and
// without one the call is answered with an empty value.
std::shared_ptr<sklink::Servant> forwarding(
    const std::function<std::shared_ptr<sklink::Receiver>()> &reports) {
    auto s = std::make_shared<sklink::Servant>(uiProtocol());
    for (const ScMethod &m : kUiProtocol)
        s->on(m.selector, [reports](sklink::Invocation &c) {
            std::shared_ptr<sklink::Receiver> r = reports ? reports() : nullptr;
            return r ? r->receive(c) : sklink::Value();
        });
    return s;
}

}  // namespace

std::shared_ptr<sklink::Servant> SKNodeInfoRelay::nodeInfoReceiver(QObject *delegate,
                                                                    NodeInfoHandler handler) {
    auto s = forwarding(h_.reports);
    QPointer<QObject> who(delegate);
    auto state = h_.setProcessingState;
    // The state returns to 0 even when the delegate has gone; only the handler is skipped then. A
    // status of 5 reaches the handler as a null array and 5, whatever bytes came with it.
    s->on("node_info_complete:status:", [who, handler, state](sklink::Invocation &c) {
        if (state) state(0);
        const int32_t status = c.arg(1).as_i32();
        if (who && handler) handler(status == 0 ? copyOf(c.arg(0)) : QByteArray(), status);
        return sklink::Value();
    });
    return s;
}

bool SKNodeInfoRelay::start_node_info_list(const QByteArray &keyrefs, QObject *delegate,
                                           NodeInfoHandler handler) {
    Backend *b = h_.backend ? h_.backend() : nullptr;
    if (!b) return false;
    // Set before sending, so that a quick answer's reset to 0 is not overwritten by this 14.
    if (h_.setProcessingState) h_.setProcessingState(14);
    return b->send("node_info_list_async:proxy:",
                   {bytesValue(keyrefs), sklink::Value(nodeInfoReceiver(delegate, std::move(handler)))})
        .ok();
}

bool SKNodeInfoRelay::start_node_children_info(int64_t keyref, QObject *delegate, NodeInfoHandler handler) {
    Backend *b = h_.backend ? h_.backend() : nullptr;
    if (!b) return false;
    if (h_.setProcessingState) h_.setProcessingState(14);
    return b->send("node_children_info_async:proxy:",
                   {sklink::Value(keyref), sklink::Value(nodeInfoReceiver(delegate, std::move(handler)))})
        .ok();
}

bool SKNodeInfoRelay::start_add_agfm_files(int32_t number, const QByteArray &list, QObject *delegate,
                                           AgfmHandler handler) {
    Backend *b = h_.backend ? h_.backend() : nullptr;
    if (!b) return false;
    auto s = forwarding(h_.reports);
    QPointer<QObject> who(delegate);
    auto state = h_.setProcessingState;
    s->on("add_agfm_files_complete:", [who, handler, state](sklink::Invocation &c) {
        if (state) state(0);
        if (who && handler) handler(copyOf(c.arg(0)));
        return sklink::Value();
    });
    // As with the node requests, the busy state goes up before the command that will lead to its
    // reset.
    if (h_.setProcessingState) h_.setProcessingState(15);
    return b->send("start_add_agfm_files:list:proxy:",
                   {sklink::Value(number), bytesValue(list), sklink::Value(s)})
        .ok();
}
