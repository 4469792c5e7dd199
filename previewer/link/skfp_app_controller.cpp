/*
 * Joins the preview window to the application over one connection, in both directions. The
 * constructor registers handlers for the application's calls on a servant, and these pass the
 * calls to the window. applicationDidFinishLaunching must run before anything can be asked of the
 * application: it connects, sets up the proxy sk3_ and hands the servant over. The window's
 * requests go out through sk3_ and do nothing while it is unset. When the connection dies,
 * terminate is emitted once, from the event loop.
 */
#include "previewer/link/skfp_app_controller.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "platform/link/connection.h"
#include "platform/link/protocol.h"
#include "platform/link/qt/qt_link.h"

namespace {

const char kName[] = "SkarvelPreviewer";

// A flag as the application may send it: a boolean or a number.
bool flag(const sklink::Dict &d, const char *key) {
    const auto it = d.find(key);
    // A missing key counts as false, so a dictionary with only some of the preferences switches
    // the others off.
    if (it == d.end()) return false;
    const sklink::Value &v = it->second;
    switch (v.type()) {
    case sklink::Value::Type::boolean: return v.as_bool();
    case sklink::Value::Type::int32: return v.as_i32() != 0;
    case sklink::Value::Type::uint32: return v.as_u32() != 0;
    case sklink::Value::Type::int64: return v.as_i64() != 0;
    case sklink::Value::Type::real: return v.as_double() != 0;
    default: return false;
    }
}

}  // namespace

// The window is borrowed, not owned, and must outlive the controller. The handlers capture this,
// so they are valid only as long as the controller lives.
SKFPAppController::SKFPAppController(SKFPWindowControl *window, std::string token,
                                     sklink::Registry registry, QObject *parent)
    : QObject(parent), window_(window), token_(std::move(token)), registry_(std::move(registry)) {
    servant_ = std::make_shared<sklink::Servant>(skfp::previewer_protocol());
    servant_->on("newFileSelection:data:", [this](sklink::Invocation &call) {
        // A hidden window takes no selection: the next one shown does.
        if (!window_->isWindowVisible()) return sklink::Value();
        const sklink::Bytes &b = call.arg(1).as_bytes();
        const skfp::Selection s = skfp::read_selection(b.data(), b.size());
        // The window gets the address of a local record and must copy whatever it keeps after the
        // call. read_selection has no way to report a bad record, so the window is called in any
        // case.
        window_->newFileSelection(&s, call.arg(0).as_i32());
        return sklink::Value();
    });
    servant_->on("previewFileAvailable:", [this](sklink::Invocation &call) {
        const sklink::Bytes &b = call.arg(0).as_bytes();
        std::string why;
        const auto path = skfp::read_result_path(b.data(), b.size(), &why);
        if (!path) {
            VXLog("SKFilePreview: preview result ignored: %s", why.c_str());
            return sklink::Value();
        }
        window_->startPreviewForPath(QString::fromStdString(*path));
        return sklink::Value();
    });
    servant_->on("bring_windows_forward", [this](sklink::Invocation &) {
        window_->orderFront();
        return sklink::Value();
    });
    servant_->on("hidePreviewWindow", [this](sklink::Invocation &) {
        hidePreviewWindow();
        return sklink::Value();
    });
    servant_->on("isPreviewerVisible", [this](sklink::Invocation &) {
        return sklink::Value(window_->isWindowVisible());
    });
    servant_->on("showPreviewWindow:", [this](sklink::Invocation &call) {
        const bool show = call.arg(0).as_bool();
        // False does not order the window out, it only turns hiding on deactivation on. True turns
        // that off and brings the window forward.
        window_->setHidesOnDeactivate(!show);
        if (show) window_->orderFront();
        return sklink::Value();
    });
    servant_->on("updatePreferences:", [this](sklink::Invocation &call) {
        const sklink::Dict &d = call.arg(0).as_dict();
        window_->setAlwaysOnTop(flag(d, "SKFPAlwaysOnTop"));
        window_->setOpaque(flag(d, "SKFPOpaque"));
        window_->setAutoSwitchToHex(flag(d, "SKFPAutoSwitchToHex"));
        window_->setAutoplay(flag(d, "SKFPAutoplay"));
        window_->updateLayout(flag(d, "SKFPExpertMode"));
        return sklink::Value();
    });
    servant_->on("canPreviewFileType:", [this](sklink::Invocation &call) {
        return sklink::Value(
            window_->canPreviewFileType(QString::fromStdString(call.arg(0).as_string())));
    });
    servant_->on("clearPreviewerFailedPaths", [this](sklink::Invocation &) {
        window_->clearPreviewerFailedPaths();
        return sklink::Value();
    });
}

