// The browser's context menu in a real window over desktop entries made
// for the test: "Open With" and its submenu, choosing an application, and
// a screenshot of the open submenu.
#include "gui/results/recovery/browser_context_menu.h"
#include "gui/results/recovery/widgets/sk_context_menu.h"
#include "tests/gui/results/tree/fake_node_info.h"
#include "tests/support/temp_files.h"
#include "tests/support/window_shots.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QTest>

namespace {

using namespace sktest;

// Builds a private set of desktop entries, a MIME glob and a default application, points the XDG
// search paths at them and checks the menu made for one JPEG record. writeText lays down each file
// along with its parent folders. The test sets the variables before it asks for the plan, opens
// the menu and its submenu, triggers an entry and reads what the callback received. The variables
// are put back at the end.
void writeText(const QString &path, const QByteArray &text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

TEST(ContextMenuWindow, OpenWithSubmenu) {
    TempDir t("ctxmenu");
    ASSERT_TRUE(t.ok());
    const QString root = QString::fromStdString(t.path().string());
    const QByteArray savedDirs = qgetenv("XDG_DATA_DIRS"), savedConfig = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_DATA_DIRS", (root + "/share").toUtf8());
    qputenv("XDG_CONFIG_DIRS", (root + "/xdg").toUtf8());
    // Ties *.jpg to image/jpeg within the private data folder, so the type of holiday.jpg does not
    // hang on the machine's own MIME files.
    writeText(root + "/share/mime/packages/fixture.xml",
              "<?xml version=\"1.0\"?>\n<mime-info>\n<mime-type type=\"image/jpeg\">"
              "<glob pattern=\"*.jpg\"/></mime-type>\n</mime-info>\n");
    // The file name is the lower-case name without spaces: "Alpha Draw" becomes alphadraw.desktop,
    // which the callback check below relies on.
    for (const char *name : {"Viewer", "Alpha Draw", "Zed Paint"})
        writeText(root + "/share/applications/" + QString(name).toLower().remove(' ') + ".desktop",
                  QByteArray("[Desktop Entry]\nType=Application\nName=") + name +
                      "\nExec=/bin/true %f\nIcon=image-x-generic\nMimeType=image/jpeg;\n");
    // Makes Viewer the default, which is why it leads the submenu apart from the other two.
    writeText(root + "/xdg/mimeapps.list", "[Default Applications]\nimage/jpeg=viewer.desktop;\n");

    const NodeInfo ni = record(42, 7, "holiday.jpg");
    const CatItem::Ptr item = CatItem::withNodeInfo(ni, nullptr);
    QMainWindow window;
    window.resize(500, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QStringList chosen;
    QMenu *menu = sk_browser_context_menu(SKBrowserContextMenu::planForItem(item), &window,
                                          [&chosen](const CatItem::Ptr &i, const QString &url) {
                                              chosen << QString::number(i->keyref()) + " " + url;
                                          });
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    QAction *openWith = menu->actions()[0];
    EXPECT_EQ(openWith->text(), "Open With");
    QMenu *sub = openWith->menu();
    ASSERT_NE(sub, nullptr);
    QStringList titles;
    // Separators have no text of their own, so they are written as "-" to let one list check both
    // grouping and order.
    for (QAction *a : sub->actions()) titles << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(titles,
              (QStringList{"Viewer (default)", "-", "Alpha Draw", "Zed Paint", "-", "Other…"}));

    menu->popup(window.mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    menu->setActiveAction(openWith);
    // Opened by hand at the right edge of its parent, so the screenshot does not depend on hover
    // timing.
    sub->popup(menu->mapToGlobal(QPoint(menu->width(), 0)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sub));
    QTest::qWait(200);
    EXPECT_FALSE(grab_window(sub, "browser_open_with_submenu").isNull());
    // Index 2 is Alpha Draw, since the separator after Viewer counts as an action.
    sub->actions()[2]->trigger();
    EXPECT_EQ(chosen, QStringList{"42 " + root + "/share/applications/alphadraw.desktop"});
    menu->close();
    // Without an item there is nothing to open, and the result is no menu at all rather than an
    // empty one.
    EXPECT_EQ(sk_browser_context_menu(SKBrowserContextMenu::planForItem(nullptr), &window, {}),
              nullptr);
    qputenv("XDG_DATA_DIRS", savedDirs);
    qputenv("XDG_CONFIG_DIRS", savedConfig);
}

}  // namespace
