// The results browser's context menu without its views: which item gets
// one, the entries of its "Open With" submenu, what choosing one does, the
// raw block viewers of the selected files and the validation of the
// browser's menu items by tag.
#pragma once

#include "gui/results/recovery/open_with.h"
#include "gui/results/tree/cat_item.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

class SKAppDelegate;

struct SKOpenWithEntry {
    enum Kind { application, other };
    Kind kind = application;
    QString title;
    QString url;       // the application's desktop file; empty for "Other…"
    QString iconName;  // freedesktop icon name or path
    bool separatorBefore = false;
};

struct SKContextMenuPlan {
    CatItem::Ptr item;
    QString title;  // "Open With"
    QList<SKOpenWithEntry> entries;
};

class SKBrowserContextMenu {
  public:
    enum Tag : int {
        kTagDataFork = 3010,
        kTagRsrcFork = 3020,
        kTagNever = 3030,
        kTagSelection1 = 2080,
        kTagSelection2 = 2090,
    };

    // None in the boot environment, for no item (a click beside the rows)
    // and for a folder.
    static std::optional<SKContextMenuPlan> planForItem(const CatItem::Ptr &item);
    // The submenu's entries for a file name: the default application
    // ("%@ (default)"), the others by name, "Other…".
    static QList<SKOpenWithEntry> entriesForName(const QString &name);

    // An entry chosen: the shell recovers the item and opens it with the
    // entry's application (true when asked).
    static bool openWith(const SKOpenWithEntry &entry, const CatItem::Ptr &item,
                         SKAppDelegate *delegate);
    // One raw block viewer per selected file (folders skipped); fork 0 the
    // data, 1 the resource fork. The number opened.
    static int displayBlocks(const std::vector<CatItem::Ptr> &selected, int fork,
                             SKAppDelegate *delegate);
    // Whether the item with tag is enabled; everything is off while the
    // application is modal.
    static bool validateMenuTag(int tag, bool modal, const std::vector<CatItem::Ptr> &selected);
};
