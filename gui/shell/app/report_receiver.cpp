/*
 * Turns the backend's incoming link messages into calls on a handler object, and the engine's
 * result codes into text for the user. The constructor gives every selector of the protocol table
 * an empty answer, then replaces those that are acted on; other parts of the program can replace
 * more through on(). Drive records and notification names are checked before they go further, and
 * what fails the check is logged and dropped. An alert's button index travels back as the
 * message's answer, while error texts go to the shared engine message object and not to the
 * handler.
 */
#include "gui/shell/app/report_receiver.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/include/dev_info.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/shell/failures/backend_failures.h"
#include "platform/link/protocol.h"

#include <QPointer>
#include <QTimer>

#include <cstring>

SKUiReportsHandler::~SKUiReportsHandler() = default;

namespace {

// Built from the engine's own table, so a selector added there gets its signature and its one-way
// flag here without an edit.
sklink::Protocol uiProtocol() {
    std::vector<sklink::Method> methods;
    for (const ScMethod &m : kUiProtocol)
        methods.push_back({m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
    return sklink::Protocol("UiProtocol", std::move(methods));
}

QString text(const sklink::Value &v) { return QString::fromStdString(v.as_string()); }

}  // namespace

const QStringList &SKUiReports::allowedNotifications() {
    static const QStringList names{"device_added", "device_removed", "scans_changed",
                                   "phase_1_complete"};
    return names;
}

// Indexes 0, 1 and 2 pass unchanged, -1 becomes 1 and 3 becomes 0. After both tests the value is 0
// to 2, so the narrowing to 32 bits loses nothing.
int32_t SKUiReports::alertAnswer(qint64 shown) {
    if (shown < 0) return 1;
    if (shown >= 3) return 0;
    return int32_t(shown);
}

SKUiReports::SKUiReports(SKUiReportsHandler *handler, QObject *parent)
    : QObject(parent), handler_(handler), servant_(std::make_shared<sklink::Servant>(uiProtocol())) {
    // Reports this application does not act on are accepted and dropped.
    for (const ScMethod &m : kUiProtocol)
        servant_->on(m.selector, [](sklink::Invocation &) { return sklink::Value(); });
    // These registrations must follow the loop above: made before it, they would be replaced by
    // its empty answer.
    servant_->on("add_device:", [this](sklink::Invocation &c) { return addDevice(c); });
    servant_->on("refresh_device_list_complete:", [this](sklink::Invocation &c) {
        handler_->refreshDeviceListComplete(c.arg(0).as_i32());
        return sklink::Value();
    });
    servant_->on("alert:", [this](sklink::Invocation &c) {
        handler_->alert(text(c.arg(0)));
        return sklink::Value();
    });
    // The sender gets the button as this call's return value, so the handler has to finish the
    // alert before it returns.
    servant_->on("alert_title:msg:defbutn:altbutn:otherbutn:", [this](sklink::Invocation &c) {
        const qint64 shown = handler_->alertTitle(text(c.arg(0)), text(c.arg(1)), text(c.arg(2)),
                                                  text(c.arg(3)), text(c.arg(4)));
        return sklink::Value(alertAnswer(shown));
    });
    servant_->on("notify:", [this](sklink::Invocation &c) { return notify(c); });
    // The engine's error texts reach the user (log window, status bar).
    servant_->on("error:", [](sklink::Invocation &c) {
        SKEngineMessages::shared()->error(text(c.arg(0)));
        return sklink::Value();
    });
    servant_->on("anomalous_conditions:", [](sklink::Invocation &c) {
        SKEngineMessages::shared()->anomalousConditions(text(c.arg(0)));
        return sklink::Value();
    });
    servant_->on("report:level:", [](sklink::Invocation &c) {
        SKEngineMessages::shared()->report(text(c.arg(0)), c.arg(1).as_i32());
        return sklink::Value();
    });
}

SKUiReports::~SKUiReports() = default;

void SKUiReports::on(const std::string &selector,
                     std::function<sklink::Value(sklink::Invocation &)> handler) {
    servant_->on(selector, std::move(handler));
}

// The list can end in two ways: with an empty payload, or with a full record whose media_id is 0
// and whose name is empty. A payload of another size is dropped without ending the list.
sklink::Value SKUiReports::addDevice(sklink::Invocation &call) {
    const sklink::Bytes &bytes = call.arg(0).as_bytes();
    if (bytes.empty()) {
        handler_->deviceListEnded();
        return {};
    }
    if (bytes.size() != sizeof(DevInfo)) {
        VXLog("Dropped a drive record of %zu bytes (expected %zu)", bytes.size(), sizeof(DevInfo));
        return {};
    }
    DevInfo d;
    // Copied rather than cast, since the payload's bytes need not be aligned for DevInfo; strnlen
    // below bounds the read in case the name has no terminating zero.
    memcpy(&d, bytes.data(), sizeof d);
    if (d.media_id == 0 && strnlen(d.name, sizeof d.name) == 0)
        handler_->deviceListEnded();
    else
        handler_->addDevice(QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                       qsizetype(bytes.size())));
    return {};
}

sklink::Value SKUiReports::notify(sklink::Invocation &call) {
    const QString name = text(call.arg(0));
    if (!allowedNotifications().contains(name)) {
        // Cut to 64 characters so that one long name cannot fill the log.
        VXLog("Ignored the backend's notification \"%s\"", name.left(64).toUtf8().constData());
        return {};
    }
    // The name is captured by value because the invocation is gone when the timer fires; with this
    // as context, nothing is emitted once the receiver is destroyed.
    QTimer::singleShot(0, this, [this, name] { emit notification(name); });
    return {};
}

// Codes without a case, 0 and -2 among them, show their number. It is put in after the
// translation, so a translated text may place %d where it likes.
QString scan_engine_error_string(int32_t code, const std::function<QString()> &errorList) {
    switch (code) {
    case 39: return VXLocalizedString("Media error (drive may have hardware problems)");
    case -38: return VXLocalizedString("No appropriate filesystem could be found");
    case -37: return VXLocalizedString("Too many similarly named files in the same folder for recovery");
    case -36: return VXLocalizedString("A symbolic link could not be created");
    case -35: return VXLocalizedString("One or more files were missing some data");
    case -34: return VXLocalizedString("The drive encountered one or more read errors");
    case -18: return VXLocalizedString("Data for one or more files could not be found on the drive.");
    case -13: return VXLocalizedString("The selected item already exists.");
    case -12: return VXLocalizedString("User-specified item had invalid contents");
    case -11: return VXLocalizedString("Not enough free disk space");
    case -10: return VXLocalizedString("Insufficient free memory");
    case -9: return VXLocalizedString("The requested operation is disabled");
    case -8: return VXLocalizedString("Drive/volume is too large");
    case -7: return VXLocalizedString("No such file or device");
    case -6: return VXLocalizedString("Scan engine is busy");
    case -5: return VXLocalizedString("User abort");
    case -4: return VXLocalizedString("Insufficient access permissions");
    case -3: return VXLocalizedString("Write Error (may mean your disk is full)");
    case -1: return VXLocalizedString("General Error: ") + (errorList ? errorList() : QString());
    default: return VXLocalizedString("Unknown scan engine error %d").replace("%d", QString::number(code));
    }
}
