/*
 * Sorts the backend's reports by selector and passes on to the browser only those it is waiting
 * for. receive() hands a call's selector and arguments to dispatch(), which first settles reports
 * that do not concern the browser, then checks that the model still exists, and then that its
 * state fits the report. Handled and ignored reports alike return an empty value, except the
 * alert, so the sender cannot tell them apart by the reply.
 */
#include "gui/results/browser/browser_callbacks.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/results/browser/browser_model.h"

#include <QByteArray>

BrowserCallbacks::BrowserCallbacks(BrowserModel *model) : model_(model) {}

const sklink::Protocol &BrowserCallbacks::protocol() {
    static const sklink::Protocol p = [] {
        std::vector<sklink::Method> methods;
        for (const ScMethod &m : kUiProtocol)
            methods.push_back(
                {m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
        return sklink::Protocol("UiProtocol", std::move(methods));
    }();
    return p;
}

const sklink::Method *BrowserCallbacks::find_method(std::string_view selector) const {
    return protocol().find(selector);
}

sklink::Value BrowserCallbacks::receive(sklink::Invocation &call) {
    return dispatch(call.selector(), call.args());
}

namespace {

QByteArray bytesOf(const sklink::Value &v) {
    const sklink::Bytes &b = v.as_bytes();
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
}

// A short argument list reads as nil instead of running past its end. nil is static because a
// reference to it is returned.
const sklink::Value &argAt(const sklink::Args &args, size_t i) {
    static const sklink::Value nil;
    return i < args.size() ? args[i] : nil;
}

}  // namespace

sklink::Value BrowserCallbacks::dispatch(const std::string &selector, const sklink::Args &args) {
    const char *sel = selector.c_str();
    // Answered with 0 without showing anything, whether or not the model still exists.
    if (selector == "alert_title:msg:defbutn:altbutn:otherbutn:") return sklink::Value(int32_t(0));
    if (selector == "test_function:") {
        VXLog("%s called in SKFileBrowser: %d", "-[SKFileBrowser test_function:]",
              argAt(args, 0).as_i32());
        return {};
    }
    if (selector == "recover_complete:info:") {
        // Recoveries complete at the main window; one stray report must not
        // end the application.
        VXLog("invalid recover_complete instance: %s", sel);
        return {};
    }
    // Tested before the model, so a report meant for others is not logged as one that came too
    // late.
    const bool ours = selector == "node_select_complete:" ||
                      selector == "tree_info_complete:status:" ||
                      selector == "search_complete:count:set:" ||
                      selector == "set_scans_readiness:";
    if (!ours) return {};
    if (!model_) {
        VXLog("%s after the results browser closed: ignored", sel);
        return {};
    }
    if (selector == "node_select_complete:") {
        if (model_->uiState() != BrowserModel::kMarking) {
            VXLog("node_select_complete: without a marking: ignored");
            return {};
        }
        model_->node_select_complete(argAt(args, 0).as_i32(-1));
    } else if (selector == "tree_info_complete:status:") {
        // Totals have a flag of their own, apart from the uiState that marking and searching use.
        if (!model_->fetchingTotals()) {
            VXLog("tree_info_complete:status: without a request: ignored");
            return {};
        }
        model_->tree_info_complete(bytesOf(argAt(args, 0)), argAt(args, 1).as_i32(-1));
    } else if (selector == "search_complete:count:set:") {
        // The handler is tested too, because calling an empty std::function throws.
        if (model_->uiState() != BrowserModel::kSearching || !searchComplete) {
            VXLog("search_complete:count:set: without a search: ignored");
            return {};
        }
        searchComplete(argAt(args, 0).as_i32(-1), argAt(args, 1).as_i32(), argAt(args, 2).as_i32());
    } else {
        // Records are 12 bytes long: 24 bytes pass as two records, 30 leave 6 over and the whole
        // report is dropped. An empty report passes.
        const QByteArray data = bytesOf(argAt(args, 0));
        // A length that is not whole records may be misaligned throughout.
        if (data.size() % 12 != 0) {
            VXLog("set_scans_readiness: with %lld bytes, not whole records: ignored",
                  static_cast<long long>(data.size()));
            return {};
        }
        // The model comes first in the condition, so its table is updated even when no
        // readinessChanged handler is set.
        if (model_->set_scans_readiness(data) && readinessChanged) readinessChanged();
    }
    return {};
}
