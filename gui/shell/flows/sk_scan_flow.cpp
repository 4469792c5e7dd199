/*
 * Carries scans and recoveries from the user's choice to their end, with the window, browser and
 * dialogs reached only through the hooks in h_. A scan passes preprocessScan and preScan, is sent
 * by doScanDisk from step 9, and ends in scan_complete. A recovery fixes its destination, moves to
 * step 12, is sent by continueRecovering and ends in recover_complete. Both are sent with the same
 * receiver_, which defers the two completions to the event loop. Members such as scanOut_,
 * resuming_ and autoOpenFilePath_ carry the state between these steps, so they must be reset when
 * an operation ends.
 */
#include "gui/shell/flows/sk_scan_flow.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/shell/app/report_receiver.h"
#include "gui/core/backend/backend.h"
#include "gui/core/extensions/sk_extensions.h"
#include "gui/shell/mainwindow/scan_types.h"
#include "gui/results/recovery/write_precheck.h"
#include "gui/results/tree/cat_item.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/settings/workspace/sk_workspace.h"
#include "platform/link/protocol.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>
#include <QTimer>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// The code is put in after translation, so a translated text must keep its "%d". "Error number %d"
// with 12 becomes "Error number 12".
QString withCode(const char *key, int32_t code) {
    return VXLocalizedString(key).replace("%d", QString::number(code));
}

