/*
 * Runs the previewer as a separate process and stands between it and the recovery backend. A
 * launch starts the process, registers a named server for its pid and token, and waits until the
 * previewer hands over its proxy. Selections then go out as fixed-size records, and the
 * previewer's requests arrive through the servant. Recovery requests pass to the backend, whose
 * answers come back through backendReceiver_ and put copies in the cache. remote_ is empty while
 * no previewer is connected, itemKeyref_ tells which file is selected, and kr_preview_ holds the
 * copies still to be released.
 */
#include "gui/core/helpers/previewer.h"

#include "VXCommon/foundation/vx_bundle.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/include/helper_protocol_table.h"
#include "engine/include/new_file_selection.h"
#include "engine/include/preview_result.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/status_block.h"
#include "gui/core/backend/waits.h"
#include "gui/core/helpers/sk_fp_cache.h"
#include "gui/core/helpers/sk_launch_app.h"
#include "gui/core/store/sk_user_defaults.h"
#include "platform/link/protocol.h"
#include "platform/link/qt/qt_link.h"
#include "platform/link/server.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QTimer>

#include <cstring>

namespace {

sklink::Protocol protocolOf(const char *name, const ScMethod *table, size_t n) {
    std::vector<sklink::Method> methods;
    for (size_t i = 0; i < n; i++)
        methods.push_back({table[i].selector, table[i].args,
                           table[i].oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
    return sklink::Protocol(name, std::move(methods));
}

}  // namespace

Previewer::Previewer(Setup setup, QObject *parent) : QObject(parent), setup_(std::move(setup)) {
    if (setup_.program.isEmpty())
        setup_.program = VXBundle::mainBundle().pathForHelper("SKFilePreview.app");
    // This one servant is handed to the backend with each recovery request; change_node_selection
    // compares it with the backend's current proxy to recognise this link's own command.
    backendReceiver_ = std::make_shared<sklink::Servant>(
        protocolOf("PreviewerProtocolForBackend", kPreviewerProtocolForBackend,
                   std::size(kPreviewerProtocolForBackend)));
    backendReceiver_->on("recover_for_preview_complete:", [this](sklink::Invocation &call) {
        const sklink::Bytes &b = call.arg(0).as_bytes();
        recover_for_preview_complete(std::vector<uint8_t>(b.begin(), b.end()));
        return sklink::Value();
    });
    // A copy leaving the cache is deleted in the backend.
    connect(&cache(), &SKFPCache::SKFPFileRemovedFromCacheNotification, this,
            [this](qint64 keyref) { doneWithPreviewFile(keyref); });
}

// The watched settings; "SKEnableExpertFeatures" reaches the previewer as
// "SKFPExpertMode".
const char *const kWatched[] = {"SKFPAlwaysOnTop",        "SKFPOpaque",          "SKFPAutoplay",
                                "SKEnableExpertFeatures", "SKFPAutoSwitchToHex", "SKFPMaxFileSize"};

SKUserDefaults &Previewer::settings() const {
    return setup_.settings ? *setup_.settings : *SKUserDefaults::standardUserDefaults();
}

QVariantMap Previewer::previewerSettings(const SKUserDefaults &store) {
    // Absence is tested first, so that a setting whose default is true stays on until a value is
    // stored.
    auto flag = [&store](const char *key, bool fallback) {
        const QVariant v = store.objectForKey(key);
        return v.isNull() ? fallback : store.boolForKey(key);
    };
    // The size is unsigned 64-bit; a value that is no number, or negative,
    // keeps the default rather than letting every file through or none.
    uint64_t max = 10485760;
    const QVariant size = store.objectForKey("SKFPMaxFileSize");
    bool ok = false;
    const qlonglong n = size.toLongLong(&ok);
    // Zero is accepted as a limit: any file with data that is not in the cache is then too large.
    // A text such as "abc" or a value of -5 leaves 10485760.
    if (ok && n >= 0) max = uint64_t(n);
    QVariantMap m;
    m["SKFPAlwaysOnTop"] = flag("SKFPAlwaysOnTop", true);
    m["SKFPOpaque"] = flag("SKFPOpaque", false);
    m["SKFPAutoplay"] = flag("SKFPAutoplay", true);
    m["SKFPExpertMode"] = flag("SKEnableExpertFeatures", false);
    m["SKFPAutoSwitchToHex"] = flag("SKFPAutoSwitchToHex", false);
    m["SKFPMaxFileSize"] = quint64(max);
    return m;
}

void Previewer::updatePrefs() {
    const QVariantMap m = previewerSettings(settings());
    // Taken before the connection check, because begin_preview_for_item applies the limit on this
    // side.
    maxFileSize_ = m.value("SKFPMaxFileSize").toULongLong();
    if (!remote_) return;
    sklink::Dict d;
    for (auto it = m.begin(); it != m.end(); ++it) {
        const std::string key = it.key().toStdString();
        if (it.value().typeId() == QMetaType::Bool)
            d.emplace(key, sklink::Value(it.value().toBool()));
        else
            d.emplace(key, sklink::Value(int64_t(it.value().toULongLong())));
    }
    remote_->invoke("updatePreferences:", {sklink::Value(std::move(d))});
}

void Previewer::watchSettings() {
    // Each new previewer that connects leads here again; without the flag a relaunch would add a
    // second set of observers and every change would be handled twice.
    if (watching_) return;
    watching_ = true;
    for (const char *key : kWatched) {
        const QString k = QString::fromLatin1(key);
        settings().observe(k, this, [this, k] { settingChanged(k); });
    }
}

void Previewer::settingChanged(const QString &key) {
    updatePrefs();
    // The size limit decides whether a selected file is loaded or refused, so a change to it can
    // alter what should be showing now.
    if (key == QLatin1String("SKFPMaxFileSize")) emit SKRefreshPreviewNotification();
}

SKFPCache &Previewer::cache() const {
    return setup_.cache ? *setup_.cache : SKFPCache::sharedCache();
}

Previewer::~Previewer() {
    // The link goes before the process is killed, so that the death of the connection is not taken
    // for a crash.
    closeLink();
    endProcess();
}

qint64 Previewer::previewerPid() const {
    return process_ ? process_->processId() : 0;
}

// With remote_ empty the server's observer matches no connection, so a deliberate close starts no
// relaunch. It may be called when nothing is open.
void Previewer::closeLink() {
    // The previewer is forgotten first: closing the name ends its connection.
    remote_.reset();
    link_.reset();
    if (server_) server_->close();
    server_.reset();
}

// Builds the servant that answers the previewer's calls, then publishes it for the one process
// given. On failure server_ stays null and link_ is not made.
bool Previewer::registerFor(pid_t pid, const std::string &token) {
    auto servant = std::make_shared<sklink::Servant>(protocolOf(
        "UiProtocolForPreviewer", kUiProtocolForPreviewer, std::size(kUiProtocolForPreviewer)));
    servant->on("set_previewer_proxy:", [this](sklink::Invocation &call) {
        auto proxy = call.arg(0).as_proxy();
        // A call without a proxy leaves launching_ set, so launch_and_connect goes on waiting.
        if (!proxy) return sklink::Value();
        proxy->set_protocol(std::make_shared<const sklink::Protocol>(
            protocolOf("PreviewerProtocol", kPreviewerProtocol, std::size(kPreviewerProtocol))));
        remote_ = proxy;
        // Ends the wait in launch_and_connect. remote_ has to be set by now, as updatePrefs sends
        // nothing without it.
        launching_ = false;
        updatePrefs();
        watchSettings();
        return sklink::Value();
    });
    servant->on("previewModeChanged:", [this](sklink::Invocation &call) {
        currentMode_ = call.arg(0).as_i32();
        return sklink::Value();
    });
    servant->on("recoverFileForPreviewAsync:", [this](sklink::Invocation &call) {
        recoverFileForPreviewAsync(call.arg(0).as_i64());
        return sklink::Value();
    });
    servant->on("begin_preview_for_keyref:", [this](sklink::Invocation &call) {
        begin_preview_for_keyref(call.arg(0).as_i64());
        return sklink::Value();
    });
    servant->on("doneWithPreviewFile:", [this](sklink::Invocation &call) {
        doneWithPreviewFile(call.arg(0).as_i64());
        return sklink::Value();
    });
    servant->on("file_data:offset:length:fork:", [this](sklink::Invocation &call) {
        sklink::Result r = file_data(call.arg(0).as_i64(), call.arg(1).as_i64(),
                                     call.arg(2).as_i32(), call.arg(3).as_i32());
        // A refusal or backend error reaches the previewer as a failed call with its message, not
        // as empty data.
        if (!r.ok()) call.fail(r.message);
        return r.value;
    });
    servant->on("quit", [this](sklink::Invocation &) {
        // Queued, so that the slots run from the event loop after this call has returned, and not
        // inside the link's callback.
        QMetaObject::invokeMethod(this, &Previewer::quitRequested, Qt::QueuedConnection);
        return sklink::Value();
    });
    // Only the process just started, presenting its token, is served.
    sklink::Options options;
    options.token = token;
    options.peer_pid = pid;
    std::string why;
    server_ =
        sklink::Server::register_name("SkarvelPreviewer", servant, options, &why, setup_.registry);
    if (!server_) {
        VXLog("Can't register connection %s", why.c_str());
        return false;
    }
    server_->add_observer([this](sklink::Connection &c, sklink::Event e, const std::string &) {
        // The connection is compared too, so the end of any other connection than the current
        // previewer's is ignored.
        if (e == sklink::Event::died && remote_ && &remote_->connection() == &c) connection_died();
    });
    link_ = std::make_unique<sklink::QtLink>(server_);
    return true;
}

// Gives 0 once the previewer has connected, 1 when it was started but sent no proxy in time, and
// -1 when it could not be started or registered. After 1 the process and the server stay, so a
// late proxy is still taken.
int Previewer::launch_and_connect() {
    launching_ = true;
    if (setup_.program.isEmpty() || !QFileInfo(setup_.program).isExecutable()) {
        VXLog("No Previewer path");
        launching_ = false;
        return -1;
    }
    // The former server and process go first, since the new one registers under the same name.
    closeLink();
    endProcess();
    const std::string token = sklink::make_token();
    QProcess *process = SKLaunchApp::launchApp(setup_.program, token, setup_.arguments, this);
    if (!process) {
        VXLog("Failed to launch %s", QFileInfo(setup_.program).fileName().toUtf8().constData());
        launching_ = false;
        return -1;
    }
    process_ = process;
    // The server accepts one pid, which is known only after the start, so registration has to
    // follow the launch.
    if (!registerFor(pid_t(process->processId()), token)) {
        endProcess();
        launching_ = false;
        return -1;
    }
    // Waits on the flag that the set_previewer_proxy: handler clears; if it is still set
    // afterwards, the time ran out.
    SKApplication::wait_while(&launching_, setup_.launchTimeout);
    return launching_ ? 1 : 0;
}

void Previewer::connection_died() {
    // Dropped at once: until a new proxy arrives, display_file and updatePrefs return early
    // instead of calling a dead connection.
    remote_.reset();
    // What it was showing may be what crashed it.
    kr_suspect_.insert(kr_preview_.begin(), kr_preview_.end());
    // Not from inside the link's own callback.
    QTimer::singleShot(0, this, &Previewer::relaunch_after_crash);
}

void Previewer::relaunch_after_crash() {
    const int status = launch_and_connect();
    if (status != 0)
        VXLog("Couldn't automatically relaunch previewer after crash: %d", status);
    else
        VXLog("Relaunched previewer after crash.");
    if (status == 0) {
        // The old previewer's copies go, and with them the cache's paths.
        const std::set<int64_t> held = kr_preview_;
        cache().flushCache();
        // held is a copy because doneWithPreviewFile erases from kr_preview_, which would break a
        // loop over the set itself. A keyref already released finds nothing to erase and is
        // skipped.
        for (int64_t keyref : held) doneWithPreviewFile(keyref);
        // Sent without a path, as the copies were just given up. If the selection has moved to
        // another node, nothing is shown again.
        if (lastNode_ && lastNode_->keyref() == itemKeyref_) display_file(1, lastNode_.get(), {});
    }
    emit relaunched(status);
}

void Previewer::endProcess() {
    if (!process_) return;
    QProcess *process = process_;
    // Cleared before the wait, which can emit the process's signals; code run by them already sees
    // no previewer.
    process_ = nullptr;
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(2000);
    }
    delete process;
}

// ---- selection

void Previewer::kill_delay_timer() {
    if (!delayTimer_) return;
    delayTimer_->stop();
    // Deleted later because the timer's own timeout handler calls this, and a sender must not be
    // destroyed while its signal is being delivered.
    delayTimer_->deleteLater();
    delayTimer_ = nullptr;
}

// Makes node the current item and picks what to show, the first match deciding: several items,
// none, a folder, an item not ready, then the view mode. Mode 0 alone goes through the delayed
// preview.
void Previewer::change_node_selection(std::shared_ptr<const PreviewNode> node, int n) {
    kill_delay_timer();
    // Set before anything is sent, so that a late answer for the former item is seen as stale and
    // its copy released. Zero stands for no item and is refused by recoverFileForPreviewAsync.
    itemKeyref_ = node ? node->keyref() : 0;
    lastNode_ = node;
    // The abort flag is global: raised only while the command running is
    // this link's own preview recovery, never a scan or the user's recovery.
    if (activePreviews_ > 0 && setup_.backend && setup_.backend->pending() &&
        setup_.backend->proxy() == backendReceiver_)
        be_status_request_abort();
    if (n >= 2) return display_file(3, nullptr, {});
    if (!node || n == 0) return display_file(0, nullptr, {});
    if (node->isFolder()) return display_file(4, node.get(), {});
    if (setup_.delegate && !setup_.delegate->isItemReady(*node))
        return display_file(8, node.get(), {});
    // lastNode_ shares the node already, so the argument can be moved on.
    if (currentMode_ == 0) return begin_preview_for_item(std::move(node), true);
    // The data views need no recovered copy.
    display_file(1, node.get(), {});
}

// Asks the previewer twice at most: first by the extension in lower case ("photo.JPG" asks for
// "jpg"), then by the four-character type code. A failed call counts as no.
bool Previewer::canPreview(const PreviewNode &node) {
    if (!remote_) return false;
    auto asks = [&](const QString &what) {
        const sklink::Result r = remote_->invoke("canPreviewFileType:", {what.toStdString()});
        return r.ok() && r.value.as_bool();
    };
    const QString extension = QFileInfo(node.name()).suffix().toLower();
    if (asks(extension)) return true;
    const uint32_t t = node.typeCode();
    // The highest byte comes first: 0x54455854 gives "TEXT". The array has no terminator, so the
    // length 4 must be passed along.
    const char code[4] = {char(t >> 24), char(t >> 16), char(t >> 8), char(t)};
    return asks(QString::fromLatin1(code, 4));
}

// A file already in the cache keeps its path, waits 100 ms instead of 500 and skips the size
// check. Without delay the preview is loaded at once; requests from the previewer itself come that
// way.
void Previewer::begin_preview_for_item(std::shared_ptr<const PreviewNode> node, bool delay) {
    SKFPCache &cache = this->cache();
    const int64_t keyref = node->keyref();
    QString path;
    int delayMs = 500;
    if (cache.isFileInCache(keyref)) {
        path = cache.filePath(keyref);
        cache.touchFile(keyref);
        delayMs = 100;
    }
    if (!canPreview(*node)) return display_file(7, node.get(), {});
    // A negative size must not reach the cast, where -1 would become the largest unsigned value.
    // With the default limit, 10485760 bytes pass and 10485761 do not.
    if (path.isEmpty() && node->dataSize() >= 0 && uint64_t(node->dataSize()) > maxFileSize_)
        return display_file(2, node.get(), {});
    if (!delay) return load_preview_for_item(*node, path);

    display_file(6, node.get(), {});
    // At most one timer waits, so moving quickly through a list loads only the item where the user
    // stops.
    kill_delay_timer();
    delayTimer_ = new QTimer(this);
    delayTimer_->setSingleShot(true);
    // The captured shared pointer keeps the node alive until the timer fires, even if the browser
    // drops it meanwhile.
    connect(delayTimer_, &QTimer::timeout, this, [this, node, path] {
        kill_delay_timer();
        // While two recoveries are unanswered the load is skipped.
        if (activePreviews_ < 2) load_preview_for_item(*node, path);
    });
    delayTimer_->start(delayMs);
}

// Answers the previewer's own request, so there is no delay. Without a delegate, or for a keyref
// it doesn't know, nothing happens.
void Previewer::begin_preview_for_keyref(int64_t keyref) {
    if (!setup_.delegate) return;
    if (auto node = setup_.delegate->existing_item_with_keyref(keyref))
        begin_preview_for_item(std::move(node), false);
}

// An empty path means that no recovered copy exists yet; the previewer can request one through
// recoverFileForPreviewAsync:.
void Previewer::load_preview_for_item(const PreviewNode &node, const QString &path) {
    display_file(1, &node, path);
}

bool Previewer::fill_selection(NewFileSelection *r, const PreviewNode &node, const char *path) {
    // The record is sent as raw bytes, so padding and the unused ends of the text fields have to
    // be zero, not leftovers of the stack.
    memset(r, 0, sizeof *r);
    r->keyref = node.keyref();
    // Bad wins when a node is marked both ways.
    r->state = node.markedBad() ? 2 : node.markedGood() ? 1 : 0;
    r->size = node.dataSize();
    r->rsize = int64_t(node.resourceSize());
    r->modified_date = node.modifiedDate();
    nfs_copy_text(r->name, sizeof r->name, node.name().toStdString());
    const QString extension = QFileInfo(node.name()).suffix().toLower();
    if (!extension.isEmpty()) {
        // Only the extension counts: the name "x" is made up and no file is opened. An unknown
        // extension gives the default type, and kind stays empty.
        const QMimeType mime =
            QMimeDatabase().mimeTypeForFile("x." + extension, QMimeDatabase::MatchExtension);
        if (mime.isValid() && !mime.isDefault())
            nfs_copy_text(r->kind, sizeof r->kind, mime.comment().toStdString());
    }
    nfs_copy_text(r->type, sizeof r->type, node.fileType().toStdString());
    // False only when a path was given and didn't fit; the shortening of other texts is not
    // reported.
    return !path || nfs_copy_path(r->cache_path, sizeof r->cache_path, path);
}

// Sends the code with the node's record, or with empty data when there is no node. Nothing is kept
// for later if no previewer is connected.
void Previewer::display_file(int code, const PreviewNode *node, const QString &path) {
    if (!remote_) return;
    sklink::Bytes data;
    if (node) {
        NewFileSelection record;
        const QByteArray p = QFile::encodeName(path);
        if (!fill_selection(&record, *node, path.isEmpty() ? nullptr : p.constData()))
            VXLog("Previewer: a preview path too long for the record was left out");
        // Set after fill_selection, which clears the whole record.
        record.suspect = is_suspect(node->keyref()) ? 1 : 0;
        const auto *b = reinterpret_cast<const uint8_t *>(&record);
        data.assign(b, b + sizeof record);
    }
    remote_->invoke("newFileSelection:data:", {int32_t(code), sklink::Value(data)});
}

// ---- recovery for the previewer

void Previewer::recoverFileForPreviewAsync(int64_t keyref) {
    // Only the current item is recovered; a request for a file the user has already left is
    // dropped.
    if (keyref == 0 || keyref != itemKeyref_ || !setup_.backend) return;
    // Counted before the send, so that an answer arriving during it finds the count raised. A
    // failed send takes the count back, since no answer will follow.
    activePreviews_++;
    const sklink::Result r =
        setup_.backend->send("recover_file_for_preview_async:proxy:",
                             {sklink::Value(keyref),
                              sklink::Value(std::shared_ptr<sklink::Receiver>(backendReceiver_))});
    if (!r.ok()) activePreviews_--;
}

void Previewer::recover_for_preview_complete(const std::vector<uint8_t> &data) {
    // Lowered before the data is checked: even a malformed answer ends a recovery, and a count
    // left too high would hold back later previews.
    if (activePreviews_ > 0) activePreviews_--;
    if (data.size() != sizeof(PreviewResult)) return;
    PreviewResult result;
    memcpy(&result, data.data(), sizeof result);
    // A path without a terminator gives n equal to the field's size, which the next line rejects;
    // a read beyond the field is not possible.
    const size_t n = strnlen(result.path, sizeof result.path);
    const bool recovered = result.status == 0 && n > 0 && n < sizeof result.path;
    // Recorded before the comparison with the current item, because doneWithPreviewFile tells the
    // backend only about keyrefs in this set.
    if (recovered) kr_preview_.insert(result.keyref);
    if (result.keyref != itemKeyref_) {
        // Not shown, so nobody would ever release it.
        if (recovered) doneWithPreviewFile(result.keyref);
        return;
    }
    // A failure is reported by the previewer but never served again.
    if (recovered)
        cache().addFile(result.keyref,
                        SKFPFile(QFile::decodeName(QByteArray(result.path, int(n)))));
    // The record goes on unchanged, failures included, so the previewer gets the status too.
    if (remote_)
        remote_->invoke("previewFileAvailable:",
                        {sklink::Value(sklink::Bytes(data.begin(), data.end()))});
}

// Releases one copy. For a cached file this runs twice: the removal signal calls it again, and by
// then the cache must no longer hold the keyref, or the two would call each other without end.
void Previewer::doneWithPreviewFile(int64_t keyref) {
    // Through the cache when it holds the copy: its removal comes back here.
    if (cache().isFileInCache(keyref)) return cache().removeFileByKeyRef(keyref);
    // erase gives 0 for a keyref not held or already released, so the backend is told once for
    // each copy.
    if (!kr_preview_.erase(keyref)) return;
    if (setup_.backend) setup_.backend->send("done_with_preview_file:", {sklink::Value(keyref)});
}

sklink::Result Previewer::file_data(int64_t keyref, int64_t offset, int32_t length, int32_t fork) {
    // Refused here before the backend is asked. A length of 0 and one of exactly
    // kMaxFileDataLength both pass.
    if (offset < 0 || length < 0 || length > kMaxFileDataLength)
        return {sklink::Status::refused, "file_data: out of range", {}};
    if (!setup_.backend) return {sklink::Status::refused, "no backend", {}};
    return setup_.backend->send(
        "file_data:offset:length:fork:",
        {sklink::Value(keyref), sklink::Value(offset), sklink::Value(length), sklink::Value(fork)});
}
