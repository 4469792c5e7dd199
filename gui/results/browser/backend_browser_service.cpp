/*
 * Sends the browser's marking and totals commands to the backend and brings each outcome back to
 * the model. A command carries a Servant as its proxy argument, and the Servant's handler shares
 * an Answer with the sending method. A reply, a failed send and the release of an unanswered
 * receiver all end in Answer::finish, where the first one wins.
 */
#include "gui/results/browser/backend_browser_service.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <functional>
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

// Owned by the command's receiver: a command the link drops frees it
// unanswered, and the browser still hears a failure instead of waiting in a
// disabled state.
struct Answer {
    std::function<void(QByteArray, int32_t)> done;
    // The first caller takes done away, so after a reply with status 0 the destructor's -1 does
    // nothing.
    void finish(QByteArray data, int32_t status) {
        if (!done) return;
        auto d = std::move(done);
        // A moved-from std::function has an unspecified state; without this line the test above
        // could let a second answer through.
        done = nullptr;
        // Queued even when already on the main thread, so the model is never called from inside
        // the method that sent the command. The data is captured by value and outlives this
        // object.
        QMetaObject::invokeMethod(qApp, [d, data, status] { d(data, status); },
                                  Qt::QueuedConnection);
    }
    ~Answer() { finish({}, -1); }
};

sklink::Value bytesValue(const QByteArray &b) {
    return sklink::Value(
        sklink::bytes_from(reinterpret_cast<const uint8_t *>(b.constData()), size_t(b.size())));
}

}  // namespace

void BackendBrowserService::nodeSelectList(const QByteArray &paths, bool value) {
    auto answer = std::make_shared<Answer>();
    QPointer<BrowserModel> model = model_;
    // The QPointer is tested when the queued call runs, so an answer that arrives after the
    // model's destruction is dropped.
    answer->done = [model](QByteArray, int32_t status) {
        if (model) model->node_select_complete(status);
    };
    auto receiver = std::make_shared<sklink::Servant>(ui_protocol());
    receiver->on("node_select_complete:", [answer](sklink::Invocation &c) {
        answer->finish({}, c.arg(0).as_i32(-1));
        return sklink::Value();
    });
    if (!backend_->send("node_select_list:value:proxy:",
                        {bytesValue(paths), sklink::Value(int32_t(value ? 1 : 0)),
                         sklink::Value(std::move(receiver))})
             .ok()) {
        VXLog("node_select_list:value:proxy: was not sent");
        // The local answer still holds a reference here, so the destructor has not run even if the
        // failed send already released the receiver.
        answer->finish({}, -1);
    }
}

void BackendBrowserService::treeInfo(int64_t scanKeyref, int32_t flags) {
    auto answer = std::make_shared<Answer>();
    QPointer<BrowserModel> model = model_;
    answer->done = [model](QByteArray data, int32_t status) {
        if (model) model->tree_info_complete(data, status);
    };
    auto receiver = std::make_shared<sklink::Servant>(ui_protocol());
    receiver->on("tree_info_complete:status:", [answer](sklink::Invocation &c) {
        const sklink::Bytes &b = c.arg(0).as_bytes();
        // Copied out of the link's buffer before the queue moves on.
        answer->finish(QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())),
                       c.arg(1).as_i32(-1));
        return sklink::Value();
    });
    if (!backend_->send("tree_info:flags:proxy:",
                        {sklink::Value(scanKeyref), sklink::Value(flags),
                         sklink::Value(std::move(receiver))})
             .ok()) {
        VXLog("tree_info:flags:proxy: was not sent");
        answer->finish({}, -1);
    }
}
