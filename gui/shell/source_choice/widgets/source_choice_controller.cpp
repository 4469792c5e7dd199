/*
 * Runs the source, clone, format and bootable-drive steps: it fills the drive lists, asks for
 * confirmation, sends the backend its requests and handles the endings. A clone and a bootable
 * drive each start in two halves. The start method checks, asks, sets a pending flag and selects
 * the next step; the begin or continue method then uses up the flag and sends the request. The
 * matching complete method ends the progress, shows the outcome and resets the processing state.
 * Alerts, sounds and the backend are reached through callbacks in host_, which may be empty; the
 * decisions come from the sk_ rule functions.
 */
#include "gui/shell/source_choice/widgets/source_choice_controller.h"

#include "gui/shell/mainwindow/widgets/main_window_controller.h"

#include "VXCommon/controls/hud_alert/vx_hud_alert.h"
#include "VXCommon/controls/hud_alert/vx_hud_alert_views.h"
#include "VXCommon/foundation/vx_bundle.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_file_manager.h"
#include "VXCommon/foundation/vx_strings.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/shell/app/report_receiver.h"
#include "gui/core/backend/backend.h"
#include "gui/drives/media/media_list.h"
#include "gui/results/progress/widgets/sk_progress_panel.h"
#include "gui/results/recovery/write_precheck.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/core/base/app_delegate.h"
#include "gui/drives/sources/widgets/sk_drives_detail_view_controller.h"
#include "gui/settings/workspace/widgets/format_controller.h"
#include "platform/link/server.h"

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QUrl>

using namespace VXFileManager;
using VXString::stringWithTimeInterval;
using VXString::safeFileSystemRepresentation;

