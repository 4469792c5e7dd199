/*
 * Carries the scan file commands over the shared Backend link. Deleting a scan, listing media and
 * setting a medium wait for a reply and return it. Saving and loading go through queue(), which
 * sends a receiver object along with the command; the backend calls that receiver later, and the
 * completion runs then. current() hands out one proxy for the whole process unless another backend
 * has been installed.
 */
#include "gui/results/scanfiles/scan_file_backend.h"

#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "platform/link/server.h"

#include <memory>
#include <vector>

ScanFileBackend::~ScanFileBackend() = default;

namespace {

// Stands for no link, a failed send and, as the fallback given to as_i32(), a reply that holds no
// number.
constexpr int32_t kNoAnswer = -6;

sklink::Protocol uiProtocol() {
    std::vector<sklink::Method> methods;
    for (const ScMethod &m : kUiProtocol)
        methods.push_back({m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
    return sklink::Protocol("UIProtocol", std::move(methods));
}

// The length is passed along because packed keyrefs are binary and usually contain zero bytes.
sklink::Value bytesValue(const QByteArray &b) {
    return sklink::Value(sklink::bytes_from(reinterpret_cast<const uint8_t *>(b.constData()), size_t(b.size())));
}

class ProxyScanFileBackend : public ScanFileBackend {
  public:
    void saveScanFile(const QString &path, const QByteArray &keyrefs, Completion done) override {
        queue("save_scan_file:keyrefs:proxy:", "save_scan_file_complete:", path, keyrefs, std::move(done));
    }
    void loadScansFromFile(const QString &path, const QByteArray &keyrefs, Completion done) override {
        queue("load_scans_from_file:keyrefs:proxy:", "load_scans_from_file_complete:", path, keyrefs,
              std::move(done));
    }
    int32_t deleteScan(int64_t keyref) override {
        Backend *b = Backend::backend();
        if (!b) return kNoAnswer;
        const sklink::Result r = b->send("delete_scan:", {sklink::Value(keyref)});
        return r.ok() ? r.value.as_i32(kNoAnswer) : kNoAnswer;
    }
    // An empty result can mean no link, a failed send or an empty answer; the caller cannot tell
    // these apart.
    QByteArray mediaChoices(int64_t keyref, bool showAll) override {
        Backend *b = Backend::backend();
        if (!b) return {};
        const sklink::Result r =
            b->send("get_media_choices_for_scan:show_all:", {sklink::Value(keyref), sklink::Value(showAll)});
        if (!r.ok()) return {};
        const sklink::Bytes &bytes = r.value.as_bytes();
        return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    }
    int32_t setMedia(int32_t mediaID, int64_t keyref) override {
        Backend *b = Backend::backend();
        if (!b) return kNoAnswer;
        const sklink::Result r = b->send("set_media:for_scan:", {sklink::Value(mediaID), sklink::Value(keyref)});
        return r.ok() ? r.value.as_i32(kNoAnswer) : kNoAnswer;
    }

  private:
    // Without a link, done runs before this returns, so callers must have set up their own state
    // before they queue a command.
    void queue(const char *selector, const char *completion, const QString &path, const QByteArray &keyrefs,
               Completion done) {
        Backend *b = Backend::backend();
        if (!b) {
            done(kNoAnswer);
            return;
        }
        // One receiver per command: a late answer of an earlier one reaches its own.
        auto receiver = std::make_shared<sklink::Servant>(uiProtocol());
        // Shared by the reply handler and the failed-send path below. Whichever comes first swaps
        // the function for null before calling it, so the completion cannot run twice, even if it
        // leads back here.
        auto once = std::make_shared<Completion>(done);
        receiver->on(completion, [once](sklink::Invocation &call) {
            if (*once) std::exchange(*once, nullptr)(call.arg(0).as_i32(kNoAnswer));
            return sklink::Value();
        });
        // Stored before sending, so the receiver is already held when the answer comes. A ninth
        // command makes the list let go of its oldest receiver.
        receivers_.push_back(receiver);
        if (receivers_.size() > 8) receivers_.erase(receivers_.begin());
        const sklink::Result r = b->send(selector, {sklink::Value(path.toStdString()), bytesValue(keyrefs),
                                                    sklink::Value(std::shared_ptr<sklink::Receiver>(receiver))});
        if (!r.ok() && *once) std::exchange(*once, nullptr)(kNoAnswer);
    }
    std::vector<std::shared_ptr<sklink::Servant>> receivers_;
};

ScanFileBackend *g_installed = nullptr;

}  // namespace

ScanFileBackend *ScanFileBackend::current() {
    static ProxyScanFileBackend proxy;
    return g_installed ? g_installed : &proxy;
}

// The pointer is kept but not owned, so the installed object must outlive its use; null brings the
// proxy back. Objects that fetched current() earlier keep the backend they got.
void ScanFileBackend::install(ScanFileBackend *backend) {
    g_installed = backend;
}
