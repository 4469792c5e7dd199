/*
 * Answers the questions of the source and clone-target steps from a medium and a set of system
 * facts: what is listed, what can be picked, and what the help line and context menu show.
 * SKSystemFacts::current and the device-path test ask the system; the list and selection rules use
 * only what they are handed, so facts taken once serve many calls. Copied menu rows take title and
 * action from the main menu's table by tag, which keeps both menus alike.
 */
#include "gui/shell/source_choice/source_rules.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_file_manager.h"
#include "VXCommon/foundation/vx_strings.h"
#include "engine/foundation/devices/dev_names.h"
#include "gui/shell/app/menu_table.h"
#include "gui/shell/app/startup_checks.h"

#include <QDir>
#include <QFile>

using namespace VXFileManager;
using VXString::stringWithTimeInterval;
using VXString::safeFileSystemRepresentation;

namespace {

QString menuTitle(int tag) {
    for (const SKMenuEntry &e : SKMenuTable::entries())
        if (e.tag == tag) return VXLocalizedString(e.title);
    return QString();
}

// An unknown tag and an entry with a null action both give an empty string, which a context-menu
// row treats as disabled.
QString menuAction(int tag) {
    for (const SKMenuEntry &e : SKMenuTable::entries())
        if (e.tag == tag) return QString::fromUtf8(e.action ? e.action : "");
    return QString();
}

}  // namespace

bool sk_device_is_on_startup_disk(const QString &devicePath) {
    if (!devicePath.startsWith("/dev/")) return false;
    const QByteArray path = QFile::encodeName(devicePath);
    // The whole-disk call rewrites its buffer in place, so it gets a bounded copy; qstrncpy ends
    // that copy with a zero even when it has to cut the path.
    char disk[kDevPathSize];
    qstrncpy(disk, path.constData(), sizeof disk);
    dev_whole_disk_path(disk, sizeof disk);
    // Any answer other than 1 counts as "not the startup disk".
    return dev_is_boot_disk(disk) == 1;
}

SKSystemFacts SKSystemFacts::current() {
    SKSystemFacts f;
    // The predicate asks the device layer anew for each medium, while the two disk IDs and the
    // recovery flag below are fixed at this moment.
    f.isStartupDisk = [](const Media &m) { return sk_device_is_on_startup_disk(m.dev()); };
    f.rootDiskID = diskIDAtPath("/");
    f.homeDiskID = diskIDAtPath(QDir::homePath());
    f.recoveryEnvironment = SKStartup::recoveryEnvironment();
    return f;
}

MediaArray sk_source_list_media(const MediaArray &all, const SKSystemFacts &facts) {
    if (!facts.recoveryEnvironment || !facts.isStartupDisk) return all;
    MediaArray out;
    for (const MediaPtr &m : all)
        if (m && !facts.isStartupDisk(*m)) out.push_back(m);
    return out;
}

bool sk_clone_target_selectable(const Media &m, const SKSystemFacts &facts) {
    // With "/" on sda2 and the home folder on sda3, this line refuses sda and the ID checks below
    // refuse sda2 and sda3; sda1 stays selectable.
    if (m.whole() && facts.isStartupDisk && facts.isStartupDisk(m)) return false;
    const QString id = m.diskID();
    // A medium without a device (a new image file) is on no volume.
    if (id.isEmpty()) return true;
    if (!facts.rootDiskID.isEmpty() && facts.rootDiskID == id) return false;
    if (!facts.homeDiskID.isEmpty() && facts.homeDiskID == id) return false;
    return true;
}

MediaArray sk_clone_target_list(const MediaArray &targets) {
    MediaArray out = targets;
    out.push_back(NewDiskImageMedia::make());
    return out;
}

MediaPtr sk_source_for_selection(const MediaArray &selected) {
    return selected.size() == 1 ? selected.front() : nullptr;
}

SKChooseMediaHelp sk_choose_media_help(const Media *m) {
    SKChooseMediaHelp h;
    if (!m) {
        const QString first = VXLocalizedString("Select the drive or volume to be scanned.");
        const QString second = VXLocalizedString("Hard drive not showing up? Click here.");
        h.text = first + " " + second;
        h.url = "sk3:skc";
        // Counted back from the end, so it holds for translations of any length. In English the
        // text has 80 characters and the second sentence 38, so the link starts at 42.
        h.linkStart = h.text.size() - second.size();
        h.linkLength = second.size();
        return h;
    }
    // The file test comes first, so an image gets the file wording whatever its other properties
    // are.
    if (m->is_file()) {
        h.text = VXLocalizedStringWithArgs("File \"%@\" has been selected. Choose Next to continue.", {m->displayName()});
    } else if (m->isRAID()) {
        h.text = m->whole() ? VXLocalizedStringWithArgs("Drive \"%@\" has been selected. Choose Next to continue.",
                                   {m->displayName()})
                            : VXLocalizedStringWithArgs("Volume \"%@\" has been selected. Choose Next to continue.",
                                   {m->displayName()});
    } else {
        // Linux has no raw "r" device form: the device's own name.
        const QString dev = m->dev().mid(m->dev().lastIndexOf('/') + 1);
        h.text = m->whole() ? VXLocalizedStringWithArgs("Drive \"%@\" (%@) has been selected. Choose Next to continue.",
                                   {m->displayName(), dev})
                            : VXLocalizedStringWithArgs("Volume \"%@\" (%@) has been selected. Choose Next to continue.",
                                   {m->displayName(), dev});
    }
    return h;
}

QList<SKSourceMenuItem> sk_source_menu(const SKSourceMenuState &s) {
    QList<SKSourceMenuItem> items;
    auto copy = [&](int tag, bool enabled) {
        SKSourceMenuItem i;
        i.title = menuTitle(tag);
        i.tag = tag;
        if (enabled) i.action = menuAction(tag);
        items << i;
    };
    auto separator = [&] {
        SKSourceMenuItem i;
        i.kind = SKSourceMenuItem::Separator;
        items << i;
    };
    // A volume has exactly one of these two rows enabled, a whole drive neither.
    copy(1050, !s.whole && s.mounted);
    copy(1090, !s.whole && !s.mounted);
    copy(1060, true);
    if (!s.recoveryEnvironment && s.mounted) {
        separator();
        SKSourceMenuItem reveal;
        reveal.title = VXLocalizedString("Show in File Manager");
        reveal.action = "revealInFinder";
        items << reveal;
    }
    if (s.expert) {
        separator();
        SKSourceMenuItem params;
        params.title = VXLocalizedString(s.whole ? "Set Drive Parameters\u2026" : "Set Volume Parameters\u2026");
        params.action = "media_limits_action";
        params.tag = 4060;
        items << params;
        copy(3030, true);
    }
    return items;
}

QString sk_clone_image_name(const Media &source) {
    return VXLocalizedStringWithArgs("%@ Clone.img", {source.fname()});
}
