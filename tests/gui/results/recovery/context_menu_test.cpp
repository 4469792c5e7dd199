// The browser's context menu over a fixture of desktop entries: the Open
// With entries, what needs no menu, the argument lists made from Exec
// lines, the fork commands and the validation table.
#include "gui/results/recovery/browser_context_menu.h"

#include "gui/core/store/recovery_environment.h"
#include "tests/gui/results/recovery/recovery_test_support.h"
#include "tests/support/recording_app_delegate.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>

namespace {

using namespace sktest;

// The types by extension: a MIME database of the test's own, one folder for
// the whole program (the database is read once a process).
QString mimeFixtureDir() {
    static TempDir dir("mimedb");
    // A static initialiser runs on the first call only, so the file is written once, and before
    // the folder's path is handed out.
    static bool written =
        write_text(QString::fromStdString(dir.path().string()) + "/mime/packages/fixture.xml",
                   "<?xml version=\"1.0\"?>\n<mime-info>\n"
                   "<mime-type type=\"image/jpeg\"><glob pattern=\"*.jpg\"/><glob "
                   "pattern=\"*.jpeg\"/></mime-type>\n"
                   "<mime-type type=\"image/png\"><glob pattern=\"*.png\"/></mime-type>\n"
                   "</mime-info>\n");
    (void)written;
    return QString::fromStdString(dir.path().string());
}

// Points the environment's data, configuration, home and temporary folders at a temporary tree
// with a few programs, desktop entries and one mimeapps.list, so the menu's entries depend on this
// fixture and not on the programs installed on the machine. SetUp saves the old values and
// TearDown puts them back, because the environment belongs to the whole process.
class OpenWithFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(t_.ok());
        root_ = QString::fromStdString(t_.path().string());
        // The values are saved by position, so this order has to stay the same as that of the
        // names in TearDown.
        for (const char *v : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME",
                              "XDG_CONFIG_DIRS", "HOME", "TMPDIR"})
            saved_ << qgetenv(v);
        qputenv("XDG_DATA_HOME", (root_ + "/home/.local/share").toUtf8());
        qputenv("XDG_DATA_DIRS",
                (root_ + "/usr/share:" + root_ + "/opt/share:" + mimeFixtureDir()).toUtf8());
        qputenv("XDG_CONFIG_HOME", (root_ + "/home/.config").toUtf8());
        qputenv("XDG_CONFIG_DIRS", (root_ + "/etc/xdg").toUtf8());
        qputenv("HOME", (root_ + "/home").toUtf8());
        qputenv("TMPDIR", (root_ + "/tmp").toUtf8());
        QDir().mkpath(root_ + "/tmp");
        const QString bin = root_ + "/bin";
        QDir().mkpath(bin);
        // No program is made for gone.desktop. The others need the execute permission, since an
        // entry whose program cannot be run gives no argument list.
        for (const char *p : {"viewer", "alpha", "zed", "hidden"}) {
            write_text(bin + "/" + p, "#!/bin/sh\n");
            QFile(bin + "/" + p).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner);
        }
        app("usr/share", "viewer.desktop", "Viewer", bin + "/viewer %f", "image/jpeg;image/png;");
        app("usr/share", "zed.desktop", "Zed Paint", bin + "/zed %U", "image/jpeg;");
        // In the subfolder kde, the entry's identifier becomes kde-alpha.desktop, the form
        // mimeapps.list uses below. It declares PNG only; JPEG reaches it through the added
        // association.
        app("opt/share", "kde/alpha.desktop", "Alpha Draw", "\"" + bin + "/alpha\" --open %u",
            "image/png;");
        app("usr/share", "hidden.desktop", "Hidden", bin + "/hidden %f", "image/jpeg;",
            "NoDisplay=true\n");
        app("usr/share", "gone.desktop", "Gone", bin + "/gone %f", "image/jpeg;");
        // The first default, missing.desktop, has no file, so the choice falls to the next in the
        // list, viewer.desktop.
        write_text(root_ + "/home/.config/mimeapps.list",
                   "[Default Applications]\nimage/jpeg=missing.desktop;viewer.desktop;\n"
                   "[Added Associations]\nimage/jpeg=kde-alpha.desktop;\n"
                   "[Removed Associations]\nimage/jpeg=gone.desktop;\n");
        SKAppDelegate::setShared(&delegate_);
    }
    void TearDown() override {
        const char *names[] = {"XDG_DATA_HOME",   "XDG_DATA_DIRS", "XDG_CONFIG_HOME",
                               "XDG_CONFIG_DIRS", "HOME",          "TMPDIR"};
        // Counts over saved_ and not over names: TearDown also runs when SetUp stopped at its
        // first check, and then nothing was saved or changed. A null value means the variable was
        // not set, which differs from set but empty.
        for (int i = 0; i < saved_.size(); i++)
            if (saved_[i].isNull())
                qunsetenv(names[i]);
            else
                qputenv(names[i], saved_[i]);
        // Takes back the boot environment that WhatGetsNoMenu switches on; it would otherwise last
        // into later tests.
        sk_set_recovery_environment_for_testing(-1);
        SKAppDelegate::setShared(nullptr);
    }
    // Writes a desktop entry with two things a reader must pass over: a translated name, and a
    // second group with its own Name and Exec. A reader that took either would show X or Other.
    // The extra lines come before that second group so that they belong to the main one.
    void app(const QString &dir, const QString &file, const QString &name, const QString &exec,
             const QString &types, const QString &extra = {}) {
        write_text(root_ + "/" + dir + "/applications/" + file,
                   ("[Desktop Entry]\nType=Application\nName=" + name + "\nName[de]=X\nExec=" +
                    exec + "\nIcon=" + name.toLower() + "\nMimeType=" + types + "\n" + extra +
                    "[Desktop Action new]\nName=Other\nExec=/bin/false\n")
                       .toUtf8());
    }
    // A separator is written as a leading "-", so one list comparison covers titles, order and
    // separators.
    QStringList titles(const QList<SKOpenWithEntry> &entries) {
        QStringList out;
        for (const SKOpenWithEntry &e : entries) out << (e.separatorBefore ? "-" : "") + e.title;
        return out;
    }
    // Hidden and system files are included, so a stray file of those kinds also shows up when two
    // listings are compared.
    QStringList filesBelow(const QString &dir) {
        QStringList out;
        QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next();
        return out;
    }
    TempDir t_{"openwith"};
    QString root_;
    QList<QByteArray> saved_;
    RecordingAppDelegate delegate_;
};

