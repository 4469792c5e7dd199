/*
 * Decides what the clone and Wayfold flows may do and what they tell the user, without showing a
 * dialog or unmounting anything itself. The functions take media, ids and result codes and return
 * alerts, plans or plain answers for the caller to act on; an alert left empty means there is
 * nothing to say. For Wayfold, SKWayfoldFacts carries what is known about the system, and the
 * functions that filter the drive list draw on it through sk_wayfold_holds_app.
 */
#include "gui/shell/source_choice/clone_rules.h"

#include "VXCommon/foundation/vx_bundle.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_file_manager.h"
#include "VXCommon/foundation/vx_strings.h"
#include "engine/foundation/devices/dev_names.h"
#include "gui/shell/source_choice/source_rules.h"

#include <QFile>

using namespace VXFileManager;
using VXString::stringWithTimeInterval;
using VXString::safeFileSystemRepresentation;

namespace {

QString tr(const char *key) { return VXLocalizedString(key); }

}  // namespace

// A refusal returns at once, so the result never holds both a refusal and an overwrite warning.
// The exact match is tested before the match by drive, because equal ids would also match there
// and get the less precise message. If either id is empty, neither refusal applies. A file target
// gets no overwrite warning from here.
SKCloneStartCheck sk_clone_start_check(const QString &workspaceDiskID, const Media &d) {
    SKCloneStartCheck c;
    const QString dest = d.diskID();
    if (!workspaceDiskID.isEmpty() && !dest.isEmpty()) {
        if (workspaceDiskID == dest) {
            c.refusal = {tr("Invalid clone target"),
                         tr("The temporary storage location is on the selected clone volume. Please "
                            "select a new target or change the temporary storage location.")};
            return c;
        }
        if (diskIDByStrippingSlice(workspaceDiskID) == diskIDByStrippingSlice(dest)) {
            c.refusal = {tr("Invalid clone target"),
                         tr("The temporary storage location is on a volume on the selected drive. "
                            "Please select a new target or change the temporary storage location.")};
            return c;
        }
    }
    if (!d.is_file())
        c.overwrite = {tr("Cloning could cause data loss on the target destination."),
                       VXLocalizedStringWithArgs("You are about to overwrite \"%@\". Before continuing, make certain that "
                            "this is the correct destination drive/volume. Also ensure any data is "
                            "fully backed up. Click Continue to start the clone.",
                            {d.name()})};
    return c;
}

SKFlowAlert sk_image_location_check(bool choosing, const QString &folderDiskID,
                                    const QString &sourceDiskID, int32_t code,
                                    const QString &codeText) {
    if (!choosing) return {};
    // The clash with the source is reported ahead of any error code. Only equal ids count, so
    // another volume of the same drive is not refused here.
    if (!folderDiskID.isEmpty() && folderDiskID == sourceDiskID)
        return {tr("Invalid location."),
                tr("The disk image cannot be stored on the cloned drive/volume. Please choose "
                   "another location.")};
    if (code == 0) return {};
    return {VXLocalizedStringWithArgs("Invalid location. %@", {codeText}), tr("Please choose another location.")};
}

// Source comes before destination, and each adds at most one entry. Null media, image files,
// unmounted volumes and drives without mounted volumes add none, so an empty plan means nothing
// needs unmounting. The failure text is prepared here for the caller to show if that unmount
// fails.
QList<SKCloneUnmount> sk_clone_unmount_plan(const MediaPtr &source, const MediaPtr &destination) {
    QList<SKCloneUnmount> plan;
    auto add = [&](const MediaPtr &m, bool target) {
        if (!m || m->is_file()) return;
        SKCloneUnmount u;
        u.media = m;
        u.target = target;
        const QString name = m->displayName();
        if (m->whole()) {
            if (m->mountedChildren().empty()) return;
            u.wholeDrive = true;
            u.failure = {tr(target ? "Couldn't unmount clone target drive's volumes."
                                   : "Couldn't unmount drive's volumes."),
                         VXLocalizedStringWithArgs("Some of the volumes on drive \"%@\" couldn't be unmounted. To improve "
                              "the Clone please manually unmount them before continuing.",
                              {name})};
        } else {
            if (!m->isMounted()) return;
            u.failure = {tr(target ? "Couldn't unmount clone target volume." : "Couldn't unmount volume."),
                         VXLocalizedStringWithArgs("The volume \"%@\" couldn't be unmounted. To improve the Clone please "
                              "manually unmount it before continuing.",
                              {name})};
        }
        plan << u;
    };
    add(source, false);
    add(destination, true);
    return plan;
}

