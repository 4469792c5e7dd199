// How the results browser's outlines (and the find panel's found list) show
// an item: display names, the readiness message, every cell's look before
// it is drawn, tool tips, row heights, file types and the icon cache. The
// functions take what they need as arguments, so any list can call them.
#pragma once

#include "gui/results/browser/browser_records.h"
#include "gui/results/tree/cat_item.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

class VXTableCell;

namespace browser_cells {

enum class Outline { Scans, Files, Path, Found };

// The scan of an item's slot as far as a cell shows it.
struct ScanFacts {
    QString displayName;
    QString mediaName;
    QString stateText;  // the scans table's state text
    QImage typeIcon;    // the scan type's icon
    int64_t markedFiles = 0;  // of the stored totals, 0 without them
};

struct CellContext {
    Outline outline = Outline::Files;
    bool uiEnabled = true;
    // The readiness of the item's slot is 1 (its data can be read).
    bool itemReady = true;
    // The checkbox state to show (the held toggle's while a screen reader
    // runs, else the record's).
    int markedState = 0;
    int32_t readiness = -1;  // of the item's slot; -1: no entry
    int32_t scanState = -1;  // the slot's scan state; -1: no entry
    std::optional<ScanFacts> scan;
};

// A context with the readiness entry of the item's slot filled in.
CellContext contextFor(const CatItem &item, const ReadinessTable &table, Outline outline,
                       bool uiEnabled);

// "Scan invalid", "Drive/volume unavailable", "Drive/volume ambiguous",
// "Scan version incompatible"; empty for ready, other values or no entry.
QString readinessMessage(int32_t readiness);
// The name, with "(suspended)" for scan states 4 and 5 and "(canceled)"
// for 3.
QString modifiedName(const CatItem &item, int32_t scanState);
QString modifiedName(const CatItem &item, const ReadinessTable &table);

enum class CheckState { None, Off, On, Mixed };

struct CellLook {
    // The row's record is stale: the caller hands it to the refresher.
    bool requestRecord = false;
    // "Recover" column.
    CheckState check = CheckState::None;
    bool checkEnabled = false;
    // "Name" column.
    QString title;
    QString subtitle;
    QImage image;
    bool hasImage = false;
    int count = 0;
    QColor titleColor = Qt::black;
    QColor titleHighlightColor = Qt::white;
    QColor subtitleColor = Qt::gray;
    // Text colour of the other columns.
    QColor textColor = Qt::black;
    bool blankText = false;  // before the record, text cells show nothing
};

// The red of a readiness message.
QColor unavailableColor();

class IconCache;
// Prepares the cells of one row; icons come through the cache (may be null:
// no icons).
CellLook prepareCell(const CatItem &item, const CellContext &ctx, IconCache *icons);
// The look's title, subtitle, image, count and colours in the cell.
void applyToTableCell(VXTableCell &cell, const CellLook &look);

// "%@ bytes" of the total size, grouped as the locale groups digits, for
// the "Size" column; empty for other columns.
QString toolTipForCatItem(const CatItem &item, const QString &columnIdent);
// A scan row's medium: "%@ (%@)\nSize: %@\nLocation: %@".
QString mediumToolTip(const QString &displayName, const QString &bus, const QString &size,
                      const QString &location);
// 34 for a scan row of the scans outline, else 17.
int rowHeight(Outline outline, const CatItem &item);

// A MIME type name: "inode/directory" for folders; files by their type
// code when it is a known one, else by extension.
QString fileType(const CatItem &item);
// The extension of a folder's name when the system has a type for it
// ("Tool.desktop"), else empty.
QString folderExtensionType(const CatItem &item);
bool shouldUseExtensionForFolderItem(const CatItem &item);

class IconCache {
  public:
    // "%d%d%@%d": hidden, shortcut, type text, size.
    static QString key(const CatItem &item, int size);
    // The icon drawn fresh (themed, sized, badged, faded).
    static QImage iconForItem(const CatItem &item, int size);
    // The icon of the item's kind and look, made once.
    QImage cachedImageForItem(const CatItem &item, int size);
    int size() const { return int(cache_.size()); }

  private:
    QHash<QString, QImage> cache_;
};

// The icon of a MIME type from the theme, with the style's file and folder
// icons as the fallback.
QImage themedIcon(const QString &mimeType, int size);

}  // namespace browser_cells
