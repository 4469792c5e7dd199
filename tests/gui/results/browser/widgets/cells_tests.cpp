// Cell preparation, display names, tool tips, file types and icons of the
// results browser's outlines.
#include "gui/results/browser/widgets/browser_cells.h"

#include "VXCommon/controls/views/vx_table_cell.h"
#include "tests/gui/results/tree/fake_node_info.h"

#include <QIcon>
#include <QLocale>

#include <gtest/gtest.h>

using namespace browser_cells;

namespace {

// The scan number 2 sits in the bits from 56 up, the same 2 that table() uses as its default slot,
// so an item made here finds its entry there. Adding small numbers such as kScan + 10 leaves that
// part alone. The cast comes before the shift because a plain int cannot be shifted by 56.
constexpr int64_t kScan = (int64_t(2) << 56) | 1;

// Items made with the defaults all share one keyref, so tests that tell them apart do so by name
// and flags alone.
CatItem::Ptr item(const std::string &name, uint32_t flags = 0, int64_t keyref = kScan + 10,
                  int64_t parent = kScan + 5) {
    return CatItem::withNodeInfo(sktest::record(keyref, parent, name, flags), nullptr);
}

CatItem::Ptr scanItem() { return item("Scan", NI_FOLDER, kScan, -2); }

// The arguments come in another order than the record's fields: table(1, 4) means readiness 1 and
// state 4 for slot 2. Swapping them still compiles.
ReadinessTable table(int32_t readiness, int32_t state, int slot = 2) {
    ReadinessTable t;
    ScanReadinessInfo r{slot, state, readiness};
    // apply() reads the raw bytes of the records. QByteArray copies them here, so the local r need
    // not outlive the call.
    t.apply(QByteArray(reinterpret_cast<const char *>(&r), sizeof r));
    return t;
}

// Compares eight bits a channel with alpha. QColor's own == also looks at the colour spec and the
// finer stored components, so two colours that paint alike could count as different.
bool sameColor(const QColor &a, const QColor &b) { return a.rgba() == b.rgba(); }

}  // namespace

// Readiness 1 and the values outside the table, 5 and -1, all give an empty text. The row then has
// no message to show in place of the scan's state.
TEST(BrowserCells, ReadinessMessages) {
    const struct {
        int32_t readiness;
        const char *text;
    } cases[] = {{0, "Scan invalid"},          {1, ""},
                 {2, "Drive/volume unavailable"}, {3, "Drive/volume ambiguous"},
                 {4, "Scan version incompatible"}, {5, ""},
                 {-1, ""}};
    for (const auto &c : cases) EXPECT_EQ(readinessMessage(c.readiness), c.text) << c.readiness;
}

TEST(BrowserCells, DisplayNameFollowsTheScanState) {
    const auto file = item("IMG_0001.JPG");
    const struct {
        int32_t state;
        const char *name;
    } cases[] = {{2, "IMG_0001.JPG"}, {3, "IMG_0001.JPG (canceled)"},
                 {4, "IMG_0001.JPG (suspended)"}, {5, "IMG_0001.JPG (suspended)"},
                 {-1, "IMG_0001.JPG"}};
    for (const auto &c : cases) EXPECT_EQ(modifiedName(*file, c.state), c.name) << c.state;
    // This overload finds the state itself, through the slot held in the item's keyref: slot 2 has
    // state 4 here, hence the suffix.
    EXPECT_EQ(modifiedName(*file, table(1, 4)), "IMG_0001.JPG (suspended)");
    // A slot without an entry keeps the plain name.
    EXPECT_EQ(modifiedName(*file, table(1, 4, 3)), "IMG_0001.JPG");
    // A name holding the placeholder is not filled in again.
    EXPECT_EQ(modifiedName(*item("%@.txt"), 3), "%@.txt (canceled)");
}