// Picks the same volumes as sk_clone_unmount_plan does for the source, but lists a drive's volumes
// one by one. It goes by what is mounted at the time of the call, so the list must be taken before
// unmounting.
QStringList sk_clone_remount_ids(const MediaPtr &source) {
    QStringList ids;
    if (!source || source->is_file()) return ids;
    if (source->whole()) {
        for (const MediaPtr &c : source->mountedChildren()) ids << c->diskID();
    } else if (source->isMounted()) {
        ids << source->diskID();
    }
    return ids;
}

SKCloneEnd sk_clone_end(int32_t code, const QString &errorText, bool suppressed, bool destIsFile) {
    SKCloneEnd e;
    // A lost source drive gets its own alert in place of the normal result, whatever suppressed
    // says.
    if (code == -30) {
        e.cableAlert = {tr("The Clone was aborted because the source drive disconnected."),
                        tr("Check the drive cables and power and restart the Clone.")};
        return e;
    }
    // This code ends without any text or alert.
    if (code == -5) return e;
    if (code == 0) {
        e.text = tr("Clone has completed successfully.");
        e.resultTitle = tr("Clone Complete");
        e.playSound = true;
        e.destinationBecomesSource = !destIsFile;
    } else {
        e.text = VXLocalizedStringWithArgs("Clone complete with errors: %@", {errorText});
        e.resultTitle = tr("Clone Failed");
    }
    // suppressed hides only the result; the sound and the switch of source after a success are
    // still requested.
    e.showResult = !suppressed;
    return e;
}

SKWayfoldEnd sk_wayfold_end(int32_t code, const QString &message, bool hasMessage, int mode,
                            double elapsed) {
    SKWayfoldEnd e;
    if (code == -5) return e;
    if (code != 0) {
        e.failure.message = tr("Failed to create Wayfold drive.");
        // The number goes in before the message, so a "%d" inside the message stays as it is. Code
        // 7 with "Disk full" gives "An error (7) has occurred: Disk full".
        e.failure.info = hasMessage ? tr("An error (%d) has occurred: %@")
                                          .replace("%d", QString::number(code))
                                          .replace("%@", message)
                                    : tr("An internal error has occurred (%d)")
                                          .replace("%d", QString::number(code));
        return e;
    }
    e.success = true;
    e.successMessage = tr("Wayfold Drive Created Successfully");
    e.successText =
        mode == 3 ? tr("To restart into the Wayfold drive:\n\n1. Insert the Wayfold drive into the "
                       "computer you want to recover from.\n2. Turn on, or restart the computer.\n3. "
                       "Immediately press and hold the Option key.\n4. Select \"Prepare Skarvel\" "
                       "when it appears.")
                  : tr("To restart into the Wayfold drive, open Startup Disk in System Preferences, "
                       "select the drive and click Restart.");
    e.successText += VXLocalizedStringWithArgs("\n\nTotal time: %@", {stringWithTimeInterval(elapsed, 0)});
    return e;
}

// Gives an empty string for modes other than 3 or without a template. The dots are dropped from
// the version, so "4.1.2" puts "412" in place of each "[VERSION]".
QString sk_wayfold_image_url(int mode, const QString &templateURL, const QString &version) {
    if (mode != 3 || templateURL.isEmpty()) return QString();
    QString v = version;
    v.remove('.');
    QString url = templateURL;
    return url.replace("[VERSION]", v);
}

SKFlowAlert sk_wayfold_mode1_refusal() {
    return {tr("A Wayfold drive that copies the running system cannot be made on Linux."),
            tr("Use Create Wayfold Drive\u2026 to write a prepared image instead.")};
}

SKFlowAlert sk_wayfold_confirmation(const Media &target) {
    return {tr("Creating a Wayfold drive could cause data loss."),
            VXLocalizedStringWithArgs("You are about to overwrite \"%@\". Before continuing, make certain that this is the "
                 "correct drive.",
                 {target.name()})};
}