sklink::Protocol uiProtocol() {
    std::vector<sklink::Method> methods;
    for (const ScMethod &m : kUiProtocol)
        methods.push_back({m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
    return sklink::Protocol("UiProtocol", std::move(methods));
}

sklink::Value bytesValue(const QByteArray &b) {
    return sklink::Value(
        sklink::bytes_from(reinterpret_cast<const uint8_t *>(b.constData()), size_t(b.size())));
}

// Owns one descriptor and closes it on leaving scope; a negative value means none. Copying is
// forbidden because two owners would close the same number twice.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// A folder entered without following a link in its last component.
int openFolder(int at, const QString &name) {
    // Returns -1 on failure, which Fd accepts as holding nothing. O_CLOEXEC keeps the descriptor
    // out of programs started later.
    return ::openat(at, QFile::encodeName(name).constData(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The entry itself is examined, so a symbolic link does not pass even when it points to a regular
// file.
bool isRegularEntry(int dir, const QByteArray &name) {
    struct stat st;
    return fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Hidden and special entries are listed too; the caller sorts out which of them are regular files.
QStringList entryNames(const QString &folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace

SKScanFlow::SKScanFlow(Host host, QObject *parent)
    : QObject(parent), h_(std::move(host)), receiver_(std::make_shared<sklink::Servant>(uiProtocol())) {
    // What the flow does not handle itself goes to the application's
    // report receiver: an alert or a question during a scan is asked there.
    // The link may hold the receiver longer than the flow lives.
    QPointer<SKScanFlow> self(this);
    // The forwarders for the whole table come first, because the handlers registered below take
    // over single selectors from them.
    for (const ScMethod &m : kUiProtocol)
        receiver_->on(m.selector, [self](sklink::Invocation &c) {
            std::shared_ptr<sklink::Receiver> r = self && self->h_.reports ? self->h_.reports() : nullptr;
            return r ? r->receive(c) : sklink::Value();
        });
    // Handled from the event loop, after the backend's call has been answered, because ending a
    // scan can open an alert. self is tested again then, since the flow may have gone in between.
    // The key count is not used.
    receiver_->on("scan_complete:n_keys:", [self](sklink::Invocation &c) {
        const int32_t code = c.arg(0).as_i32();
        if (self) QTimer::singleShot(0, self, [self, code] { if (self) self->scan_complete(code); });
        return sklink::Value();
    });
    // The bytes are copied now, since the deferred call runs after the invocation that owns them.
    receiver_->on("recover_complete:info:", [self](sklink::Invocation &c) {
        const sklink::Bytes &b = c.arg(1).as_bytes();
        const QByteArray info(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
        const int32_t code = c.arg(0).as_i32();
        if (self) QTimer::singleShot(0, self, [self, code, info] { if (self) self->recover_complete(code, info); });
        return sklink::Value();
    });
    // These two ends only make the application idle again.
    for (const char *sel : {"node_select_complete:", "search_complete:count:set:"})
        receiver_->on(sel, [self](sklink::Invocation &) {
            if (self && self->h_.setProcessingState) self->h_.setProcessingState(0);
            return sklink::Value();
        });
    // Ends the application does not act on: accepted and dropped, so the
    // backend's sends are never refused.
    for (const char *sel : {"scan_op_complete:set:msg:", "save_scan_file_complete:",
                            "load_scans_from_file_complete:", "tree_info_complete:status:"})
        receiver_->on(sel, [](sklink::Invocation &) { return sklink::Value(); });
}

SKScanFlow::~SKScanFlow() = default;

// Without a hook the answer is -1, which matches no button, so the questions in preScan then count
// as declined.
int SKScanFlow::hud(const QString &m, const QString &i, const QStringList &b) {
    return h_.hudAlert ? h_.hudAlert(m, i, b) : -1;
}

// ---- Scans ----

void SKScanFlow::startScan() {
    // Typelore and clone have setup steps of their own, 7 and 8. Other scans are checked at once
    // and reach step 9 only if they pass.
    const uint64_t type = h_.scanType();
    if (type == SKScanTypes::kNone) return;
    if (type == SKScanTypes::kTypelore)
        h_.selectStep(7);
    else if (type == SKScanTypes::kClone)
        h_.selectStep(8);
    else
        chooseScanType();
}

void SKScanFlow::chooseScanType() {
    if (preprocessScan()) h_.selectStep(9);
}

// Decides whether a scan or clone may start, and tells the user why when it may not. The cheap
// slot question comes before the checks on the source.
bool SKScanFlow::preprocessScan() {
    const uint64_t type = h_.scanType();
    if (SKScanTypes::isScan(type)) {
        Backend *b = h_.backend();
        // Only an answer of exactly 0 means that the slots are used up.
        if (b && b->sendInt("is_scan_slot_available") == 0) {
            hud(VXLocalizedString("Maximum number of scans reached."),
                VXLocalizedString("To free up room for a new scan, remove an existing scan from the "
                                  "Manage Scans window."),
                {VXLocalizedString("OK")});
            // Opened from the event loop, so that this method has returned its refusal first.
            if (h_.manageScans) QTimer::singleShot(0, this, [this] { h_.manageScans(); });
            return false;
        }
    }
    // The clone hook can stop the clone; without the hook the check counts as passed.
    if (type == SKScanTypes::kClone && h_.preprocessClone && !h_.preprocessClone()) return false;
    return preScan();
}

// Runs a chain of checks on the chosen source, each of which can stop the scan. The backend is
// told the file system type only after the last one has passed.
bool SKScanFlow::preScan() {
    const uint64_t type = h_.scanType();
    const MediaPtr src = h_.source();
    if (!src) return false;
    // Only a volume is questioned here. A whole drive passes and is judged by the number of its
    // volumes below.
    if (type == SKScanTypes::kQuick && !src->whole() && !src->isHFSVolume()) {
        const int a = hud(
            VXLocalizedString("Quick Scan requires a Mac-formatted drive."),
            VXLocalizedString("The file system on the selected drive is not Mac-formatted (HFS+). "
                              "Quick Scan will only attempt to look for files from an HFS+ file "
                              "system. For better results, perform a Deep Scan. Would you like to "
                              "continue with the Quick Scan?"),
            {VXLocalizedString("Continue"), VXLocalizedString("Cancel")});
        // Only Continue goes on.
        if (a != 0) return false;
    }
    // Here Cancel is the first button, so going on is answer 1, unlike the question above. A drive
    // with two volumes is asked about, a drive with one is not.
    if ((type == SKScanTypes::kQuick || type == SKScanTypes::kDeletedFiles) &&
        src->children().size() >= 2) {
        const int a = hud(type == SKScanTypes::kQuick
                              ? VXLocalizedString("Quick Scan is not recommended on drives with "
                                                  "multiple volumes.")
                              : VXLocalizedString("Deleted Files Scan is not recommended on drives "
                                                  "with multiple volumes."),
                          VXLocalizedString("Please scan the volumes individually."),
                          {VXLocalizedString("Cancel"), VXLocalizedString("Proceed")});
        if (a != 1) return false;
    }
    if (SKScanTypes::isScan(type))
        if (SKWorkspace *ws = h_.workspace()) {
            QString reason;
            // 1 means that the location is accepted; any other result blocks the scan and leaves
            // the explanation in reason.
            if (ws->verifyLocation(ws->location(), unsigned(type), src, &reason) != 1) {
                VXLog("Warning: the current workspace location \"%s\" (%s) is invalid for the scan: %s",
                      ws->displayName().toUtf8().constData(), ws->location().toUtf8().constData(),
                      reason.toUtf8().constData());
                // The scan's files would land where they must not (the drive
                // being read, too little room): no scan until it is moved.
                const int a = hud(VXLocalizedString("The temporary storage location can't be used for this scan."),
                                  reason + "\n\n" +
                                      VXLocalizedString("Choose another location from File > Change "
                                                        "Temporary Storage Location\u2026"),
                                  {VXLocalizedString("Change\u2026"), VXLocalizedString("Cancel")});
                // The chooser opens after the refusal has been returned. Nothing here starts the
                // scan again once a new location is chosen.
                if (a == 0) QTimer::singleShot(0, this, [this] { runChooseWorkspace(); });
                return false;
            }
        }
    if (Backend *b = h_.backend())
        b->send("set_fs_type:for_media:", {sklink::Value(src->fs_type()), sklink::Value(src->media_id())});
    return true;
}

void SKScanFlow::beginScan() {
    if (h_.scanType() == SKScanTypes::kClone) {
        if (h_.beginClone) h_.beginClone();
        return;
    }
    // Entering the step again during a scan must not reach doScanDisk, which takes a busy code of
    // 1 as a request to abort.
    if (scanOut_) return;
    doScanDisk();
}

void SKScanFlow::doScanDisk() {
    Backend *b = h_.backend();
    if (!b) return;
    // While the busy code is 1 this call acts as the stop command. It only asks for the abort; the
    // flags are reset when the scan's completion arrives.
    if (h_.busyCode && h_.busyCode() == 1) {
        b->send("abort_scan");
        return;
    }
    if (!h_.isBackendIdle()) return;
    const uint64_t type = h_.scanType();
    if (type == SKScanTypes::kDeletedFiles || type == SKScanTypes::kDeep)
        b->send("set_force_all_types:", {sklink::Value(int32_t(0))});
    // A resumed scan is named by its key and skips the deletion of earlier scans, which would
    // remove the very scan to be resumed.
    if (resuming_) {
        b->send("resume_scan:proxy:", {sklink::Value(resumeKeyref_), sklink::Value(receiver_)});
    } else {
        const MediaPtr src = h_.source();
        if (!src) return;
        // A normal user keeps one scan.
        if (!(h_.isExpert && h_.isExpert())) b->send("delete_all_scans");
        b->send("start_scan:type:proxy:",
                {sklink::Value(src->media_id()), sklink::Value(int32_t(type)), sklink::Value(receiver_)});
    }
    // Holds beginScan back while the backend works; scan_complete_delayed clears it.
    scanOut_ = true;
    h_.setProcessingState(1);
    if (h_.progressStart)
        h_.progressStart(VXLocalizedString("Scanning drive"),
                         SKScanTypes::progress_options_for_scan_type(int(type)));
}

void SKScanFlow::resumeScan() {
    SKWorkspace *ws = h_.workspace();
    // A single suspended scan is resumed without asking. With none or several there is no obvious
    // choice, so the scan manager opens instead.
    if (ws && ws->numberOfSuspendedScans() == 1) {
        const ScanPtr scan = ws->suspendedScans().back();
        resumeScan(scan->keyref(), h_.mediaWithID ? h_.mediaWithID(scan->mediaID()) : nullptr,
                   uint64_t(scan->type()));
    } else if (h_.manageScans) {
        h_.manageScans();
    }
}

// Only prepares the resume: it stores the key, marks the request with isResuming_ and selects step
// 9. resume_scan then does the work from the stored key. When media is null the selected source
// stays as it is.
void SKScanFlow::resumeScan(int64_t keyref, const MediaPtr &media, uint64_t type) {
    resumeKeyref_ = keyref;
    isResuming_ = true;
    if (media) h_.setSource(media);
    h_.setScanType(type);
    h_.selectStep(9);
}

void SKScanFlow::resume_scan() {
    isResuming_ = false;
    Backend *b = h_.backend();
    if (!b) return;
    // The backend is asked again whether the scan can go on, as the drive or the scan may have
    // changed since it was suspended.
    const sklink::Result r = b->send("get_resume_info_for_scan:", {sklink::Value(resumeKeyref_)});
    if (!r.ok() || !r.value.is(sklink::Value::Type::bytes)) return;
    const sklink::Bytes &bytes = r.value.as_bytes();
    // The reply must be exactly 16 bytes of header and 1024 bytes of text, 1040 in all; any other
    // size is ignored.
    if (bytes.size() != 1040) return;
    int32_t mediaID, type, status;
    // Copied with memcpy because the byte buffer need not be aligned for integers. The medium id
    // is at offset 0, the type at 4, the status at 12 and the text at 16.
    memcpy(&mediaID, bytes.data(), 4);
    memcpy(&type, bytes.data() + 4, 4);
    memcpy(&status, bytes.data() + 12, 4);
    const char *msg = reinterpret_cast<const char *>(bytes.data() + 16);
    // strnlen stops at 1024 bytes, so a text that fills its field without a terminator is not read
    // past the end.
    const QString message = QString::fromUtf8(msg, qsizetype(strnlen(msg, 1024)));
    // Any status but 0 is a refusal, explained by the text from the backend.
    if (status != 0) {
        hud(VXLocalizedString("This scan can not be resumed."), message);
        h_.showTasks();
        return;
    }
    // Without its medium the scan cannot continue. resuming_ is set only after this test, so a
    // later ordinary scan is not taken for a resumed one.
    const MediaPtr m = h_.mediaWithID ? h_.mediaWithID(mediaID) : nullptr;
    if (!m) return;
    resuming_ = true;
    h_.setSource(m);
    h_.setScanType(uint64_t(type));
    doScanDisk();
}

bool SKScanFlow::runChooseWorkspace() {
    // A hook result of 1 counts as no choice made, as does a missing hook.
    if (!h_.runChooseWorkspace || h_.runChooseWorkspace() == 1) return false;
    choseInitialWorkspace_ = true;
    return true;
}

// Gives the alert's title and explanation; an empty title means that no alert is shown. Codes with
// a fixed meaning come first, and the rest are worded by scan type.
std::pair<QString, QString> SKScanFlow::scanEndMessage(int32_t code, uint64_t scanType) {
    switch (code) {
    case 0:
    case -5:
    case -21: return {};
    case -3:
        return {VXLocalizedString("The scan was canceled because of a write error."),
                VXLocalizedString("An error has occurred with your current temporary storage location. "
                                  "Please make sure there is enough free space for the scan, or choose "
                                  "another location from File > Change Temporary Storage Location.")};
    case 39:
        return {VXLocalizedString("The scan was canceled because of an error while accessing the drive."),
                VXLocalizedString("This may indicate a hardware problem with your drive.")};
    case -31:
        return {VXLocalizedString("The scan was suspended because the scan drive disconnected."),
                VXLocalizedString("Check the drive cables and power and resume the scan from the Manage "
                                  "Scans menu.")};
    case -30:
        return {VXLocalizedString("The scan was aborted because the scan drive disconnected."),
                VXLocalizedString("Check the drive cables and power and start the scan over.")};
    default: break;
    }
    // Code -1 gives the plain advice, other codes also show their number: 7 after a Quick Scan
    // ends with "Error number 7". Scan types not named here or below get no message.
    if (scanType == SKScanTypes::kQuick || scanType == SKScanTypes::kDeletedFiles) {
        const QString title = scanType == SKScanTypes::kQuick
                                  ? VXLocalizedString("The Quick Scan was unable to find any files.")
                                  : VXLocalizedString("The Deleted Files Scan was unable to find any files.");
        return {title, code == -1 ? VXLocalizedString("You should try a Deep Scan.")
                                  : withCode("You should try a Deep Scan.\n\nError number %d", code)};
    }
    if (scanType == SKScanTypes::kDeep)
        return {VXLocalizedString("The Deep Scan was unable to find any files."),
                code == -1 ? VXLocalizedString("Sorry. Skarvel was unable to find any files at all on "
                                               "the selected device or volume.")
                           : withCode("Sorry. Skarvel was unable to find any files at all on the "
                                      "selected device or volume.\n\nError number %d",
                                      code)};
    return {};
}

void SKScanFlow::scan_complete(int32_t code) { scan_complete_delayed(code); }

void SKScanFlow::scan_complete_delayed(int32_t code) {
    // The progress display and both flags are cleared before the alert, so nothing still counts
    // the scan as running while the user reads it. The busy state falls to 0 only after the alert
    // is closed.
    if (h_.progressEnd) h_.progressEnd();
    resuming_ = false;
    scanOut_ = false;
    const auto [message, info] = scanEndMessage(code, h_.scanType());
    if (!message.isEmpty()) hud(message, info);
    h_.setProcessingState(0);
    SKWorkspace *ws = h_.workspace();
    // The workspace must be read again before the test below, which counts its completed scans.
    if (ws) ws->updateScans();
    if (code == -21) {
        // Code -21 returns to the welcome view. Results are shown only for code 0 with at least
        // one completed scan and no abort by the user; everything else ends at the tasks view.
        h_.goBackToWelcome();
    } else if (code == 0 && ws && ws->numberOfCompletedScans() > 0 &&
               !(h_.progressDidAbort && h_.progressDidAbort())) {
        if (h_.playSound) h_.playSound("scan_complete_sound");
        // Left to the event loop, so loading the catalog does not hold up the rest of this method.
        QTimer::singleShot(0, this, [this] {
            if (h_.ensureBrowser) h_.ensureBrowser();
            if (h_.browserHasCatalog && h_.browserHasCatalog() && h_.browserLoadNewCatalog)
                h_.browserLoadNewCatalog();
            showScanResults();
        });
    } else {
        h_.showTasks();
    }
    emit scanEnded(code);
}

void SKScanFlow::showScanResults() {
    if (h_.ensureBrowser) h_.ensureBrowser();
    // With a catalog loaded, the files tab is chosen first and the newest scan is selected after
    // the step change. Without one, the step is shown first and then the catalog is loaded.
    if (h_.browserHasCatalog && h_.browserHasCatalog()) {
        if (h_.browserShowFilesTab) h_.browserShowFilesTab();
        h_.selectStep(10);
        if (h_.browserSelectNewestScan) h_.browserSelectNewestScan();
    } else {
        h_.selectStep(10);
        if (h_.browserLoadNewCatalog) h_.browserLoadNewCatalog();
    }
}

// ---- Recovery ----

void SKScanFlow::recoverKeyNums(const QList<int64_t> &keyrefs, const QString &path, int type) {
    recoveryDestinationPath_ = path;
    recoveryType_ = type;
    // Type 2 recovers the keys given here. Type 1 recovers the browser's active scan and needs no
    // list.
    if (type == 2) keyNums_ = keyrefs;
    if (!path.isEmpty()) {
        // A recovery that opens its file goes to a folder inside the workspace, which the next
        // test would refuse, so it skips that test.
        if (!autoOpenFilePath_.isEmpty()) {
            startRecovery();
        } else if (SKWorkspace::path_contains_workspace_dir(path)) {
            alert_disallow_temp_folder();
        } else {
            startRecovery();
        }
        return;
    }
    if (!h_.chooseDestination) return;
    QPointer<SKScanFlow> self(this);
    // The chooser may answer after the flow has gone, hence the guarded pointer. No chosen folder,
    // or a destination that could not be made, ends the request silently.
    h_.chooseDestination([self](std::optional<QString> chosen, bool merge) {
        if (!self || !chosen) return;
        std::optional<QString> made =
            self->h_.makeRecoveryDestination ? self->h_.makeRecoveryDestination(*chosen, merge) : chosen;
        if (!made) return;
        self->recoveryDestinationPath_ = *made;
        // Started from the event loop, so the chooser's callback can return before the step
        // changes.
        QTimer::singleShot(0, self, [self] { if (self) self->startRecovery(); });
    });
}

void SKScanFlow::startRecovery() {
    // Only the destination is sent here. The recover command follows from continueRecovering, so
    // the backend knows the folder before any file is written.
    if (Backend *b = h_.backend())
        b->send("set_recovery_dir:", {sklink::Value(recoveryDestinationPath_.toStdString())});
    h_.selectStep(12);
}

void SKScanFlow::continueRecovering() {
    if (h_.progressStart) h_.progressStart(VXLocalizedString("Recovering"), 4);
    // Types other than 1 and 2 have no command to send.
    if (recoveryType_ != 1 && recoveryType_ != 2) {
        VXLog("Invalid recoveryType!");
        return;
    }
    QByteArray data;
    if (recoveryType_ == 2) {
        // Keys are packed as 8 bytes each in the machine's byte order: three keys make 24 bytes,
        // with the third at offset 16.
        data.resize(qsizetype(keyNums_.size()) * 8);
        for (qsizetype i = 0; i < keyNums_.size(); i++) {
            const int64_t k = keyNums_[i];
            memcpy(data.data() + i * 8, &k, 8);
        }
    }
    // The list has been packed by now; emptying it keeps these keys out of a later recovery.
    keyNums_.clear();
    if (h_.browserCatalogUIState) browserState_ = h_.browserCatalogUIState();
    Backend *b = h_.backend();
    if (!b) return;
    // The active scan's key is sent for type 1, or -1 when there is no hook to ask for it.
    if (recoveryType_ == 2)
        b->send("recover_list:proxy:", {bytesValue(data), sklink::Value(receiver_)});
    else
        b->send("recover_scan:proxy:",
                {sklink::Value(int64_t(h_.browserActiveScanKeyref ? h_.browserActiveScanKeyref() : -1)),
                 sklink::Value(receiver_)});
    h_.setProcessingState(3);
}

// Makes a name that is a single path component. One leading dot is dropped and slashes and null
// characters become underscores: ".profile" gives "profile" and "a/b" gives "a_b". A name with
// nothing usable left falls back to the key, so "..." is cut to ".." and a key of 42 gives "42".
QString SKScanFlow::safeRecoveredName(const QString &name, int64_t keyref) {
    QString n = name;
    if (n.startsWith('.')) n.remove(0, 1);
    n.replace('/', '_');
    n.replace(QChar(0), '_');
    if (n.isEmpty() || n == "." || n == "..") n = QString::number(keyref);
    return n;
}

void SKScanFlow::recoverFileAndOpen(const std::shared_ptr<CatItem> &item, const QString &appURL) {
    SKWorkspace *ws = h_.workspace();
    if (!item || !ws) return;
    const QString d = ws->directory() + "/" + VXLocalizedString("Recovered Files");
    // These members last until the recovery ends. A filled autoOpenFilePath_ is also the sign, for
    // recoverKeyNums and deferredRecoverComplete, that this recovery opens its file.
    autoOpenSourceName_ = safeRecoveredName(item->name(), item->keyref());
    autoOpenKeyref_ = item->keyref();
    autoOpenFilePath_ = d + "/" + autoOpenSourceName_;
    autoOpenAppURL_ = appURL;
    // Nothing already there is removed: the move takes a free name.
    const QString temp = SKExtensions::makeDirectoryAtPath(d + "/RFTemp");
    // The path is emptied again on failure, or the next ordinary recovery would be treated as one
    // that opens its file.
    if (temp.isEmpty()) {
        VXLog("Could not make the folder %s", (d + "/RFTemp").toUtf8().constData());
        autoOpenFilePath_.clear();
        return;
    }
    // The file is recovered into the RFTemp subfolder first; finishRecoverAndOpen moves it up to
    // its final name.
    recoverKeyNums({item->keyref()}, d + "/RFTemp", 2);
}

void SKScanFlow::alert_disallow_temp_folder() {
    if (h_.alert)
        h_.alert(VXLocalizedString("The location you have chosen is inside Skarvel's temporary storage "
                                   "location."),
                 VXLocalizedString("You may not directly choose a location inside Skarvel's working "
                                   "folder, as that could adversely interfere with Skarvel's operation."),
                 {VXLocalizedString("Choose again"), VXLocalizedString("Cancel")});
}

void SKScanFlow::recover_complete(int32_t code, const QByteArray &info) {
    if (h_.progressEnd) h_.progressEnd();
    QPointer<SKScanFlow> self(this);
    // The progress display goes at once and the rest waits one second. The busy state stays up for
    // that time, since deferredRecoverComplete is what resets it.
    QTimer::singleShot(1000, this, [self, code, info] {
        if (self) self->deferredRecoverComplete(code, info);
    });
}

void SKScanFlow::finishRecoverAndOpen(int32_t code) {
    if (code != 0) return;
    const QFileInfo target(autoOpenFilePath_);
    const QString d = target.path();
    // Both folders are held open and the checks and the rename work relative to them, so they stay
    // on the same folders even if a path is changed meanwhile. RFTemp is opened from its parent's
    // descriptor for the same reason.
    Fd dir(openFolder(AT_FDCWD, d));
    Fd temp(dir.get() >= 0 ? openFolder(dir.get(), "RFTemp") : -1);
    if (temp.get() < 0) {
        VXLog("The recovered file's folder %s could not be opened", d.toUtf8().constData());
        return;
    }
    // The backend names the file as this flow does; else the one new entry.
    QByteArray from = QFile::encodeName(autoOpenSourceName_);
    if (!isRegularEntry(temp.get(), from)) {
        from.clear();
        // The fallback accepts a single regular file only. A second one empties the result and
        // ends the search, because nothing tells which of the two was just recovered.
        for (const QString &n : entryNames(d + "/RFTemp"))
            if (isRegularEntry(temp.get(), QFile::encodeName(n))) {
                if (!from.isEmpty()) {
                    from.clear();
                    break;
                }
                from = QFile::encodeName(n);
            }
    }
    if (from.isEmpty()) {
        VXLog("The recovered file was not found in %s", (d + "/RFTemp").toUtf8().constData());
        return;
    }
    // A free name beside any earlier copy; the rename never replaces one.
    QString path = autoOpenFilePath_;
    // Each pass tries one name and the bound ends the search after 1000 names that are all taken.
    for (int tries = 0; tries < 1000; tries++) {
        const QByteArray to = QFile::encodeName(QFileInfo(path).fileName());
        // RENAME_NOREPLACE tests for an existing file and moves in one step, so no other program
        // can slip a file in between the two. Only the candidate's last component is used, which
        // keeps the file in the opened folder.
        if (renameat2(temp.get(), from.constData(), dir.get(), to.constData(), RENAME_NOREPLACE) == 0) {
            // The move is already done, so a file that no application can open still stays in the
            // folder under its new name.
            const bool opened = h_.openFile && h_.openFile(path, autoOpenAppURL_);
            if (!opened)
                hud(VXLocalizedString("Can't open file."),
                    VXLocalizedStringWithArgs("No application was found that can open \"%@\".", {QFileInfo(path).fileName()}));
            return;
        }
        // Only a taken name is worth another try; any other error, or no new name to offer, ends
        // the loop and is logged.
        if (errno != EEXIST) break;
        const QString next = SKExtensions::makeUniqueFilePath(path);
        if (next == path) break;
        path = next;
    }
    VXLog("The recovered file could not be moved to %s: %s", path.toUtf8().constData(), strerror(errno));
}

void SKScanFlow::deferredRecoverComplete(int32_t code, const QByteArray &info) {
    qint64 files = 0;
    // The count of recovered files is in the first 8 bytes of a 24-byte record. With any other
    // size it stays 0.
    if (info.size() == 24) memcpy(&files, info.constData(), 8);
    const bool autoOpen = !autoOpenFilePath_.isEmpty();
    // The listed negative codes raise no error alert. Of these, -36, -35 and -18 still reach the
    // completion panel below, with a note that some files are missing, while -37, -34 and -5 do
    // not.
    if (code == 0) {
        if (autoOpen) finishRecoverAndOpen(code);
    } else if (code == -37 || code == -36 || code == -35 || code == -34 || code == -18 || code == -5) {
    } else if (code == -30) {
        hud(VXLocalizedString("The Recover was aborted because the source drive disconnected."),
            VXLocalizedString("Check the drive cables and power and restart the Recover.  You may wish "
                              "to unselect files that were recovered to avoid recovering them again."));
    } else {
        Backend *b = h_.backend();
        hud(QString(), VXLocalizedStringWithArgs("An error occurred while recovering files:\n\n%@.",
                            {scan_engine_error_string(code, [b] {
                                // Passed as a function and giving an empty string when there is no
                                // backend, the call fails or the answer is not text.
                                if (!b) return QString();
                                const sklink::Result r = b->send("error_list");
                                return r.ok() && r.value.is(sklink::Value::Type::string)
                                           ? QString::fromStdString(r.value.as_string())
                                           : QString();
                            })}));
    }
    // A recovery that opens its file leaves the browser alone and plays no sound. For the others
    // the sound is left out only for code -5.
    if (!autoOpen) {
        if (h_.browserSetAllNeedRefresh) h_.browserSetAllNeedRefresh();
        if (code != -5 && h_.playSound) h_.playSound("recover_complete_sound");
    }
    h_.setProcessingState(0);
    SKUserDefaults *ud = SKUserDefaults::standardUserDefaults();
    // The panel needs an outcome that recovered files, an ordinary recovery, no earlier request to
    // suppress it and a hook to show it. A count of 1 has a wording of its own; larger counts are
    // formatted for the locale.
    if ((code == 0 || code == -36 || code == -35 || code == -18) && !autoOpen &&
        !ud->boolForKey("SKSuppressShowRecoveryComplete") && h_.recoveryPanel) {
        const MediaPtr src = h_.source();
        const QString volume = QStorageInfo(recoveryDestinationPath_).displayName();
        const QString from = src ? src->displayName() : QString();
        QString text = files == 1 ? VXLocalizedStringWithArgs("Skarvel has recovered 1 file from \"%@\" to \"%@\".", {from, volume})
                                  : VXLocalizedStringWithArgs("Skarvel has recovered %@ files from \"%@\" to \"%@\".",
                                         {QLocale().toString(files), from, volume});
        if (code != 0)
            text += VXLocalizedString("\n\nSome files were not recovered due to the scan finding "
                                      "additional incomplete files. This is usually harmless and can be "
                                      "ignored.");
        SKRecoveryPanel panel;
        panel.title = VXLocalizedString("Recovery Complete");
        panel.description = text;
        panel.warningIcon = code != 0;
        panel.buttons << VXLocalizedString("OK");
        const bool recoverySystem = h_.recoveryEnvironment && h_.recoveryEnvironment();
        // Reveal is button 1 and is left out in the recovery environment, so the answer below is
        // tested against the same flag.
        if (!recoverySystem) panel.buttons << VXLocalizedString("Reveal");
        const SKRecoveryPanelAnswer a = h_.recoveryPanel(panel);
        if (a.suppress) ud->setBool(true, "SKSuppressShowRecoveryComplete");
        if (a.button == 1 && !recoverySystem && h_.reveal) h_.reveal(recoveryDestinationPath_);
    }
    // Ends the mode that opens the file. If the path stayed set, the next ordinary recovery would
    // skip the workspace folder check in recoverKeyNums.
    autoOpenFilePath_.clear();
    autoOpenAppURL_.clear();
    successfulRecoveryCompleted_ = code == 0;
    h_.selectStep(10);
    emit recoveryEnded(code, files);
}

// ---- Destination checks ----

int32_t SKScanFlow::write_precheck(const QString &path, const Media &media) const {
    // An image is compared by its file, any other medium by its device; an empty name is passed on
    // as null.
    const QByteArray p = QFile::encodeName(path);
    const QByteArray dev = media.is_file() ? QFile::encodeName(media.file()) : media.cdev();
    return write_precheck_path(p.constData(), dev.isEmpty() ? nullptr : dev.constData());
}

int32_t SKScanFlow::write_precheck(const QString &path) const {
    const MediaPtr src = h_.source ? h_.source() : nullptr;
    // With no source selected there is nothing to compare the folder with, so null is passed in
    // its place.
    if (!src) {
        const QByteArray p = QFile::encodeName(path);
        return write_precheck_path(p.constData(), nullptr);
    }
    return write_precheck(path, *src);
}

// An empty string means no objection. The texts do not depend on expert mode; write_check_string
// adds that.
QString SKScanFlow::write_check_string0(int32_t code) {
    switch (code) {
    case 0: return QString();
    case 1: return VXLocalizedString("The location is invalid or inaccessible.");
    case 2: return VXLocalizedString("The location is in a Skarvel temporary storage directory.");
    case 3:
        return VXLocalizedString("The location is not a writeable folder, or you do not have adequate "
                                 "permission.");
    case 4: return VXLocalizedString("The location is the same file as the source.");
    case 5: return VXLocalizedString("The location is on the same volume as the source.");
    case 6: return VXLocalizedString("The location is on the same drive as the source.");
    default: return VXLocalizedString("(Unknown reason)");
    }
}

QString SKScanFlow::write_check_string(int32_t code) const {
    const QString s = write_check_string0(code);
    // Only code 6, the same drive as the source, gets the extra remark, and only outside expert
    // mode. Code 5, the same volume, keeps its plain text in both modes.
    if (code == 6 && !(h_.isExpert && h_.isExpert()))
        return VXLocalizedStringWithArgs("%@ (This is only allowed in expert mode.)", {s});
    return s;
}