TEST(BrowserCells, MissingMediumGreysTheScanRowAndItsFiles) {
    IconCache icons;
    const auto scan = scanItem();
    auto ctx = contextFor(*scan, table(2, 2), Outline::Scans, true);
    // The first field becomes the title and the last the count. "Completed" must not show up
    // below, because the readiness message takes its place in the subtitle.
    ctx.scan = ScanFacts{"Disk 1", "Disk", "Completed", QImage(32, 32, QImage::Format_ARGB32), 7};
    const CellLook row = prepareCell(*scan, ctx, &icons);
    EXPECT_EQ(row.title, "Disk 1");
    EXPECT_EQ(row.subtitle, "Drive/volume unavailable");
    EXPECT_TRUE(sameColor(row.subtitleColor, QColor::fromRgbF(1, 0, 0, 0.6)));
    EXPECT_TRUE(sameColor(row.titleColor, Qt::gray));
    EXPECT_EQ(row.count, 7);
    EXPECT_FALSE(row.checkEnabled);

    const auto file = item("a.txt");
    const CellLook f = prepareCell(*file, contextFor(*file, table(2, 2), Outline::Files, true), &icons);
    // Off and disabled together mean that the box is still drawn but takes no click. A row without
    // its record gets None instead, which is no box at all.
    EXPECT_EQ(f.check, CheckState::Off);
    EXPECT_FALSE(f.checkEnabled);
    EXPECT_TRUE(sameColor(f.titleColor, Qt::gray));
    EXPECT_TRUE(sameColor(f.textColor, Qt::gray));
}

TEST(BrowserCells, ReadyScanRowShowsItsState) {
    const auto scan = scanItem();
    auto ctx = contextFor(*scan, table(1, 2), Outline::Scans, true);
    ctx.scan = ScanFacts{"Disk 1", "Disk", "Completed", {}, 0};
    // A null icon cache is allowed; the texts, colours and check state do not depend on it.
    CellLook row = prepareCell(*scan, ctx, nullptr);
    EXPECT_EQ(row.subtitle, "Completed");
    EXPECT_TRUE(sameColor(row.titleColor, Qt::black));
    EXPECT_TRUE(sameColor(row.titleHighlightColor, Qt::white));
    EXPECT_TRUE(row.checkEnabled);
    // A busy browser greys it.
    ctx.uiEnabled = false;
    row = prepareCell(*scan, ctx, nullptr);
    EXPECT_TRUE(sameColor(row.titleColor, Qt::gray));
    EXPECT_FALSE(row.checkEnabled);
    // Without a medium name the title stays the item's own.
    ctx.uiEnabled = true;
    // Only the medium's name is emptied, the other facts stay, so the title falls back to the name
    // given in scanItem().
    ctx.scan->mediaName.clear();
    EXPECT_EQ(prepareCell(*scan, ctx, nullptr).title, "Scan");
    // Without a scan: no count, no state.
    ctx.scan.reset();
    row = prepareCell(*scan, ctx, nullptr);
    EXPECT_EQ(row.count, 0);
    EXPECT_EQ(row.subtitle, "");
}

TEST(BrowserCells, RowBeforeItsRecordIsBlankAndRequested) {
    IconCache icons;
    const auto stale = CatItem::withKeyref(kScan + 99, false);
    const CellLook look =
        prepareCell(*stale, contextFor(*stale, table(1, 2), Outline::Files, true), &icons);
    // The look only carries the wish for a record. Whoever draws the row has to pass the request
    // on.
    EXPECT_TRUE(look.requestRecord);
    EXPECT_EQ(look.check, CheckState::None);
    EXPECT_FALSE(look.hasImage);
    EXPECT_EQ(look.title, "");
    EXPECT_TRUE(look.blankText);
    // Nothing may be cached for a row without a record, as its kind is not known yet.
    EXPECT_EQ(icons.size(), 0);
}

