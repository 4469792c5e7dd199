/*
 * Turns each learning call into a message to the Backend, packing numbers and byte blocks as
 * sklink values and unpacking the reply into a byte array, a number or a text. With no backend
 * these calls give an empty array, -1 or an empty text. Adding samples is answered later: a
 * receiver object travels with the request, and the message sent to that receiver runs the
 * caller's completion.
 */
#include "gui/settings/gfm/agfm_engine.h"

#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/status_block.h"
#include "platform/link/server.h"

namespace {

// Copies the kUiProtocol table into a sklink::Protocol, so that a receiver has the selectors,
// arguments and one-way marks the table declares.
sklink::Protocol ui_protocol() {
    std::vector<sklink::Method> methods;
    for (const ScMethod &m : kUiProtocol)
        methods.push_back(
            {m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
    return sklink::Protocol("UIProtocol", std::move(methods));
}

sklink::Value bytes_value(const QByteArray &b) {
    return sklink::Value(
        sklink::bytes_from(reinterpret_cast<const uint8_t *>(b.constData()), size_t(b.size())));
}

// A failed result and an empty reply both come out as an empty array. agfm_parse_answer turns
// either down, since it is shorter than the head record.
QByteArray bytes_of(const sklink::Result &r) {
    if (!r.ok()) return {};
    const sklink::Bytes &b = r.value.as_bytes();
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
}

}  // namespace

BackendAgfmEngine::BackendAgfmEngine(Backend *backend) : backend_(backend) {}

BackendAgfmEngine::~BackendAgfmEngine() = default;

// May still be null when there is no shared backend, so each caller tests it.
Backend *BackendAgfmEngine::backend() const {
    return backend_ ? backend_ : Backend::backend();
}

int32_t BackendAgfmEngine::newAgfm() {
    Backend *b = backend();
    // -1 falls under the interface's "0 or below: none", so a missing backend reads as having no
    // type to work on.
    return b ? b->sendInt("new_agfm") : -1;
}

// done can run before this returns, when there is no backend or the send fails; otherwise it runs
// when the answer arrives. The caller must have its own state set before calling.
void BackendAgfmEngine::startAddAgfmFiles(int32_t serial, const QByteArray &list,
                                          std::function<void(const QByteArray &)> done) {
    Backend *b = backend();
    if (!b) {
        done({});
        return;
    }
    // One receiver per request: a late answer of an earlier one reaches its own.
    auto receiver = std::make_shared<sklink::Servant>(ui_protocol());
    // Shared by the answer handler and the failure path at the end. Whichever comes first empties
    // it with std::exchange before calling, and the other finds nothing to call, so done runs at
    // most once.
    auto once = std::make_shared<std::function<void(const QByteArray &)>>(std::move(done));
    receiver->on("add_agfm_files_complete:", [once](sklink::Invocation &call) {
        const sklink::Bytes &data = call.arg(0).as_bytes();
        if (*once)
            std::exchange(*once, nullptr)(
                QByteArray(reinterpret_cast<const char *>(data.data()), qsizetype(data.size())));
        return sklink::Value();
    });
    // Keeps a reference to the receiver while its answer is awaited, whatever the link does with
    // its own.
    receivers_.push_back(receiver);
    // Eight are held: a ninth request drops the reference to the oldest, answered or not.
    if (receivers_.size() > 8) receivers_.erase(receivers_.begin());
    const sklink::Result r =
        b->send("start_add_agfm_files:list:proxy:",
                {sklink::Value(serial), bytes_value(list),
                 sklink::Value(std::shared_ptr<sklink::Receiver>(receiver))});
    if (!r.ok() && *once) std::exchange(*once, nullptr)(QByteArray());
}

QByteArray BackendAgfmEngine::removeAgfmFiles(int32_t serial, const QByteArray &list) {
    Backend *b = backend();
    if (!b) return {};
    return bytes_of(b->send("remove_agfm_files:list:", {sklink::Value(serial), bytes_value(list)}));
}

QByteArray BackendAgfmEngine::setAgfmMatching(int32_t serial, int32_t level) {
    Backend *b = backend();
    if (!b) return {};
    return bytes_of(
        b->send("set_agfm_matching:value:", {sklink::Value(serial), sklink::Value(level)}));
}

QByteArray BackendAgfmEngine::enableAgfm(int32_t serial, const QStringList &fmPaths) {
    Backend *b = backend();
    if (!b) return {};
    sklink::Array names;
    for (const QString &p : fmPaths) names.push_back(sklink::Value(p.toStdString()));
    return bytes_of(
        b->send("enable_agfm:fms:", {sklink::Value(serial), sklink::Value(std::move(names))}));
}

// The -1 for a missing backend is not 0, so a caller testing for acceptance takes it as a refusal.
int32_t BackendAgfmEngine::setAgfmInfo(int32_t serial, const QByteArray &info) {
    Backend *b = backend();
    return b ? b->sendInt("set_agfm_info:info:", {sklink::Value(serial), bytes_value(info)}) : -1;
}

int32_t BackendAgfmEngine::saveAgfm(int32_t serial) {
    Backend *b = backend();
    return b ? b->sendInt("save_agfm:", {sklink::Value(serial)}) : -1;
}

int32_t BackendAgfmEngine::deleteAgfm(int32_t serial) {
    Backend *b = backend();
    return b ? b->sendInt("delete_agfm:", {sklink::Value(serial)}) : -1;
}

QString BackendAgfmEngine::lastAgfmError(int32_t serial) {
    Backend *b = backend();
    if (!b) return {};
    const sklink::Result r = b->send("last_agfm_error_immediate:", {sklink::Value(serial)});
    // A failed request gives an empty text, just like a reply that holds none.
    return r.ok() ? QString::fromStdString(r.value.as_string()) : QString();
}

void BackendAgfmEngine::requestAbort() {
    // Does not go through backend(), so no message is sent from here and no reply is waited for.
    be_status_request_abort();
}
