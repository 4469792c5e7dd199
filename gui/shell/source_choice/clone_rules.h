// The clone and bootable-drive flows' decisions without views: the checks
// before a clone, the new image's location check, which volumes a clone
// unmounts, what each clone and bootable-drive ending shows, and the
// bootable drive's image address.
#pragma once

#include "gui/drives/media/media.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// An alert the flow shows; empty message: none.
struct SKFlowAlert {
    QString message, info;
    bool shown() const { return !message.isEmpty(); }
};

// Start Clone's checks: the temporary storage location may not lie on the
// target; a target that is not a file needs the overwrite confirmation.
struct SKCloneStartCheck {
    SKFlowAlert refusal;    // shown: the clone does not start
    SKFlowAlert overwrite;  // shown: go on only on Continue (0)
};
SKCloneStartCheck sk_clone_start_check(const QString &workspaceDiskID, const Media &destination);

// The new image's folder, as the save dialog's file-name check: nothing
// while no image is being chosen; not on the cloned medium; and a folder
// the write precheck passes (code and its text given).
SKFlowAlert sk_image_location_check(bool choosing, const QString &folderDiskID,
                                    const QString &sourceDiskID, int32_t precheckCode,
                                    const QString &precheckText);

// What a clone unmounts before it starts. The source's failures only
// inform; a target's stops the clone, which would otherwise write under a
// mounted file system.
struct SKCloneUnmount {
    MediaPtr media;
    bool wholeDrive = false;
    bool target = false;
    SKFlowAlert failure;
};
QList<SKCloneUnmount> sk_clone_unmount_plan(const MediaPtr &source, const MediaPtr &destination);
// The source volumes to mount again after the clone.
QStringList sk_clone_remount_ids(const MediaPtr &source);

// A clone's ending by its code.
struct SKCloneEnd {
    SKFlowAlert cableAlert;     // -30
    QString resultTitle, text;  // the result alert ("Clone Complete"/"Clone Failed")
    bool showResult = false;
    bool playSound = false;
    bool destinationBecomesSource = false;
};
SKCloneEnd sk_clone_end(int32_t code, const QString &errorText, bool suppressed, bool destinationIsFile);

// The bootable drive.
struct SKWayfoldEnd {
    SKFlowAlert failure;  // C != 0 and not -5
    bool success = false;
    QString successMessage, successText;
};
// elapsed: seconds from the start to the ending.
SKWayfoldEnd sk_wayfold_end(int32_t code, const QString &message, bool hasMessage, int mode,
                            double elapsed);
// The image description address of mode 3: "[VERSION]" becomes the version
// without its dots; other modes have none.
QString sk_wayfold_image_url(int mode, const QString &templateURL, const QString &version);
// The refusal of mode 1 (a copy of the running system).
SKFlowAlert sk_wayfold_mode1_refusal();
// The overwrite confirmation before a bootable drive is written.
SKFlowAlert sk_wayfold_confirmation(const Media &target);
// Step 13's help text for the mode.
QString sk_wayfold_help(int mode);

// The bootable drive's target list. H: the medium holds the running
// application; R: the application lies at the medium's root.
struct SKWayfoldFacts {
    std::function<bool(const Media &)> isStartupDisk;
    std::function<bool(const Media &)> writable;     // the device can be written
    std::function<bool(const Media &)> systemDisk;   // a whole disk sysfs knows, not loop or dm
    QString appDiskID;  // the volume holding the application
    QString appPath;
    static SKWayfoldFacts current();
};
bool sk_wayfold_holds_app(const Media &m, const SKWayfoldFacts &f);
bool sk_wayfold_app_at_root(const Media &m, const SKWayfoldFacts &f);
// Volumes are always kept; a drive by the list's rules for the mode.
bool sk_wayfold_keeps(const Media &m, int mode, const SKWayfoldFacts &f);
// Only whole drives other than the application's own can be chosen.
bool sk_wayfold_selectable(const Media &m, const SKWayfoldFacts &f);