SKFPAppController::~SKFPAppController() {
    // The link was built on the connection, so it goes first. Should the close raise a died event,
    // that only queues terminate, and Qt drops calls still queued for a destroyed object.
    link_.reset();
    if (connection_) connection_->close();
}

bool SKFPAppController::connected() const {
    return connection_ && connection_->is_open() && sk3_;
}

bool SKFPAppController::applicationDidFinishLaunching() {
    sklink::Options options;
    options.token = token_;
    std::string why;
    connection_ = sklink::Connection::connect(kName, sklink::kPreviewerRetry, options, &why, registry_);
    if (!connection_) {
        VXLog("Couldn't not find connection %s", kName);
        VXLog("SKFilePreview: %s", why.c_str());
        return false;
    }
    // Added before the first call goes out, so a connection that dies during the set-up is noticed
    // too.
    connection_->add_observer([this](sklink::Connection &, sklink::Event e, const std::string &) {
        if (e == sklink::Event::died) connection_died();
    });
    sk3_ = connection_->root_proxy();
    sk3_->set_protocol(
        std::make_shared<const sklink::Protocol>(skfp::ui_protocol_for_previewer()));
    link_ = std::make_unique<sklink::QtLink>(connection_);
    // From this call on the application holds the servant and can reach its handlers, so the
    // observer, the protocol and the link are in place before it.
    const sklink::Result r = sk3_->call("set_previewer_proxy:", {sklink::Value(servant_)});
    if (!r.ok()) {
        VXLog("SKFilePreview: set_previewer_proxy: %s", r.message.c_str());
        return false;
    }
    // The connection may have ended since the call succeeded, which also counts as a failed
    // launch.
    return connection_->is_open();
}

void SKFPAppController::connection_died() {
    // Later events are ignored, so terminate is queued at most once.
    if (ending_) return;
    ending_ = true;
    // Leaves the link's callback before anything is torn down.
    QMetaObject::invokeMethod(this, &SKFPAppController::terminate, Qt::QueuedConnection);
}

// Without a proxy the request is dropped silently, and a failed one is only logged: the window
// hears of neither. The same holds for beginPreview, updateMode and quit.
void SKFPAppController::beginRecovery(int64_t keyref) {
    if (!sk3_) return;
    const sklink::Result r = sk3_->send("recoverFileForPreviewAsync:", {sklink::Value(keyref)});
    if (!r.ok()) VXLog("SKFilePreview: recoverFileForPreviewAsync: %s", r.message.c_str());
}

void SKFPAppController::beginPreview(int64_t keyref) {
    if (!sk3_) return;
    const sklink::Result r = sk3_->call("begin_preview_for_keyref:", {sklink::Value(keyref)});
    if (!r.ok()) VXLog("SKFilePreview: begin_preview_for_keyref: %s", r.message.c_str());
}

QByteArray SKFPAppController::file_data(int64_t keyref, int64_t offset, int32_t length,
                                        int32_t fork) {
    // An empty array stands for no proxy, a failed call and a reply without data alike, so the
    // window cannot tell them apart.
    if (!sk3_) return {};
    const sklink::Result r =
        sk3_->call("file_data:offset:length:fork:",
                   {sklink::Value(keyref), sklink::Value(offset), sklink::Value(length),
                    sklink::Value(fork)});
    if (!r.ok()) {
        VXLog("SKFilePreview: file_data: %s", r.message.c_str());
        return {};
    }
    const sklink::Bytes &b = r.value.as_bytes();
    // More than was asked for is not this page.
    const size_t n = b.size() < size_t(length < 0 ? 0 : length) ? b.size() : size_t(length);
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(n));
}

void SKFPAppController::updateMode(int mode) {
    if (!sk3_) return;
    const sklink::Result r = sk3_->call("previewModeChanged:", {sklink::Value(int32_t(mode))});
    if (!r.ok()) VXLog("SKFilePreview: previewModeChanged: %s", r.message.c_str());
}

void SKFPAppController::quit() {
    if (!sk3_) return;
    const sklink::Result r = sk3_->send("quit");
    if (!r.ok()) VXLog("SKFilePreview: quit: %s", r.message.c_str());
}

// Serves both the application's call and the window's own request. The window goes out of sight
// before it is emptied.
void SKFPAppController::hidePreviewWindow() {
    window_->orderOut();
    window_->clearPreview();
}