TEST_F(OpenWithFixture, EntriesDefaultFirstThenByNameThenOther) {
    struct Case {
        const char *name;
        QStringList titles;
    };
    // For photo.JPG the default comes first and the rest follow by name, while the NoDisplay entry
    // and the removed one are absent. PNG has no default, so its list starts without a separator.
    // Where no type is known, Other… stands alone and needs no separator either.
    const Case cases[] = {
        {"photo.JPG", {"Viewer (default)", "-Alpha Draw", "Zed Paint", "-Other…"}},
        {"x.png", {"Alpha Draw", "Viewer", "-Other…"}},
        {"notes.unknownext", {"Other…"}},
        {"no extension", {"Other…"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(titles(SKBrowserContextMenu::entriesForName(c.name)), c.titles);
    }
    const auto entries = SKBrowserContextMenu::entriesForName("a.jpg");
    EXPECT_EQ(entries[0].url, root_ + "/usr/share/applications/viewer.desktop");
    EXPECT_EQ(entries[0].iconName, "viewer");
    EXPECT_TRUE(entries.last().url.isEmpty());
    EXPECT_EQ(entries.last().kind, SKOpenWithEntry::other);
}

TEST_F(OpenWithFixture, NamesFromTheMediumMakeNoFile) {
    // Listed before and after the calls: working out a type must create nothing, whatever path
    // parts the name holds.
    const QStringList before = filesBelow(root_);
    for (const char *name : {"../../x.jpg", "a/b.jpg", "/etc/evil.jpg", "..", ""}) {
        SCOPED_TRACE(name);
        const auto entries = SKBrowserContextMenu::entriesForName(name);
        EXPECT_FALSE(entries.isEmpty());
    }
    EXPECT_EQ(titles(SKBrowserContextMenu::entriesForName("../../x.jpg")).first(),
              "Viewer (default)")
        << "the type comes from the extension";
    EXPECT_EQ(filesBelow(root_), before);
    // From a subfolder of root_/tmp, the name ../../x.jpg would lead exactly here.
    EXPECT_FALSE(QFileInfo::exists(root_ + "/x.jpg"));
}

TEST_F(OpenWithFixture, WhatGetsNoMenu) {
    EXPECT_FALSE(SKBrowserContextMenu::planForItem(nullptr)) << "an empty area";
    EXPECT_FALSE(SKBrowserContextMenu::planForItem(file_item(5, "Folder", 0, 1, true)));
    auto plan = SKBrowserContextMenu::planForItem(file_item(6, "p.jpg", 10));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->title, "Open With");
    // The default, Alpha Draw, Zed Paint and Other…, as for any JPEG in this fixture.
    EXPECT_EQ(plan->entries.size(), 4);
    sk_set_recovery_environment_for_testing(1);
    // The same item had a plan a moment ago; only the environment has changed.
    EXPECT_FALSE(SKBrowserContextMenu::planForItem(file_item(6, "p.jpg", 10)))
        << "the boot environment";
}

TEST_F(OpenWithFixture, ChoosingAnEntryAsksTheShell) {
    const auto item = file_item(77, "p.jpg", 10);
    const auto entries = SKBrowserContextMenu::entriesForName("p.jpg");
    // For a JPEG, entry 1 is Alpha Draw, right after the default. Other… has no desktop file to
    // pass on, so openWith returns false for it and the delegate records a single call.
    EXPECT_TRUE(SKBrowserContextMenu::openWith(entries[1], item, &delegate_));
    EXPECT_FALSE(SKBrowserContextMenu::openWith(entries.last(), item, &delegate_))
        << "Other… opens a chooser first";
    EXPECT_EQ(delegate_.calls, QStringList{"recoverFileAndOpen item " + root_ +
                                           "/opt/share/applications/kde/alpha.desktop"});
    EXPECT_EQ(delegate_.last_recover_open, item);
}

TEST_F(OpenWithFixture, ArgumentListsFromExecLines) {
    const QString bin = root_ + "/bin";
    SKDesktopApplication a;
    a.name = "Viewer";
    a.icon = "viewer";
    a.path = "/x/viewer.desktop";
    struct Case {
        QString exec;
        std::optional<QStringList> argv;
    };
    // The name holds a space, both kinds of quotes and shell syntax, and must arrive as one
    // unchanged argument.
    const QString f = "/tmp/it's \"a\" $(file).jpg";
    // %f and %U become the file, and without a field code the file is added at the end. %c is the
    // name, %k the entry's path, %i the two arguments --icon and viewer, %% a single percent sign,
    // and %d disappears. An unclosed quote, a program that is not there and an empty line give no
    // list at all.
    const Case cases[] = {
        {bin + "/viewer %f", QStringList{bin + "/viewer", f}},
        {bin + "/viewer %U --x", QStringList{bin + "/viewer", f, "--x"}},
        {bin + "/viewer", QStringList{bin + "/viewer", f}},
        {"\"" + bin + "/viewer\" --title=%c %k %i %% %d %f",
         QStringList{bin + "/viewer", "--title=Viewer", "/x/viewer.desktop", "--icon", "viewer",
                     "%", f}},
        {"\"" + bin + "/viewer\" \"two words\" \"q\\\"uote\" %f",
         QStringList{bin + "/viewer", "two words", "q\"uote", f}},
        {"\"" + bin + "/viewer --open %f", std::nullopt},
        {bin + "/not-there %f", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exec.toStdString());
        a.exec = c.exec;
        EXPECT_EQ(SKOpenWith::argvFor(a, f), c.argv);
    }
    // Its program exists and can be run, yet the NoDisplay entry is not launched.
    EXPECT_FALSE(SKOpenWith::launch(root_ + "/usr/share/applications/hidden.desktop", f));
    EXPECT_FALSE(SKOpenWith::launch(root_ + "/bin/viewer", f)) << "not a desktop file";
}

TEST(BrowserContextMenu, ForkCommandsAndValidation) {
    RecordingAppDelegate d;
    const auto a = file_item(1, "a.jpg", 5, 3), b = file_item(2, "b.doc", 5, 4),
               dir = file_item(3, "Dir", 0, 3, true);
    // The folder between the two files is passed over and not counted, and a list holding only a
    // folder gives 0.
    EXPECT_EQ(SKBrowserContextMenu::displayBlocks({a, dir, b}, 1, &d), 2);
    EXPECT_EQ(d.calls, (QStringList{"doDisplayBlocks a.jpg 3 1 1", "doDisplayBlocks b.doc 4 2 1"}));
    EXPECT_EQ(SKBrowserContextMenu::displayBlocks({dir}, 0, &d), 0);

    using V = std::vector<CatItem::Ptr>;
    struct Case {
        int tag;
        bool modal;
        V selected;
        bool enabled;
    };
    // 3010 and 3020 need a file in the selection, though 3020 accepts a folder beside it. For 2080
    // and 2090 a non-empty selection is enough, 2080 taking even a lone folder. 3030 is off even
    // with a file selected. The unlisted tag 1234 is on without a selection, but a modal state
    // turns it off, as it does the others tried.
    const Case cases[] = {
        {3010, false, {a}, true}, {3010, false, {dir}, false}, {3020, false, {dir, b}, true},
        {3020, false, {}, false}, {3030, false, {a}, false},   {2080, false, {dir}, true},
        {2080, false, {}, false}, {2090, false, {a}, true},    {2090, false, {}, false},
        {1234, false, {}, true},  {3010, true, {a}, false},    {2080, true, {a}, false},
        {1234, true, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        SCOPED_TRACE(c.modal);
        EXPECT_EQ(SKBrowserContextMenu::validateMenuTag(c.tag, c.modal, c.selected), c.enabled);
    }
}

}  // namespace
