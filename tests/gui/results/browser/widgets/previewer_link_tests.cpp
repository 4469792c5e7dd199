// The browser's previewer over the real link to a stand-in SKFilePreview:
// started on the first preview, brought forward and told the selection.
#include "gui/results/browser/widgets/previewer_link.h"

#include "gui/core/helpers/sk_fp_cache.h"
#include "gui/core/store/sk_user_defaults.h"
#include "tests/gui/results/tree/fake_node_info.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The test drives a BrowserPreview whose link launches a stub program, and that program writes
// what it is told to a record file in a temporary folder. The test learns what arrived by reading
// this file again and again, since the stub is a separate process and answers in its own time. A
// file that can't be opened yet reads as an empty list, so polling may begin before the stub has
// written a line.
QStringList recorded(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

TEST(BrowserPreviewerLink, FirstPreviewStartsThePreviewerAndSendsTheSelection) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QDir().mkpath(tmp.path() + "/link");
    // Leaves the link folder open to its owner alone, whatever mode mkpath gave it.
    chmod(QFile::encodeName(tmp.path() + "/link").constData(), 0700);
    SKUserDefaults::Setup us;
    us.systemFile = tmp.path() + "/Skarvel.conf";
    SKUserDefaults store(us);
    SKFPCache cache;
    Previewer::Setup s;
    s.program = SKARVEL_BINARY_DIR "/tests/sktest_stub_previewer";
    // The stub gets the same link folder that s.registry names below, which is how the two sides
    // find each other.
    s.arguments = QStringList{"--record", tmp.path() + "/record", "-linkdir", tmp.path() + "/link"};
    s.settings = &store;
    s.registry = sklink::Registry((tmp.path() + "/link").toStdString());
    s.cache = &cache;

    const auto folder = CatItem::withNodeInfo(
        sktest::record((int64_t(1) << 56) | 3, (int64_t(1) << 56) | 2, "Photos", NI_FOLDER, 2),
        nullptr);
    std::vector<CatItem::Ptr> selected{folder};
    int made = 0;
    // The selection is read through a reference at each call, so adding to the vector later
    // changes what the next preview sends.
    BrowserPreview preview([&] { return selected; },
                           [&]() -> std::unique_ptr<BrowserPreviewLink> {
                               // Counts how many links are made; it has to stay at 1 after the
                               // second preview, which shows that the first link is reused.
                               made++;
                               return std::make_unique<PreviewerBrowserLink>(
                                   s, [](const CatItem &) { return true; });
                           });
    // Hidden and never started: a refresh starts nothing.
    preview.refreshPreview();
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(preview.keyPressed(" ", true));
    EXPECT_EQ(made, 1);
    const QString rec = tmp.path() + "/record";
    ASSERT_TRUE(sktest::serve_until(
        [&] { return recorded(rec).filter("sel ").size() >= 1; }, 10000));
    const QStringList lines = recorded(rec);
    EXPECT_TRUE(lines.contains("call bring_windows_forward"));
    // value(0) gives an empty string when no line matches, so a missing line fails the comparison
    // instead of reading past the list.
    EXPECT_EQ(lines.filter("sel ").value(0), "sel 4 2216 Photos|");
    // Two items: the count only.
    selected.push_back(folder);
    preview.preview_action();  // the stand-in never reports itself visible
    ASSERT_TRUE(sktest::serve_until(
        [&] { return recorded(rec).filter("sel ").size() >= 2; }, 10000));
    EXPECT_EQ(recorded(rec).filter("sel ").value(1), "sel 3 0");
    EXPECT_EQ(made, 1);
}
