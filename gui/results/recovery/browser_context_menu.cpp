/*
 * Works out what a file browser's context menu offers and carries out the choices, without
 * touching menu widgets. planForItem() lists the programs for one file, and the chosen entry comes
 * back to openWith(), which passes file and program to the app delegate. displayBlocks() and
 * validateMenuTag() work on the whole selection and agree that folders have no blocks to show.
 */
#include "gui/results/recovery/browser_context_menu.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/store/recovery_environment.h"
#include "gui/core/base/app_delegate.h"

#include <algorithm>

std::optional<SKContextMenuPlan> SKBrowserContextMenu::planForItem(const CatItem::Ptr &item) {
    // No plan means no Open With menu: in the recovery environment, without an item, or for a
    // folder.
    if (sk_recovery_environment() || !item || item->is_dir()) return std::nullopt;
    SKContextMenuPlan plan;
    plan.item = item;
    plan.title = VXLocalizedString("Open With");
    plan.entries = entriesForName(item->name());
    return plan;
}

QList<SKOpenWithEntry> SKBrowserContextMenu::entriesForName(const QString &name) {
    QList<SKOpenWithEntry> out;
    const SKApplicationsForFile apps = SKOpenWith::applicationsForName(name);
    if (apps.defaultApplication) {
        SKOpenWithEntry e;
        e.title = VXLocalizedString("%@ (default)").replace("%@", apps.defaultApplication->name);
        e.url = apps.defaultApplication->path;
        e.iconName = apps.defaultApplication->icon;
        out << e;
    }
    for (const SKDesktopApplication &a : apps.others) {
        SKOpenWithEntry e;
        e.title = a.name;
        e.url = a.path;
        e.iconName = a.icon;
        // True just for the first program after the default one. With default A and others B and
        // C, B gets the separator; at C the list already holds two. Without a default, the second
        // test keeps a line from appearing before the second program.
        e.separatorBefore = out.size() == 1 && apps.defaultApplication;
        out << e;
    }
    // This entry has no url, so openWith() returns false for it until a program's path is filled
    // in.
    SKOpenWithEntry other;
    other.kind = SKOpenWithEntry::other;
    other.title = VXLocalizedString("Other…");
    other.separatorBefore = !out.isEmpty();
    out << other;
    return out;
}

bool SKBrowserContextMenu::openWith(const SKOpenWithEntry &entry, const CatItem::Ptr &item,
                                    SKAppDelegate *delegate) {
    if (!item || !delegate || entry.url.isEmpty()) return false;
    delegate->recoverFileAndOpen(item, entry.url);
    return true;
}

// Returns how many files were passed on: two files and a folder give 2. Without a delegate it is
// 0.
int SKBrowserContextMenu::displayBlocks(const std::vector<CatItem::Ptr> &selected, int fork,
                                        SKAppDelegate *delegate) {
    if (!delegate) return 0;
    int n = 0;
    for (const CatItem::Ptr &item : selected) {
        if (!item || item->is_dir()) continue;
        delegate->doDisplayBlocks(item->name(), item->media_id(), item->keyref(), fork);
        n++;
    }
    return n;
}

bool SKBrowserContextMenu::validateMenuTag(int tag, bool modal,
                                           const std::vector<CatItem::Ptr> &selected) {
    // Comes first, so a modal state disables even the tags that the default case would allow.
    if (modal) return false;
    switch (tag) {
        case kTagDataFork:
        case kTagRsrcFork:
            // One file among folders is enough, since displayBlocks() skips the rest. The
            // selection tags below accept folders alone.
            return std::any_of(selected.begin(), selected.end(),
                               [](const CatItem::Ptr &i) { return i && !i->is_dir(); });
        case kTagNever:
            return false;
        case kTagSelection1:
        case kTagSelection2:
            return !selected.empty();
        default:
            return true;
    }
}