TEST(BrowserCells, CheckboxFollowsTheMarkedState) {
    const auto folder = item("Photos", NI_FOLDER);
    const struct {
        int marked;
        CheckState shown;
    } cases[] = {{0, CheckState::Off}, {1, CheckState::On}, {2, CheckState::Mixed},
                 {3, CheckState::Mixed}};
    for (const auto &c : cases) {
        auto ctx = contextFor(*folder, table(1, 2), Outline::Files, true);
        // Set by hand after contextFor(), so the checkbox is tested apart from any real marking.
        // Both 2 and 3 come out as Mixed.
        ctx.markedState = c.marked;
        EXPECT_EQ(prepareCell(*folder, ctx, nullptr).check, c.shown) << c.marked;
    }
}

TEST(BrowserCells, HiddenFilesAreGreyAndFaded) {
    IconCache icons;
    const auto plain = item("notes.txt");
    const auto hidden = item(".notes.txt", NI_INVISIBLE);
    const CellLook p = prepareCell(*plain, contextFor(*plain, table(1, 2), Outline::Files, true), &icons);
    const CellLook h =
        prepareCell(*hidden, contextFor(*hidden, table(1, 2), Outline::Files, true), &icons);
    EXPECT_TRUE(sameColor(p.titleColor, Qt::black));
    EXPECT_TRUE(sameColor(h.titleColor, Qt::gray));
    // Faded: every opaque pixel half way to white.
    const QImage a = p.image.convertToFormat(QImage::Format_ARGB32);
    const QImage b = h.image.convertToFormat(QImage::Format_ARGB32);
    // An ASSERT, since the loops below read pixels up to 15, 15 in both images.
    ASSERT_EQ(a.size(), QSize(16, 16));
    int opaque = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            if (qAlpha(a.pixel(x, y)) < 255) continue;
            opaque++;
            // A grey of 100 should become (100 + 255) / 2 = 177, and 174 to 180 passes. The margin
            // takes up rounding in the blend and in qGray's weighting.
            EXPECT_NEAR(qGray(b.pixel(x, y)), (qGray(a.pixel(x, y)) + 255) / 2, 3);
        }
    // Without an opaque pixel the loop above would have compared nothing and still passed.
    ASSERT_GT(opaque, 0);
    // Transparent parts stay transparent.
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            if (qAlpha(a.pixel(x, y)) == 0) EXPECT_EQ(qAlpha(b.pixel(x, y)), 0);
}

// The rows pin down which source wins. A folder is a directory whatever else it has; 'PDF ' beats
// the extension .dat; 'alis' and 'zzzz' name no usable type, so .mp3 and .html decide. The blank
// in 'PDF ' belongs to the code, which has four characters.
TEST(BrowserCells, FileTypes) {
    const struct {
        const char *name;
        uint32_t flags;
        uint32_t type;
        const char *mime;
    } cases[] = {
        {"Photos", NI_FOLDER, 0, "inode/directory"},
        {"IMG_0001.JPG", 0, 0, "image/jpeg"},
        {"noext", 0, 'JPEG', "image/jpeg"},
        {"scan.dat", 0, 'PDF ', "application/pdf"},
        {"movie", 0, 'MooV', "video/quicktime"},
        {"song.mp3", 0, 'alis', "audio/mpeg"},
        {"page.html", 0, 'zzzz', "text/html"},
    };
    for (const auto &c : cases) {
        NodeInfo ni = sktest::record(kScan + 3, kScan + 1, c.name, c.flags);
        ni.type_code = c.type;
        EXPECT_EQ(fileType(*CatItem::withNodeInfo(ni, nullptr)), c.mime) << c.name;
    }
}

TEST(BrowserCells, FolderWithAKnownExtensionTakesThatTypesIcon) {
    const auto bundle = item("Tool.desktop", NI_FOLDER);
    const auto plain = item("Tools", NI_FOLDER);
    EXPECT_TRUE(shouldUseExtensionForFolderItem(*bundle));
    EXPECT_FALSE(shouldUseExtensionForFolderItem(*plain));
    // A name ending in a dot has an empty extension, which counts as none.
    EXPECT_FALSE(shouldUseExtensionForFolderItem(*item("Tools.", NI_FOLDER)));
    // The key is two flag digits, then the kind, then the size. For a folder with a known
    // extension the kind is the extension itself, so it does not share an entry with plain
    // folders.
    EXPECT_EQ(IconCache::key(*bundle, 16), "00desktop16");
    EXPECT_EQ(IconCache::key(*plain, 16), "00inode/directory16");
    EXPECT_EQ(IconCache::iconForItem(*bundle, 16), themedIcon(folderExtensionType(*bundle), 16));
}