namespace {

// Built from the shared method table, so a receiver made here accepts the selectors and argument
// forms listed there; the oneway flag decides whether a method is declared with a reply.
sklink::Protocol uiProtocol() {
    std::vector<sklink::Method> methods;
    for (const ScMethod &m : kUiProtocol)
        methods.push_back({m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
    return sklink::Protocol("UIProtocol", std::move(methods));
}

SKAppDelegate *app() { return SKAppDelegate::shared(); }

QString tr(const char *key) { return VXLocalizedString(key); }

}  // namespace

SKImageSaveDialog::SKImageSaveDialog(QWidget *parent, std::function<bool(const QString &)> valid)
    : QFileDialog(parent), valid_(std::move(valid)) {}

// Returning without calling the base class keeps the dialog open after a refusal, so the user can
// pick another place. Without a check function every choice passes.
void SKImageSaveDialog::accept() {
    const QStringList files = selectedFiles();
    if (!files.isEmpty() && valid_ && !valid_(files.first())) return;
    QFileDialog::accept();
}

// The system facts are read once here and kept for the controller's life; the list, selection and
// menu rules below all work from these copies.
SKSourceChoiceController::SKSourceChoiceController(Host host, QObject *parent)
    : QObject(parent), host_(std::move(host)), facts_(SKSystemFacts::current()),
      wayfoldFacts_(SKWayfoldFacts::current()) {
    resultAlert_ = [this](const QString &title, const QString &text) {
        std::unique_ptr<VXHUDAlertController> a = VXHUDAlertController::alertWithTitle(title);
        a->setIcon(QImage());
        a->setMessageText(QString(""));
        a->setDescription(text);
        a->setTitleForButton(tr("OK"), 0);
        a->setShowsSuppressionButton(true);
        QWidget *w = app() ? app()->mainWindow() : nullptr;
        a->runModalForWindow(w, app() && app()->showAnimations());
        // The result is the state of the suppression box, not the button pressed. clone_complete
        // stores a true one as a user default and hands that default to sk_clone_end at the next
        // ending.
        return a->suppressionButton() && a->suppressionButton()->isChecked();
    };
    reveal_ = [](const QString &path) {
        // The desktop's file manager shows the folder; without one, the
        // folder opens in the default application for folders. The path
        // is one argument, never a shell line.
        auto open = [path] {
            if (!QProcess::startDetached("xdg-open", {path}))
                VXLog("Could not show %s", path.toUtf8().constData());
        };
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            open();
            return;
        }
        QDBusMessage m = QDBusMessage::createMethodCall(
            "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems");
        m << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
        // The call is asynchronous with a limit of 3000 ms, so the window does not wait for the
        // file manager. A missing service or a timeout arrives as an error in the finished
        // handler, which falls back to xdg-open. The watcher belongs to qApp and the handler
        // captures only the path, so neither depends on this controller still existing.
        auto *watch = new QDBusPendingCallWatcher(bus.asyncCall(m, 3000), qApp);
        QObject::connect(watch, &QDBusPendingCallWatcher::finished, watch,
                         [open](QDBusPendingCallWatcher *w) {
                             if (w->isError()) open();
                             w->deleteLater();
                         });
    };
}

SKSourceChoiceController::~SKSourceChoiceController() {
    // The installed starter may by now be another object, which has to stay; only this
    // controller's own registration is removed, as it would be left pointing at a destroyed
    // object.
    if (SKFormatStarter::current() == this) SKFormatStarter::install(nullptr);
}

// Without an alert callback the answer is -1, which is no button. Callers that go on only on 0
// therefore treat an unasked question as declined.
qint64 SKSourceChoiceController::hud(const SKFlowAlert &a, const QString &b0, const QString &b1) {
    if (!host_.hudAlert) return -1;
    return host_.hudAlert(a.message, a.info, b0, b1);
}

MediaArray SKSourceChoiceController::sourceListMedia(const MediaArray &all) const {
    return sk_source_list_media(all, facts_);
}

void SKSourceChoiceController::mediaNeedsUpdating(SKDrivesDetailViewController *c) {
    if (isCloneTargetList(c)) {
        const MediaPtr src = app() ? app()->src_media() : nullptr;
        // Without a source this stays empty, and the list then holds just the entry for a new
        // image file.
        MediaArray targets;
        // A loop device is a disk a user attached: the backend refuses one
        // over the source, like any target that shares the source's bytes.
        if (src)
            targets = MediaList::sharedList()->cloneTargetMediaListForSource(*src, app()->is_expert(), false);
        c->setMedia(sk_clone_target_list(targets));
    } else if (isWayfoldTargetList(c)) {
        const int mode = wayfoldMode_;
        // The handler picks the media to leave out, hence the negation of the keep rule.
        c->setMedia(MediaList::sharedList()->filteredMediaListUsingHandler(
            [this, mode](const Media &m) { return !sk_wayfold_keeps(m, mode, wayfoldFacts_); }));
    }
}

// Lists other than the two target lists accept any medium; their limits lie in what they are given
// to show.
bool SKSourceChoiceController::shouldSelect(SKDrivesDetailViewController *c, const Media &m) const {
    if (isCloneTargetList(c)) return sk_clone_target_selectable(m, facts_);
    if (isWayfoldTargetList(c)) return sk_wayfold_selectable(m, wayfoldFacts_);
    return true;
}

void SKSourceChoiceController::selectionDidChange(SKDrivesDetailViewController *c) {
    const auto sel = c->selectedMedia();
    const size_t n = sel ? sel->size() : 0;
    const MediaPtr first = n ? sel->front() : nullptr;
    if (isCloneTargetList(c)) {
        // Zero or several selected media disable the button, though the first of several is still
        // stored below.
        emit cloneButtonEnabled(n == 1);
        if (first && std::dynamic_pointer_cast<NewDiskImageMedia>(first)) {
            const MediaPtr src = app() ? app()->src_media() : nullptr;
            QWidget *w = app() ? app()->mainWindow() : nullptr;
            auto *d = new SKImageSaveDialog(w, [this](const QString &f) { return panelIsValidFilename(f); });
            d->setAttribute(Qt::WA_DeleteOnClose);
            // Qt's own dialog stays under the control of the accept override, which can hold it
            // open after a refusal; a platform dialog may have closed by itself already.
            d->setOption(QFileDialog::DontUseNativeDialog);
            d->setAcceptMode(QFileDialog::AcceptSave);
            d->setFileMode(QFileDialog::AnyFile);
            d->setNameFilter("*.img");
            d->setDefaultSuffix(NewDiskImageMedia::fileExtension());
            d->setWindowTitle(tr("Select a destination for the disk image."));
            d->setLabelText(QFileDialog::LookIn, tr("Select a destination for the disk image."));
            if (src) d->selectFile(sk_clone_image_name(*src));
            d->setWindowModality(Qt::WindowModal);
            // Has to be set before the dialog opens: panelIsValidFilename runs the write precheck
            // only while this is true. The finished handler resets it on either result.
            choosing_ = true;
            dialog_ = d;
            // The dialog outlives this call, so the list and the medium are held weakly; either
            // may be gone when the dialog finishes.
            QPointer<SKDrivesDetailViewController> list = c;
            std::weak_ptr<Media> chosen = first;
            connect(d, &QFileDialog::finished, this, [this, d, list, chosen](int result) {
                choosing_ = false;
                const QStringList files = d->selectedFiles();
                if (result == QDialog::Accepted && !files.isEmpty()) {
                    // The medium is the same object that cloneDest_ points to, so naming its file
                    // here also completes the clone target.
                    if (MediaPtr m = chosen.lock()) m->setFile(files.first());
                } else if (list) {
                    // Clears the choice through this same call.
                    list->selectMedia(nullptr);
                }
            });
            d->open();
        }
        // This runs while the dialog may still be open, as open() returns at once. startClone
        // therefore refuses a new image that has no file yet. An empty selection sets a null
        // target.
        cloneDest_ = first;
    } else if (isWayfoldTargetList(c)) {
        emit wayfoldButtonEnabled(n == 1);
        wayfoldTarget_ = first;
    }
}

SKChooseMediaHelp SKSourceChoiceController::chooseMediaHelp() const {
    const MediaPtr src = app() ? app()->src_media() : nullptr;
    return sk_choose_media_help(src.get());
}

void SKSourceChoiceController::updateChooseMediaStatus(int step) {
    if (step != 3 || !host_.setStatusHelpRichText) return;
    const SKChooseMediaHelp h = chooseMediaHelp();
    QString html;
    if (h.url.isEmpty()) {
        html = h.text.toHtmlEscaped();
    } else {
        // The offsets count characters of the plain text, so it is cut first and each piece
        // escaped afterwards. Escaping first would shift them: one "&" before the link becomes
        // "&amp;" and moves it by four.
        html = h.text.left(h.linkStart).toHtmlEscaped() + "<a href=\"" + h.url +
               "\" style=\"text-decoration: underline\">" +
               h.text.mid(h.linkStart, h.linkLength).toHtmlEscaped() + "</a>";
    }
    host_.setStatusHelpRichText(html);
}

QList<SKSourceMenuItem> SKSourceChoiceController::menuForMedia(const Media &m, bool expert) const {
    SKSourceMenuState s;
    s.whole = m.whole();
    s.mounted = m.isMounted();
    s.recoveryEnvironment = facts_.recoveryEnvironment;
    s.expert = expert;
    return sk_source_menu(s);
}

void SKSourceChoiceController::eraseMedia(int step, int selectedCount) {
    const MediaPtr src = app() ? app()->src_media() : nullptr;
    // Outside step 3 the request ends in the alert even if a source is set. The count only picks
    // the wording: 0 or 1 asks for a selection, 2 or more asks for a single one.
    if (step == 3 && src) {
        FormatController::beginSheetForWindow(app()->mainWindow(), src);
        return;
    }
    if (host_.alert)
        host_.alert(QString(),
                    selectedCount < 2 ? tr("Please select a drive or volume to erase.")
                                      : tr("Please select only one drive or volume to erase."),
                    {});
}

void SKSourceChoiceController::revealInFinder() {
    const MediaPtr src = app() ? app()->src_media() : nullptr;
    // An unmounted source has no folder to show, so the request does nothing.
    if (!src || src->mount_path().isEmpty() || !reveal_) return;
    reveal_(src->mount_path());
}

bool SKSourceChoiceController::panelIsValidFilename(const QString &fileName) {
    const MediaPtr src = app() ? app()->src_media() : nullptr;
    // The folder is what gets checked, as the image itself need not exist yet: for "/data/x.img"
    // the disk ID and the precheck both concern "/data".
    const QString folder = QFileInfo(fileName).absolutePath();
    const QString folderID = diskIDAtPath(folder);
    int32_t code = 0;
    if (choosing_) {
        // Both encoded paths are kept in locals because the precheck takes raw pointers into them;
        // temporaries would have to last for the whole call. A missing path or source is passed as
        // null, not as an empty string.
        const QByteArray p = safeFileSystemRepresentation(folder);
        const QByteArray s = src ? QFile::encodeName(src->fdev()) : QByteArray();
        code = write_precheck_path(p.isNull() ? nullptr : p.constData(), s.isEmpty() ? nullptr : s.constData());
    }
    const SKFlowAlert a = sk_image_location_check(choosing_, folderID, src ? src->diskID() : QString(),
                                                  code, app() ? app()->write_check_string(code) : QString());
    if (!a.shown()) return true;
    if (host_.alert) host_.alert(a.message, a.info, {});
    return false;
}

// True means that the clone is pending and step 9 has been selected; the request itself goes out
// in beginClone. The refusals that need no change to a disk all come before the first unmount, so
// up to there a false leaves every volume mounted as it was.
bool SKSourceChoiceController::startClone() {
    const MediaPtr src = app() ? app()->src_media() : nullptr;
    const MediaPtr dest = cloneDest_;
    if (!src || !dest) return false;
    if (std::dynamic_pointer_cast<NewDiskImageMedia>(dest) && !dest->is_file()) return false;
    const QString ws = host_.workspaceLocation ? host_.workspaceLocation() : QString();
    const SKCloneStartCheck check = sk_clone_start_check(ws.isEmpty() ? QString() : diskIDAtPath(ws), *dest);
    if (check.refusal.shown()) {
        hud(check.refusal);
        return false;
    }
    // Only an explicit Continue goes on; an alert not shown stops.
    if (check.overwrite.shown() && hud(check.overwrite, tr("Continue"), tr("Cancel")) != 0) return false;
    // Nothing is unmounted for a clone whose step cannot be shown yet.
    if (host_.layoutBusy && host_.layoutBusy()) return false;
    // Taken before the first unmount because two places need it: the loop below when a target will
    // not unmount, and clone_complete after the clone.
    remountIDs_ = sk_clone_remount_ids(src);
    for (const SKCloneUnmount &u : sk_clone_unmount_plan(src, dest)) {
        const bool ok = u.wholeDrive ? u.media->unmountAllVolumes() : u.media->unmount();
        if (ok) continue;
        hud(u.failure);
        if (u.target) {
            // A clone under a mounted file system would damage both; the
            // source's volumes go back as they were.
            for (const QString &id : remountIDs_)
                if (!mountVolumeWithDiskID(id)) VXLog("Couldn't remount %s.", id.toUtf8().constData());
            remountIDs_.clear();
            return false;
        }
    }
    // A device refresh may clear the window's source before step 9 stands.
    cloneSource_ = src;
    // Set before selectStep, so that a beginClone reached while the step is being laid out already
    // finds the clone pending.
    clonePending_ = true;
    app()->selectStep(9);
    return true;
}

void SKSourceChoiceController::beginClone() {
    // The flag is used up by the first call, so a step whose layout ends more than once still
    // sends a single request.
    if (!clonePending_) return;
    clonePending_ = false;
    Backend *b = host_.backend ? host_.backend() : nullptr;
    const MediaPtr src = cloneSource_;
    // The backend and the target are looked up again, since either may have gone between the
    // confirmation and this step. The window then returns to the tasks instead of staying on a
    // step with nothing running.
    if (!b || !src || !cloneDest_) {
        VXLog("The clone could not be started");
        cloneSource_.reset();
        if (app()) app()->showTasks(nullptr);
        return;
    }
    const auto receiver = host_.receiver ? host_.receiver() : nullptr;
    // An image target is named by its file path, a device by its media ID; the source goes by
    // media ID in both requests.
    if (std::dynamic_pointer_cast<NewDiskImageMedia>(cloneDest_))
        b->send("start_clone:to_file:proxy:", {sklink::Value(src->media_id()),
                                               sklink::Value(cloneDest_->file().toStdString()),
                                               sklink::Value(receiver)});
    else
        b->send("start_clone:destination:proxy:", {sklink::Value(src->media_id()),
                                                   sklink::Value(cloneDest_->media_id()),
                                                   sklink::Value(receiver)});
    app()->set_processing_state(11);
    Progress::sharedProgress()->start(tr("Cloning"));
}

QString SKSourceChoiceController::engineErrorText(int32_t code) const {
    Backend *b = host_.backend ? host_.backend() : nullptr;
    // The error list is requested inside the callback, so the backend is asked only if the lookup
    // calls for it. No backend or a failed request yields an empty list.
    return scan_engine_error_string(code, [b] {
        if (!b) return QString();
        const sklink::Result r = b->send("error_list");
        return r.ok() ? QString::fromStdString(r.value.as_string()) : QString();
    });
}

void SKSourceChoiceController::clone_complete(int32_t code) {
    Progress::sharedProgress()->end();
    SKUserDefaults *ud = SKUserDefaults::standardUserDefaults();
    // The alerts below are modal and let events through, so a changed selection could replace
    // cloneDest_ meanwhile; this copy remains the medium that was cloned. A missing target counts
    // as a file.
    const MediaPtr dest = cloneDest_;
    const bool destIsFile = !dest || dest->is_file();
    // For 0, -5 and -30 no engine text is looked up, which spares the request for the error list;
    // -30 has its own cable alert.
    const SKCloneEnd e = sk_clone_end(code, code == 0 || code == -5 || code == -30 ? QString() : engineErrorText(code),
                                      ud->boolForKey("SKSuppressShowCloneComplete"), destIsFile);
    if (e.playSound) {
        const QString sound = ud->objectForKey("scan_complete_sound").toString();
        // An absolute path is played as it stands; a bare name such as "done.wav" is taken from
        // the bundle's sounds folder.
        if (!sound.isEmpty() && host_.playSound)
            host_.playSound(QFileInfo(sound).isAbsolute()
                                ? sound
                                : VXBundle::mainBundle().resourcesPath() + "/sounds/" + sound);
    }
    if (e.cableAlert.shown()) hud(e.cableAlert);
    // The default is only ever switched on here; leaving the box unticked writes nothing.
    if (e.showResult && resultAlert_ && resultAlert_(e.resultTitle, e.text))
        ud->setBool(true, "SKSuppressShowCloneComplete");
    // The source's volumes come back whatever the code was, and only after the alerts have been
    // closed. A volume that fails is logged and the others are still tried.
    for (const QString &id : remountIDs_)
        if (!mountVolumeWithDiskID(id)) VXLog("Couldn't remount %s.", id.toUtf8().constData());
    remountIDs_.clear();
    if (e.destinationBecomesSource && dest && app()) app()->set_src_media(dest);
    if (app()) app()->showTasks(nullptr);
    cloneDest_.reset();
    cloneSource_.reset();
    if (app()) app()->set_processing_state(0);
}

std::shared_ptr<sklink::Receiver> SKSourceChoiceController::formatReceiver(SKFormatDelegate *delegate) {
    // Each request answers its own delegate, which may be gone by then.
    QPointer<QObject> alive = dynamic_cast<QObject *>(delegate);
    // A delegate that is not a QObject cannot be watched, and its pointer is null from the start.
    // This flag tells that case from a watched delegate that has since been destroyed; an
    // unwatched one has to live until the answer arrives.
    const bool tracked = alive != nullptr;
    auto servant = std::make_shared<sklink::Servant>(uiProtocol());
    // The handler is stored in the servant itself, so a shared pointer captured there would keep
    // the servant alive for good.
    std::weak_ptr<sklink::Servant> self = servant;
    // The backend may hold the receiver past this controller's life.
    QPointer<SKSourceChoiceController> owner = this;
    servant->on("format_complete:msg:", [owner, delegate, alive, tracked, self](sklink::Invocation &call) {
        if (!owner) return sklink::Value();
        const int32_t code = call.arg(0).as_i32(-1);
        const QString msg = QString::fromStdString(call.arg(1).as_string());
        SKSourceChoiceController *me = owner;
        // The work is put off to the event loop so that the backend's call is answered first and
        // the servant is not dropped while its own handler runs. The timer is bound to the
        // controller, so nothing runs if that is destroyed in between.
        QTimer::singleShot(0, me, [me, delegate, alive, tracked, code, msg, self] {
            if (delegate && (!tracked || alive)) delegate->format_complete(code, msg);
            std::erase_if(me->formatReceivers_, [&](const auto &r) { return r == self.lock(); });
            if (app()) app()->set_processing_state(0);
        });
        return sklink::Value();
    });
    // This list keeps the servant alive until its answer has been delivered; the handler above
    // then removes just that one entry, so several formats can be outstanding.
    formatReceivers_.push_back(servant);
    return servant;
}

void SKSourceChoiceController::start_format(int32_t mediaID, const QString &name, SKFormatDelegate *d) {
    Backend *b = host_.backend ? host_.backend() : nullptr;
    // Without a backend no answer would ever come, so the delegate gets -6 at once, before this
    // method returns. Callers must be ready for that.
    if (!b) {
        if (d) d->format_complete(-6, QString(""));
        return;
    }
    b->send("start_format:name:proxy:",
            {sklink::Value(mediaID), sklink::Value(name.toStdString()), sklink::Value(formatReceiver(d))});
}

// The counterpart of start_format for a device named by path: the path and the whole flag stand in
// for the media ID, while the receiver and the -6 answer work the same way.
void SKSourceChoiceController::start_format_with_path(const QString &path, const QString &name,
                                                      bool whole, SKFormatDelegate *d) {
    Backend *b = host_.backend ? host_.backend() : nullptr;
    if (!b) {
        if (d) d->format_complete(-6, QString(""));
        return;
    }
    b->send("start_format_with_path:name:whole:proxy:",
            {sklink::Value(path.toStdString()), sklink::Value(name.toStdString()), sklink::Value(whole),
             sklink::Value(formatReceiver(d))});
}

// Read from the defaults on each call, so a changed address takes effect without a new controller.
QString SKSourceChoiceController::wayfoldURLTemplate() {
    return SKUserDefaults::standardUserDefaults()->objectForKey("WayfoldURL").toString();
}

bool SKSourceChoiceController::canCreateWayfoldDrive() const {
    return !facts_.recoveryEnvironment && !wayfoldURLTemplate().isEmpty();
}

void SKSourceChoiceController::showWayfold(int mode) {
    if (mode == 1) {
        // Linux cannot make a copy of the running system bootable: nothing
        // is sent and no drive is touched.
        hud(sk_wayfold_mode1_refusal(), tr("OK"));
        return;
    }
    // Stored before the step is selected, because the target list is filtered by this mode when it
    // asks for its media.
    wayfoldMode_ = mode;
    // Step 13's help and Start… follow the window's mode.
    if (auto *w = dynamic_cast<SKMainWindowController *>(app())) w->setWayfoldVersion(mode);
    if (app()) app()->selectStep(13, sk_wayfold_help(mode));
    // Drops a choice made under an earlier mode; the selection change also clears wayfoldTarget_
    // and disables the start button.
    if (wayfoldList_) wayfoldList_->selectMedia(nullptr);
}

void SKSourceChoiceController::startWayfold() {
    if (!wayfoldTarget_ || wayfoldMode_ == 1) return;
    // Only button 0, Continue, goes on; an alert that could not be shown answers -1 and stops here
    // as well.
    if (hud(sk_wayfold_confirmation(*wayfoldTarget_), tr("Continue"), tr("Cancel")) != 0) return;
    if (host_.layoutBusy && host_.layoutBusy()) return;
    // continueWayfold sends this stored name as the drive to write, so the request names the drive
    // the user confirmed even if the selection changes before step 14 stands.
    wayfoldBSDName_ = wayfoldTarget_->diskID();
    wayfoldPending_ = true;
    if (app()) app()->selectStep(14);
}

void SKSourceChoiceController::continueWayfold() {
    Backend *b = host_.backend ? host_.backend() : nullptr;
    // Once per confirmed start, however often step 14's layout ends.
    if (!b || !wayfoldPending_ || wayfoldBSDName_.isEmpty()) return;
    wayfoldPending_ = false;
    Progress::sharedProgress()->start(tr("Creating"));
    if (app()) app()->set_processing_state(16);
    // False when the application lies at the root of the target, since formatting that partition
    // would erase the program that is running.
    const bool formatPartition = !(wayfoldTarget_ && sk_wayfold_app_at_root(*wayfoldTarget_, wayfoldFacts_));
    wayfoldStart_ = QDateTime::currentSecsSinceEpoch();
    const QString url = sk_wayfold_image_url(wayfoldMode_, wayfoldURLTemplate(),
                                             VXBundle::mainBundle().marketingVersionString());
    b->send("start_wayfold:appPath:formatPartition:version:wf3URL:proxy:",
            {sklink::Value(wayfoldBSDName_.toStdString()),
             sklink::Value(VXBundle::mainBundle().root().toStdString()), sklink::Value(formatPartition),
             sklink::Value(int32_t(wayfoldMode_)), sklink::Value(url.toStdString()),
             sklink::Value(host_.receiver ? host_.receiver() : nullptr)});
}

void SKSourceChoiceController::wayfold_complete(int32_t code, const QString &message, bool hasMessage) {
    // Taken on entry, so the elapsed time ends with the backend's answer: a start at second 1000
    // and an answer at 1090 give 90.0.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // With the name gone, continueWayfold does nothing until startWayfold has confirmed a drive
    // again.
    wayfoldBSDName_.clear();
    Progress::sharedProgress()->end();
    const SKWayfoldEnd e = sk_wayfold_end(code, message, hasMessage, wayfoldMode_, double(now - wayfoldStart_));
    if (e.failure.shown()) hud(e.failure);
    // Restarting into the drive is offered only on systems this one is not.
    if (e.success && host_.alert) host_.alert(e.successMessage, e.successText, {tr("OK")});
    // Every ending returns to the welcome page, including -5, which shows no failure alert.
    if (app()) {
        app()->set_processing_state(0);
        app()->goBackToWelcome(nullptr);
    }
}
