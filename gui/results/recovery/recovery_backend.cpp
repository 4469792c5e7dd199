/*
 * Carries a recovery's three questions to the backend process as messages and turns the answers
 * into plain values. The RAID description and the recovery folder are answered within the call.
 * Totals arrive later through a receiver object sent along with the request, and TotalsAnswer
 * makes sure the caller hears exactly once, on the main thread, whether the answer comes, sending
 * fails or the receiver is dropped.
 */
#include "gui/results/recovery/recovery_backend.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>

#include <memory>

namespace {

// Built from the protocol table on first use and shared by the receivers of later requests.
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
// unanswered, and the caller still hears a failure.
struct TotalsAnswer {
    std::function<void(std::optional<TreeInfo>)> done;
    // done is moved out first, so a second finish, including the destructor's, does nothing. The
    // call is queued on qApp, so the caller never hears back from inside its own treeInfoList
    // call.
    void finish(std::optional<TreeInfo> t) {
        if (!done) return;
        auto d = std::move(done);
        done = nullptr;
        QMetaObject::invokeMethod(
            qApp, [d, t] { d(t); }, Qt::QueuedConnection);
    }
    ~TotalsAnswer() { finish(std::nullopt); }
};

}  // namespace

// The shared backend is looked up on each call rather than stored, so the service may be created
// before there is one.
Backend *BackendRecoveryService::backend() const {
    return backend_ ? backend_ : Backend::backend();
}

std::optional<RaidSetDescription> BackendRecoveryService::raidInfo(const QString &setName) {
    Backend *b = backend();
    if (!b || setName.isEmpty()) return std::nullopt;
    sklink::Result r = b->send("get_raid_info:", {sklink::Value(setName.toStdString())});
    if (!r.ok()) return std::nullopt;
    const sklink::Bytes &bytes = r.value.as_bytes();
    const QByteArray data(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    auto d = raidSetInfoRecord(data);
    // An empty answer gives none quietly; one of the wrong size is logged, as it suggests the two
    // sides disagree about the record.
    if (!d && !data.isEmpty()) VXLog("get_raid_info: answered %lld bytes", (long long)data.size());
    return d;
}

void BackendRecoveryService::treeInfoList(const QList<int64_t> &keyrefs,
                                          std::function<void(std::optional<TreeInfo>)> done) {
    auto answer = std::make_shared<TotalsAnswer>();
    answer->done = std::move(done);
    Backend *b = backend();
    if (!b || keyrefs.isEmpty()) {
        answer->finish(std::nullopt);
        return;
    }
    // The keys travel as one block of 8-byte integers in the machine's own byte order; three
    // keyrefs make 24 bytes.
    std::vector<uint8_t> list(size_t(keyrefs.size()) * 8);
    memcpy(list.data(), keyrefs.constData(), list.size());
    auto receiver = std::make_shared<sklink::Servant>(ui_protocol());
    // The handler shares ownership of the answer, so it lives as long as the receiver does.
    // Capturing it by reference would leave it dangling once this method returns.
    receiver->on("tree_info_complete:status:", [answer](sklink::Invocation &c) {
        const sklink::Bytes &bytes = c.arg(0).as_bytes();
        const QByteArray data(reinterpret_cast<const char *>(bytes.data()),
                              qsizetype(bytes.size()));
        const int32_t status = c.arg(1).as_i32(-1);
        // Totals count only with status 0 and a record of the exact size; otherwise the caller
        // hears none.
        answer->finish(status == 0 ? treeInfoExactRecord(data) : std::nullopt);
        return sklink::Value();
    });
    if (!b->send("tree_info_list:proxy:",
                 {sklink::Value(sklink::bytes_from(list.data(), list.size())),
                  sklink::Value(std::move(receiver))})
             .ok()) {
        VXLog("tree_info_list:proxy: was not sent");
        answer->finish(std::nullopt);
    }
}

bool BackendRecoveryService::setRecoveryDir(const QString &path) {
    Backend *b = backend();
    return b && b->sendInt("set_recovery_dir:", {sklink::Value(path.toStdString())}) == 0;
}
