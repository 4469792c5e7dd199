// The rules of the source and clone-target choice without views: which
// medium is the startup disk, what each drive list holds and lets the user
// pick, the source a selection leaves, the source step's help line and the
// source list's context menu. What they read of the system comes in as
// facts, so every rule can be checked against any machine.
#pragma once

#include "gui/drives/media/media.h"

#include <QList>
#include <QString>

#include <functional>

struct SKSystemFacts {
    // The medium lies on the disk the system started from.
    std::function<bool(const Media &)> isStartupDisk;
    // Kernel names of the volumes that hold "/" and the user's home folder.
    QString rootDiskID, homeDiskID;
    bool recoveryEnvironment = false;

    // This machine's: the startup disk through the device layer (stacked
    // and loop backing included), "/" and $HOME through the mount table.
    static SKSystemFacts current();
};

// The startup-disk test of this system for a device path ("/dev/sda1"):
// its whole disk carries the volume mounted at "/".
bool sk_device_is_on_startup_disk(const QString &devicePath);

// The source list's content: every medium, except the recovery drive's own
// disk when the application runs from it.
MediaArray sk_source_list_media(const MediaArray &all, const SKSystemFacts &facts);

// A clone target may not be the startup disk (as a whole drive), the
// volume of "/" or the volume of the user's home folder.
bool sk_clone_target_selectable(const Media &m, const SKSystemFacts &facts);

// The clone-target list: the backend's targets for the source and, last,
// one entry for a new disk-image file.
MediaArray sk_clone_target_list(const MediaArray &targets);

// The source a selection leaves: its one medium, nothing for none or more.
MediaPtr sk_source_for_selection(const MediaArray &selected);

// The help line of the source step. Without a source it ends in a link:
// linkStart/linkLength mark the second sentence in text.
struct SKChooseMediaHelp {
    QString text;
    QString url;  // empty: no link
    qsizetype linkStart = 0, linkLength = 0;
};
SKChooseMediaHelp sk_choose_media_help(const Media *source);

// One row of the source list's context menu. A copy of a main-menu item
// carries its tag and action; a disabled copy has its action cleared.
struct SKSourceMenuItem {
    enum Kind { Command, Separator } kind = Command;
    QString title;
    QString action;  // the handler's name; empty: disabled
    int tag = 0;     // the main-menu item copied, 0 for own items
};
struct SKSourceMenuState {
    bool whole = false, mounted = false, recoveryEnvironment = false, expert = false;
};
QList<SKSourceMenuItem> sk_source_menu(const SKSourceMenuState &s);

// The file name the save dialog offers for a source's new image.
QString sk_clone_image_name(const Media &source);