QString sk_wayfold_help(int mode) {
    if (mode == 1)
        return tr("Select a drive to be used for Wayfold. A valid drive must be 16 GB or greater. "
                  "Depending on drive speed, average completion time may range from 15 to 30 minutes.");
    if (mode == 3)
        return tr("Select a drive to be used for Wayfold. A valid drive must be 4 GB or greater. Please "
                  "make sure you are connected to the internet before continuing.");
    return QString();
}

// The application's path and disk id are read once, here, while the three predicates look at the
// medium each time they are called. Users of the facts treat an unset predicate as a passed check.
SKWayfoldFacts SKWayfoldFacts::current() {
    SKWayfoldFacts f;
    f.isStartupDisk = [](const Media &m) { return sk_device_is_on_startup_disk(m.dev()); };
    f.writable = [](const Media &m) { return isDeviceWritableWithDiskID(m.diskID()); };
    f.systemDisk = [](const Media &m) {
        const QByteArray dev = QFile::encodeName(m.dev());
        // loop and dm devices are virtual here.
        return dev_is_disk_path(dev.constData()) == 1 && !m.diskID().startsWith("loop") &&
               !m.diskID().startsWith("dm-");
    };
    f.appPath = VXBundle::mainBundle().root();
    f.appDiskID = diskIDAtPath(f.appPath);
    return f;
}

// A volume must match the application's disk id exactly, while for a whole drive both ids are
// stripped of their slice first. With the application on sda2, the volume sda2 holds it and sda1
// does not, but the drive sda does.
bool sk_wayfold_holds_app(const Media &m, const SKWayfoldFacts &f) {
    if (f.appDiskID.isEmpty() || m.diskID().isEmpty()) return false;
    if (f.systemDisk && !f.systemDisk(m)) return false;
    if (m.whole()) return diskIDByStrippingSlice(m.diskID()) == diskIDByStrippingSlice(f.appDiskID);
    return m.diskID() == f.appDiskID;
}

bool sk_wayfold_app_at_root(const Media &m, const SKWayfoldFacts &f) {
    if (!sk_wayfold_holds_app(m, f) || !m.isMounted() || !m.isHFSVolume()) return false;
    const QString last = f.appPath.mid(f.appPath.lastIndexOf('/') + 1);
    // True only directly below the mount point: with the volume at /mnt/x, /mnt/x/Skarvel matches
    // and /mnt/x/tools/Skarvel does not.
    return f.appPath == m.mount_path() + "/" + last;
}

bool sk_wayfold_keeps(const Media &m, int mode, const SKWayfoldFacts &f) {
    // Media below a drive are kept without further checks, so the rules that follow judge
    // top-level entries only. sk_wayfold_selectable stops these children from being chosen.
    if (m.parent()) return true;
    if ((f.systemDisk && !f.systemDisk(m)) || m.isVirtual()) return false;
    if (f.writable && !f.writable(m)) return false;
    if (f.isStartupDisk && f.isStartupDisk(m)) return false;
    if (mode == 3 && !m.whole()) return false;
    // The limits are in decimal bytes and inclusive. In mode 1 a drive of 15.8 billion bytes
    // passes, a little under the 16 GB the help text names.
    if (m.size() < (mode == 1 ? int64_t(15500000000) : int64_t(4000000000))) return false;
    const bool h = sk_wayfold_holds_app(m, f);
    if (!m.whole() && h && (mode == 2 || mode == 3 || (mode == 1 && !sk_wayfold_app_at_root(m, f))))
        return false;
    bool childH = false, childR = false;
    for (const MediaPtr &c : m.children()) {
        if (sk_wayfold_holds_app(*c, f)) {
            childH = true;
            childR = childR || sk_wayfold_app_at_root(*c, f);
        }
    }
    // Drops a drive whose only child holds the application somewhere other than its root. A second
    // child, or the application at the root, keeps the drive in the list.
    if (childH && !childR && m.children().size() < 2) return false;
    return true;
}

// Stricter than being listed: a whole drive that holds the application can be shown but not
// chosen. A volume without a parent passes here even if it holds the application; sk_wayfold_keeps
// settles that case by mode.
bool sk_wayfold_selectable(const Media &m, const SKWayfoldFacts &f) {
    if (m.parent()) return false;
    return !(m.whole() && sk_wayfold_holds_app(m, f));
}