TEST(BrowserCells, ShortcutsCarryTheBadgeWhenTheThemeHasOne) {
    NodeInfo ni = sktest::record(kScan + 4, kScan + 1, "link.txt", NI_FILE_LINK);
    const auto link = CatItem::withNodeInfo(ni, nullptr);
    ASSERT_TRUE(link->isShortcut());
    EXPECT_EQ(IconCache::key(*link, 16), "01text/plain16");
    const QImage plain = themedIcon("text/plain", 16);
    // The badge comes from the desktop's icon theme, so the expected picture depends on the
    // machine. The key checked above has its second digit set for a link either way.
    if (QIcon::fromTheme("emblem-symbolic-link").isNull())
        EXPECT_EQ(IconCache::iconForItem(*link, 16), plain);
    else
        EXPECT_NE(IconCache::iconForItem(*link, 16), plain);
}

// All the items here have the same keyref, so the counts show that the entries go by kind, size
// and hidden flag: jpg at 16, jpg at 32 and hidden jpg at 16 make three.
TEST(BrowserCells, IconsAreMadeOncePerKindAndSize) {
    IconCache icons;
    icons.cachedImageForItem(*item("a.jpg"), 16);
    icons.cachedImageForItem(*item("b.jpg"), 16);
    EXPECT_EQ(icons.size(), 1);
    icons.cachedImageForItem(*item("b.jpg"), 32);
    icons.cachedImageForItem(*item(".c.jpg", NI_INVISIBLE), 16);
    EXPECT_EQ(icons.size(), 3);
}

TEST(BrowserCells, SizeToolTipGroupsDigits) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    NodeInfo ni = sktest::record(kScan + 4, kScan + 1, "big.bin");
    ni.dsize = 1234567;
    ni.rsize = 1000;
    const auto big = CatItem::withNodeInfo(ni, nullptr);
    // The size is the sum of both parts: 1234567 + 1000 = 1235567.
    EXPECT_EQ(toolTipForCatItem(*big, "Size"), "1,235,567 bytes");
    EXPECT_EQ(toolTipForCatItem(*big, "Name"), "");
    EXPECT_EQ(mediumToolTip("Disk", "USB", "1 GB", "External"),
              "Disk (USB)\nSize: 1 GB\nLocation: External");
    // The default locale holds for the whole process, so later tests must not inherit the American
    // one. The EXPECTs do not return early, so this line is reached even when one fails.
    QLocale::setDefault(QLocale::c());
}

// The tall row needs both the scans outline and a scan item; either one alone gives 17.
TEST(BrowserCells, RowHeights) {
    EXPECT_EQ(rowHeight(Outline::Scans, *scanItem()), 34);
    EXPECT_EQ(rowHeight(Outline::Files, *scanItem()), 17);
    EXPECT_EQ(rowHeight(Outline::Scans, *item("a")), 17);
}

TEST(BrowserCells, LookGoesIntoATableCell) {
    VXTableCell cell;
    CellLook look;
    look.title = "Disk";
    look.subtitle = "Drive/volume unavailable";
    look.subtitleColor = unavailableColor();
    look.titleColor = Qt::gray;
    look.count = 3;
    applyToTableCell(cell, look);
    EXPECT_EQ(cell.title(), "Disk");
    EXPECT_EQ(cell.subtitle(), "Drive/volume unavailable");
    EXPECT_TRUE(sameColor(cell.subtitleColor(), unavailableColor()));
    EXPECT_TRUE(sameColor(cell.titleColor(), Qt::gray));
    // The count lives in a cell nested in the table cell and is handed over as a number, not as
    // text.
    EXPECT_EQ(cell.countCell()->intValue(), 3);
}
