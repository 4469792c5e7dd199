/*
 * Turns a plan into a menu with one submenu and reports the picked application, together with the
 * plan's item, through the chosen callback. Application entries call it directly, while the other
 * kind first opens a file dialog that does not block. The handlers hold their own copies of the
 * item, the URL and the callback, so the plan need not outlive the call that builds the menu.
 */
#include "gui/results/recovery/widgets/sk_context_menu.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/base/app_delegate.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>

namespace {

// An absolute path is loaded as an image file and another name is looked up in the icon theme; an
// empty name gives no icon.
QIcon iconFor(const QString &name) {
    if (name.isEmpty()) return {};
    if (QFileInfo(name).isAbsolute()) return QIcon(name);
    return QIcon::fromTheme(name);
}

void chooseOther(const CatItem::Ptr &item, QWidget *parent, const SKOpenWithChosen &chosen) {
    auto *panel = new QFileDialog(parent);
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setNameFilter(VXLocalizedString("Applications") + " (*.desktop)");
    panel->setDirectory("/usr/share/applications");
    panel->setWindowTitle(VXLocalizedString("Choose an application to open the document \"%@\".")
                              .replace("%@", item->name()));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    // open() returns at once, so the answer is handled here. The panel deletes itself when closed
    // and must not be used after that.
    QObject::connect(panel, &QFileDialog::finished, panel, [panel, item, chosen](int result) {
        if (result != QDialog::Accepted || panel->selectedFiles().isEmpty()) return;
        const QString url = panel->selectedFiles().first();
        // A file that applicationAt does not accept is dropped without a message.
        if (SKOpenWith::applicationAt(url) && chosen) chosen(item, url);
    });
    panel->open();
}

}  // namespace

SKOpenWithChosen sk_open_with_shell() {
    return [](const CatItem::Ptr &item, const QString &url) {
        SKOpenWithEntry e;
        e.url = url;
        // The delegate is looked up at each call, not when the callback is made, so one installed
        // in between is used.
        SKBrowserContextMenu::openWith(e, item, SKAppDelegate::shared());
    };
}

QMenu *sk_browser_context_menu(const std::optional<SKContextMenuPlan> &plan, QWidget *parent,
                               SKOpenWithChosen chosen) {
    if (!plan) return nullptr;
    auto *menu = new QMenu(parent);
    QMenu *sub = menu->addMenu(plan->title);
    const CatItem::Ptr item = plan->item;
    for (const SKOpenWithEntry &e : plan->entries) {
        if (e.separatorBefore) sub->addSeparator();
        QAction *a = sub->addAction(e.title);
        if (e.kind == SKOpenWithEntry::application) {
            a->setIcon(iconFor(e.iconName));
            a->setData(e.url);
            QObject::connect(a, &QAction::triggered, menu, [item, url = e.url, chosen] {
                if (chosen) chosen(item, url);
            });
        } else {
            QObject::connect(a, &QAction::triggered, menu,
                             [item, parent, chosen] { chooseOther(item, parent, chosen); });
        }
    }
    return menu;
}
