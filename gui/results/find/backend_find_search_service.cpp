/*
 * Sends a search request as one of three backend commands and brings its outcome back to the
 * controller. Each search has its own Answer, shared between search() and the handler of the
 * receiver passed along as proxy. A reply, a failed send or the destruction of the Answer finishes
 * it, whichever comes first, and the result is then posted to the application's event loop.
 */
#include "gui/results/find/backend_find_search_service.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <functional>
#include <memory>

namespace {

// Built from kUiProtocol on the first call and shared by the receivers of all later searches.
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

// Owned by the receiver: a dropped command still ends the search (as a
// failure with no matches) instead of leaving the interface disabled.
struct Answer {
    std::function<void(int32_t, int32_t, int32_t)> done;
    int32_t set = 0;
    void finish(int32_t status, int32_t count, int32_t s) {
        if (!done) return;
        // The callback is taken out before it is posted, so a second finish(), such as the one
        // from the destructor after a normal reply, finds it empty and does nothing.
        auto d = std::move(done);
        done = nullptr;
        // Queued even when already on the main thread: the controller is never called from inside
        // search().
        QMetaObject::invokeMethod(qApp, [d, status, count, s] { d(status, count, s); },
                                  Qt::QueuedConnection);
    }
    ~Answer() { finish(-1, 0, set); }
};

}  // namespace

void BackendFindSearchService::search(const find::SearchRequest &r, const QByteArray &keyrefs) {
    auto answer = std::make_shared<Answer>();
    // Set before anything can fail, because the destructor reports this number when no reply
    // comes.
    answer->set = r.set;
    // The controller may be deleted while a search is running; the guarded pointer then turns null
    // and the result is dropped.
    QPointer<FindSearchController> controller = controller_;
    answer->done = [controller](int32_t status, int32_t count, int32_t set) {
        if (controller) controller->search_complete(status, count, set);
    };
    auto receiver = std::make_shared<sklink::Servant>(ui_protocol());
    // The handler's copy keeps the Answer alive after search() returns. Once the receiver and its
    // handler are gone, the last reference goes too and the destructor reports the failure.
    receiver->on("search_complete:count:set:", [answer](sklink::Invocation &c) {
        answer->finish(c.arg(0).as_i32(-1), c.arg(1).as_i32(0), c.arg(2).as_i32(answer->set));
        return sklink::Value();
    });
    const sklink::Value kr(sklink::bytes_from(reinterpret_cast<const uint8_t *>(keyrefs.constData()),
                                              size_t(keyrefs.size())));
    const sklink::Value criteria(uint32_t(r.flags)), set(int32_t(r.set));
    sklink::Result sent;
    const char *selector = "";
    switch (r.kind) {
        case find::SearchRequest::kName:
            selector = "search_list:by_name:criteria:result:proxy:";
            sent = backend_->send(selector, {kr, sklink::Value(r.text.toStdString()), criteria, set,
                                             sklink::Value(receiver)});
            break;
        case find::SearchRequest::kSize:
            selector = "search_list:by_size:to:criteria:result:proxy:";
            sent = backend_->send(selector, {kr, sklink::Value(int64_t(r.from)),
                                             sklink::Value(int64_t(r.to)), criteria, set,
                                             sklink::Value(receiver)});
            break;
        case find::SearchRequest::kDate:
            selector = "search_list:by_date:to:criteria:result:proxy:";
            sent = backend_->send(selector, {kr, sklink::Value(int64_t(r.from)),
                                             sklink::Value(int64_t(r.to)), criteria, set,
                                             sklink::Value(receiver)});
            break;
        case find::SearchRequest::kNone: break;
    }
    if (!sent.ok()) {
        VXLog("%s was not sent", selector);
        // Reports the failure at once with the request's own set; the destructor's later call has
        // no effect.
        answer->finish(-1, 0, r.set);
    }
}
