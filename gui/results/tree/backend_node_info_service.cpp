/*
 * Turns the node-info requests into asynchronous backend commands and carries each answer back to
 * the caller's Done. The public start methods only pick a selector and pack arguments; the private
 * start() adds a receiver as the last argument and shares one Answer with its reply handler. A
 * reply, a refused send or the end of the Answer, whichever comes first, takes Done and posts it
 * to the application's event loop, so Done never runs inside the call that made the request.
 */
#include "gui/results/tree/backend_node_info_service.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/base/app_delegate.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>

namespace {

const sklink::Protocol &ui_protocol() {
    static const sklink::Protocol p = [] {
        std::vector<sklink::Method> methods;
        for (const ScMethod &m : kUiProtocol)
            methods.push_back(
                {m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
        return sklink::Protocol("UiProtocol", std::move(methods));
    }();
    return p;
}

}  // namespace

BackendNodeInfoService::BackendNodeInfoService(Backend *backend, std::function<bool()> idle)
    : backend_(backend), idle_(std::move(idle)) {}

// A function given at construction wins over the delegate; with neither, the backend's own
// pending() decides.
bool BackendNodeInfoService::isBackendIdle() {
    if (idle_) return idle_();
    SKAppDelegate *d = SKAppDelegate::shared();
    return d ? d->isBackendIdle() : !backend_->pending();
}

void BackendNodeInfoService::start_node_info_list(const QByteArray &keyrefs, Done done) {
    start("node_info_list_async:proxy:",
          {sklink::Value(sklink::bytes_from(reinterpret_cast<const uint8_t *>(keyrefs.constData()),
                                            size_t(keyrefs.size())))},
          false, std::move(done));
}

void BackendNodeInfoService::start_node_children_info(int64_t keyref, Done done) {
    start("node_children_info_async:proxy:", {sklink::Value(keyref)}, false, std::move(done));
}

void BackendNodeInfoService::start_node_children_page(int64_t keyref, int32_t start_at,
                                                      int32_t count, Done done) {
    // Sent as counted, so a status of 250 arrives with its data; for the two commands above the
    // same status would arrive with empty data.
    start("node_children_page:start:count:proxy:",
          {sklink::Value(keyref), sklink::Value(start_at), sklink::Value(count)}, true,
          std::move(done));
}

namespace {

// Owned by the command's receiver: a command the backend link drops (its
// death ends every queued command) frees the receiver unanswered, and the
// request then fails instead of holding the queue for good.
struct Answer {
    NodeInfoService::Done done;
    bool counted = false;  // a status >= 0 is a count and comes with data
    void finish(QByteArray data, int32_t status) {
        // done is emptied before anything is posted, so the destructor's finish() after a normal
        // reply does nothing.
        if (!done) return;
        NodeInfoService::Done d = std::move(done);
        done = nullptr;
        const bool with_data = counted ? status >= 0 : status == 0;
        // The lambda holds copies because the Answer may be gone by the time the event loop runs
        // it.
        QMetaObject::invokeMethod(
            qApp, [d, data, status, with_data] { d(with_data ? data : QByteArray(), status); },
            Qt::QueuedConnection);
    }
    ~Answer() { finish({}, -1); }
};

}  // namespace

void BackendNodeInfoService::start(const char *selector, sklink::Args args, bool counted,
                                   Done done) {
    // Once this function returns, only the receiver's handler holds the Answer, so letting go of
    // the receiver is what triggers the destructor's failure answer.
    auto answer = std::make_shared<Answer>();
    answer->done = std::move(done);
    answer->counted = counted;
    auto receiver = std::make_shared<sklink::Servant>(ui_protocol());
    receiver->on("node_info_complete:status:", [answer](sklink::Invocation &c) {
        const sklink::Bytes &b = c.arg(0).as_bytes();
        // Copied out of the link's buffer before the queue moves on.
        answer->finish(QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())),
                       c.arg(1).as_i32(-1));
        return sklink::Value();
    });
    args.push_back(sklink::Value(std::move(receiver)));
    if (!backend_->send(selector, std::move(args)).ok()) {
        VXLog("%s was not sent", selector);
        answer->finish({}, -1);
    }
}
