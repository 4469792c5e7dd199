// The results browser's context menu: "Open With" and its submenu built
// from SKBrowserContextMenu's plan. Choosing an application, or one picked
// through "Other…", goes to chosen with the application's desktop file.
#pragma once

#include "gui/results/recovery/browser_context_menu.h"

#include <functional>

class QMenu;
class QWidget;

using SKOpenWithChosen = std::function<void(const CatItem::Ptr &item, const QString &appURL)>;

// The menu (owned by parent), or nullptr when the plan has none.
QMenu *sk_browser_context_menu(const std::optional<SKContextMenuPlan> &plan, QWidget *parent,
                               SKOpenWithChosen chosen);
// The chosen entry's action; the default sends it to the shell
// (recoverFileAndOpen) of the installed application delegate.
SKOpenWithChosen sk_open_with_shell();
