/*
 * Works out what an erase would cover, whether to refuse it, and then starts it. The constructor
 * settles on a media from a folder path or a given object, checks it against protected disks and
 * lists the volumes affected. setEraseDrive() can widen a volume's erase to its whole drive, which
 * updateVolumes() and request() both follow. erase() hands the request to the current
 * SKFormatStarter, by default a proxy that sends it to the Backend and passes the reply to the
 * delegate. The model stays in Erasing until finished() is called with the result.
 */
#include "gui/settings/workspace/format_model.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_file_manager.h"
#include "engine/include/sc_protocol_table.h"
#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/mounts.h"
#include "gui/core/backend/backend.h"
#include "gui/settings/workspace/sk_workspace.h"
#include "platform/link/server.h"

#include <QFile>
#include <QFileInfo>

SKFormatDelegate::~SKFormatDelegate() = default;
SKFormatStarter::~SKFormatStarter() = default;

namespace {

// Builds the receiver's protocol from the kUiProtocol table, so the selectors, arguments and
// oneway flags are defined in one place.
sklink::Protocol uiProtocol() {
    std::vector<sklink::Method> methods;
    for (const ScMethod &m : kUiProtocol)
        methods.push_back({m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
    return sklink::Protocol("UIProtocol", std::move(methods));
}

// The erase commands straight to the shared proxy; the completion comes back
// on the receiver given with the command.
class ProxyFormatStarter : public SKFormatStarter {
  public:
    void start_format(int32_t mediaID, const QString &name, SKFormatDelegate *d) override {
        send("start_format:name:proxy:", {sklink::Value(mediaID), sklink::Value(name.toStdString())}, d);
    }
    void start_format_with_path(const QString &path, const QString &name, bool whole,
                                SKFormatDelegate *d) override {
        send("start_format_with_path:name:whole:proxy:",
             {sklink::Value(path.toStdString()), sklink::Value(name.toStdString()), sklink::Value(whole)}, d);
    }

  private:
    // A missing Backend and a failed send both reach the delegate as format_complete(-6, ""), the
    // same call that reports a finished erase. In both cases it happens before send() returns. A
    // null delegate gets no report.
    void send(const char *selector, sklink::Args args, SKFormatDelegate *d) {
        Backend *b = Backend::backend();
        if (!b) {
            if (d) d->format_complete(-6, QString(""));
            return;
        }
        // Each command gets its own receiver, whose handler captures that command's delegate as a
        // plain pointer; the delegate must therefore stay alive until the reply.
        receiver_ = std::make_shared<sklink::Servant>(uiProtocol());
        receiver_->on("format_complete:msg:", [d](sklink::Invocation &call) {
            if (d) d->format_complete(call.arg(0).as_i32(-1), QString::fromStdString(call.arg(1).as_string()));
            return sklink::Value();
        });
        // The receiver goes last, matching the "proxy:" that ends both selectors.
        args.push_back(sklink::Value(std::shared_ptr<sklink::Receiver>(receiver_)));
        if (!b->send(selector, std::move(args)).ok() && d) d->format_complete(-6, QString(""));
    }
    std::shared_ptr<sklink::Servant> receiver_;
};

SKFormatStarter *g_starter = nullptr;

}  // namespace

// An installed starter takes precedence; install(nullptr) brings back the proxy, which is created
// on the first call. An installed starter is not owned and must outlive its use.
SKFormatStarter *SKFormatStarter::current() {
    static ProxyFormatStarter proxy;
    return g_starter ? g_starter : &proxy;
}

void SKFormatStarter::install(SKFormatStarter *starter) {
    g_starter = starter;
}

// A non-empty path wins over media.
FormatModel::FormatModel(const MediaPtr &media, const QString &path, QObject *parent)
    : QObject(parent), path_(path) {
    if (!path_.isEmpty()) {
        media_ = Media::fromPath(path_);
    } else if (media) {
        media_ = media;
        const MediaPtr parentDrive = media->parent();
        // The drive box is offered for a volume with at least one sibling: one of two partitions
        // gets it, a sole partition or a whole drive does not.
        shows_box_ = !media->whole() && parentDrive && parentDrive->children().size() > 1;
    }
    if (!media_) VXLog("Failed to load FormatController");
    checkProtectedDisks();
    updateVolumes();
}

// The first reason that applies fills refusal_, and the later checks are skipped.
void FormatModel::checkProtectedDisks() {
    if (!media_) return;
    // The drive box may widen the erase to the parent: check the whole disk.
    const MediaPtr drive = !media_->whole() && media_->parent() ? media_->parent() : media_;
    // The volume's own device stands in when the parent drive has no device name.
    const QByteArray dev = QFile::encodeName(drive->dev().isEmpty() ? media_->dev() : drive->dev());
    if (dev.isEmpty() || !dev.startsWith("/dev/")) {
        refusal_ = VXLocalizedString("This drive cannot be erased.");
    } else if (dev_is_boot_disk(dev.constData()) == 1) {
        refusal_ = VXLocalizedString("This drive holds the system and cannot be erased.");
    } else if (SKWorkspace *ws = SKWorkspace::workspace()) {
        char wsdev[kDevPathSize] = "";
        fs_device_of_path(QFile::encodeName(ws->location()).constData(), wsdev, sizeof wsdev);
        // The question is put both ways round, and a yes to either refuses the drive.
        if (wsdev[0] && (dev_disk_carries(dev.constData(), wsdev) == 1 || dev_disk_carries(wsdev, dev.constData()) == 1))
            refusal_ = VXLocalizedString("This drive holds the temporary storage location and cannot be erased.");
    }
    if (!refusal_.isEmpty())
        VXLog("Not offering %s for erasing: %s", dev.constData(), refusal_.toUtf8().constData());
}

QString FormatModel::message() const {
    if (!media_) return {};
    QString text;
    QString name;
    if (folderMode()) {
        text = VXLocalizedString(
            "The folder \"%@\" is located on a volume that is not Mac-formatted (HFS+). In order to properly "
            "store files on this volume, it must be erased.");
        name = QFileInfo(path_).fileName();
    } else {
        text = VXLocalizedString(
            media_->whole()
                ? "Erase the drive \"%@\" to use it as a temporary storage or recovery location, or to simply "
                  "reinitialize it. The volume will be formatted as HFS+."
                : "Erase the volume \"%@\" to use it as a temporary storage or recovery location, or to simply "
                  "reinitialize it. The volume will be formatted as HFS+.");
        name = media_->displayName();
    }
    return text.replace("%@", name);
}

// Switching on is ignored when the box is not offered; switching off is not restricted. An
// unchanged value returns early and emits nothing.
void FormatModel::setEraseDrive(bool on) {
    if (on == erase_drive_ || (!shows_box_ && on)) return;
    erase_drive_ = on;
    updateVolumes();
}

// For one volume of a three-partition drive the list holds that volume, or all three once
// erase_drive_ is set. Without media it is empty, and volumesChanged is still emitted.
void FormatModel::updateVolumes() {
    MediaArray v;
    if (!media_) {
    } else if (folderMode()) {
        v = {media_};
    } else if (media_->whole()) {
        v = media_->children();
    } else if (erase_drive_ && media_->parent()) {
        v = media_->parent()->children();
    } else {
        v = {media_};
    }
    volumes_ = v;
    emit volumesChanged();
}

SKFormatRequest FormatModel::request() const {
    SKFormatRequest r;
    if (!media_) return r;
    if (folderMode()) {
        r.withPath = true;
        r.path = path_;
        r.name = media_->name();
        r.whole = !VXFileManager::diskIDContainsSlice(VXFileManager::diskIDAtPath(path_));
        return r;
    }
    // This must pick the drive under the same condition as updateVolumes(), or the volumes listed
    // would not be those erased.
    const MediaPtr target = erase_drive_ && media_->parent() ? media_->parent() : media_;
    r.mediaID = target->media_id();
    r.name = target->whole() ? VXLocalizedString("Untitled") : target->name();
    return r;
}

// The state changes before the starter is called, because the proxy can report a failure from
// within that call. Set afterwards, Erasing would overwrite the result of a finished() made from
// the delegate.
void FormatModel::erase(SKFormatDelegate *delegate) {
    if (!isValid() || state_ == State::Erasing) return;
    state_ = State::Erasing;
    emit stateChanged();
    const SKFormatRequest r = request();
    if (r.withPath)
        SKFormatStarter::current()->start_format_with_path(r.path, r.name, r.whole, delegate);
    else
        SKFormatStarter::current()->start_format(r.mediaID, r.name, delegate);
}

// A failure returns to Idle, so erase() can be tried again: finished(-6) gives Idle, finished(0)
// gives Done.
void FormatModel::finished(int32_t result) {
    state_ = result == 0 ? State::Done : State::Idle;
    emit stateChanged();
}

QString FormatModel::errorText(int32_t result) {
    return VXLocalizedString("An error occurred while erasing (%d). Please try again.")
        .replace("%d", QString::number(result));
}
