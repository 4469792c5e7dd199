/*
 * Turns an item and a context (readiness, scan state, checkbox state, scan facts) into plain look
 * values, so that drawing a row needs no knowledge of scans. contextFor gathers the context,
 * prepareCell derives the look from it, and applyToTableCell copies the name column's part into a
 * cell. Icons go through IconCache, which shares one image among items of the same kind and look,
 * and on a miss through themedIcon, which asks the desktop theme first. The type behind an icon
 * comes from the item's type code or from its name, not from file contents.
 */
#include "gui/results/browser/widgets/browser_cells.h"

#include "VXCommon/controls/views/vx_table_cell.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_strings.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QStyle>

#include <initializer_list>

namespace browser_cells {

namespace {

// The parameter is an array of five, so only a literal of four characters and its terminator
// compiles. The first character lands in the top byte: "PDF " gives 0x50444620.
constexpr uint32_t fourcc(const char (&s)[5]) {
    // Through uint8_t first, so that a character above 127 is not sign-extended over the bytes
    // beside it.
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

struct TypeCode {
    uint32_t code;
    const char *mime;
};
// Trailing spaces are part of a code. Several codes may share one type, as "BMP " and "BMPf" do,
// but a code should appear once, since fileType stops at the first match.
const TypeCode kTypeCodes[] = {
    {fourcc("JPEG"), "image/jpeg"},      {fourcc("PNGf"), "image/png"},
    {fourcc("TIFF"), "image/tiff"},      {fourcc("GIFf"), "image/gif"},
    {fourcc("BMP "), "image/bmp"},       {fourcc("BMPf"), "image/bmp"},
    {fourcc("PDF "), "application/pdf"}, {fourcc("TEXT"), "text/plain"},
    {fourcc("RTF "), "text/rtf"},        {fourcc("MooV"), "video/quicktime"},
    {fourcc("MPEG"), "video/mpeg"},      {fourcc("MPG3"), "audio/mpeg"},
    {fourcc("Mp3 "), "audio/mpeg"},      {fourcc("AIFF"), "audio/x-aiff"},
    {fourcc("WAVE"), "audio/x-wav"},     {fourcc("ZIP "), "application/zip"},
    {fourcc("W8BN"), "application/msword"}, {fourcc("XLS8"), "application/vnd.ms-excel"},
};

// The text after the last dot, in its own case: "a.tar.gz" gives "gz". A dot at position 0
// (".profile"), no dot at all, or nothing after the dot ("name.") gives an empty string.
QString extensionOf(const QString &name) {
    const int dot = name.lastIndexOf('.');
    return dot > 0 && dot + 1 < name.size() ? name.mid(dot + 1) : QString();
}

// Each "%@" in turn takes the next value; the values are not scanned.
QString fill(QString format, std::initializer_list<QString> values) {
    int from = 0;
    for (const QString &v : values) {
        const int at = format.indexOf("%@", from);
        // A pattern with too few placeholders drops the surplus values; one with too many keeps
        // its last "%@" as text.
        if (at < 0) break;
        format.replace(at, 2, v);
        // Searching resumes behind the inserted value. A file really named "%@" in "%@ (%@)" is
        // put in at 0, the search goes on from 2, and the word still lands in the brackets.
        from = at + int(v.size());
    }
    return format;
}

QImage blank(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    // The pixels of a new QImage are uninitialised, so they have to be cleared before anything is
    // painted over them.
    img.fill(Qt::transparent);
    return img;
}

}  // namespace

// Takes the checkbox state straight from the record and leaves the scan facts unset; a caller that
// holds toggles back or knows the scans overrides these, as SKFileBrowser::contextFor does.
CellContext contextFor(const CatItem &item, const ReadinessTable &table, Outline outline,
                       bool uiEnabled) {
    CellContext ctx;
    ctx.outline = outline;
    ctx.uiEnabled = uiEnabled;
    ctx.markedState = item.marked_state();
    const int slot = item.scan_slot();
    // A slot without an entry keeps both values at -1, which gives no readiness message and no
    // suffix to the name.
    if (table.provided(slot)) {
        ctx.readiness = table.readiness(slot);
        ctx.scanState = table.state(slot);
    }
    ctx.itemReady = table.isReady(slot);
    return ctx;
}

QString readinessMessage(int32_t readiness) {
    switch (readiness) {
        case 0: return VXLocalizedString("Scan invalid");
        case 2: return VXLocalizedString("Drive/volume unavailable");
        case 3: return VXLocalizedString("Drive/volume ambiguous");
        case 4: return VXLocalizedString("Scan version incompatible");
        default: return {};
    }
}

QString modifiedName(const CatItem &item, int32_t scanState) {
    const char *word = scanState == 4 || scanState == 5 ? "suspended"
                       : scanState == 3                 ? "canceled"
                                                        : nullptr;
    if (!word) return item.name();
    return fill(VXLocalizedString("%@ (%@)"), {item.name(), VXLocalizedString(word)});
}

QString modifiedName(const CatItem &item, const ReadinessTable &table) {
    const int slot = item.scan_slot();
    // -1 matches none of the states with a word, so the plain name comes back for a slot without
    // an entry.
    return modifiedName(item, table.provided(slot) ? table.state(slot) : -1);
}

QColor unavailableColor() { return QColor::fromRgbF(1.0, 0, 0, 0.6); }

// Works in two steps: first the checkbox, title, image, subtitle and colours by the kind of row,
// then the text colour, which may gray the title once more. Nothing is requested or drawn here;
// the caller acts on requestRecord.
CellLook prepareCell(const CatItem &item, const CellContext &ctx, IconCache *icons) {
    CellLook look;
    // Set ahead of the early return for rows without a record, so that such a row can still ask
    // for one.
    look.requestRecord = item.needs_refresh() || item.needs_parent_refresh();
    const QString message = readinessMessage(ctx.readiness);
    const bool loaded = item.nodeInfoLoaded();

    if (loaded) {
        // Each value other than 0 and 1 shows as mixed. Without the record the state stays None.
        look.check = ctx.markedState == 0   ? CheckState::Off
                     : ctx.markedState == 1 ? CheckState::On
                                            : CheckState::Mixed;
        look.checkEnabled = ctx.uiEnabled && ctx.itemReady;
    }

    look.title = ctx.outline == Outline::Files ? modifiedName(item, ctx.scanState) : item.name();
    if (!loaded) {
        look.title = QString("");
    } else if (item.is_root()) {
        const int size = ctx.outline == Outline::Scans ? 32 : 16;
        // Without scan facts a root row keeps the item's own name and gets no image.
        if (ctx.scan) {
            if (!ctx.scan->mediaName.isEmpty()) look.title = ctx.scan->displayName;
            // The comma keeps both assignments under the if, so hasImage is set only when the
            // cache was asked.
            if (icons) look.image = icons->cachedImageForItem(item, size), look.hasImage = true;
        }
        if (ctx.outline == Outline::Scans) {
            if (message.isEmpty() && ctx.scan) look.subtitle = ctx.scan->stateText;
            if (ctx.scan) {
                // In the scans outline the scan type's icon replaces the cached one; when it is
                // null, hasImage goes back to false and the row shows no image.
                look.image = ctx.scan->typeIcon.isNull()
                                 ? QImage()
                                 : ctx.scan->typeIcon.scaled(size, size, Qt::KeepAspectRatio,
                                                             Qt::SmoothTransformation);
                look.hasImage = !look.image.isNull();
                // The count is an int, so a larger 64-bit number stops at 2147483647 instead of
                // wrapping.
                look.count = int(std::min<int64_t>(ctx.scan->markedFiles, INT32_MAX));
            }
            // A readiness message takes the place of the state text, which was left out above for
            // the same reason.
            if (!message.isEmpty()) {
                look.subtitle = message;
                look.titleColor = Qt::gray;
                look.subtitleColor = unavailableColor();
            } else {
                look.titleColor = ctx.uiEnabled ? QColor(Qt::black) : QColor(Qt::gray);
                look.subtitleColor = Qt::gray;
            }
        }
    } else {
        if (icons) look.image = icons->cachedImageForItem(item, 16), look.hasImage = true;
        look.subtitle.clear();
        // Black needs all three: readable data, an enabled interface and an item that is not
        // hidden.
        look.titleColor = ctx.itemReady && ctx.uiEnabled && !item.isHidden() ? QColor(Qt::black)
                                                                              : QColor(Qt::gray);
        look.count = 0;
    }
    look.titleHighlightColor = Qt::white;

    if (!loaded) {
        look.blankText = true;
        return look;
    }
    // itemReady and readiness are separate fields of the context, so both are tested. A scan row
    // with a message already has its gray title and red subtitle from above; in the other outlines
    // they are set here.
    if (ctx.itemReady && ctx.uiEnabled) {
        if (!message.isEmpty() && ctx.outline != Outline::Scans) {
            look.textColor = Qt::gray;
            look.titleColor = Qt::gray;
            look.subtitleColor = unavailableColor();
        } else {
            look.textColor = Qt::black;
        }
    } else {
        // Also overrides the black title a scan row may have got above. The subtitle colour is
        // left as it is.
        look.textColor = Qt::gray;
        look.titleColor = Qt::gray;
    }
    return look;
}

// Writes each value even when it is empty, so that a cell used for one row after another keeps
// nothing of the row before. The checkbox and the text colour are not part of this cell.
void applyToTableCell(VXTableCell &cell, const CellLook &look) {
    cell.setTitle(look.title);
    cell.setSubtitle(look.subtitle);
    cell.setImage(look.hasImage ? look.image : QImage());
    cell.setCount(look.count);
    cell.setTitleColor(look.titleColor);
    cell.setTitleHighlightColor(look.titleHighlightColor);
    cell.setSubtitleColor(look.subtitleColor);
}

QString toolTipForCatItem(const CatItem &item, const QString &columnIdent) {
    if (columnIdent != "Size") return {};
    return VXLocalizedString("%@ bytes").replace("%@", VXString::localizedStringWithLongLong(item.total_size()));
}

QString mediumToolTip(const QString &displayName, const QString &bus, const QString &size,
                      const QString &location) {
    // The values go in by position, so a translation has to keep the order name, bus, size,
    // location.
    return fill(VXLocalizedString("%@ (%@)\nSize: %@\nLocation: %@"),
                {displayName, bus, size, location});
}

int rowHeight(Outline outline, const CatItem &item) {
    // The taller row holds the 32-pixel icon that prepareCell gives to the same rows; the two
    // conditions have to stay alike.
    return outline == Outline::Scans && item.is_root() ? 34 : 17;
}

QString fileType(const CatItem &item) {
    if (item.is_dir()) return "inode/directory";
    static const QMimeDatabase db;
    const uint32_t code = item.nodeInfo().type_code;
    // These two codes are typed by name, whatever rows are added to the table. A code of 0 means
    // there is none to look up.
    if (code != 0 && code != fourcc("alis") && code != fourcc("slnk"))
        for (const TypeCode &t : kTypeCodes)
            if (t.code == code) return t.mime;
    // MatchExtension goes by the name alone. An extension without a known type gives Qt's default
    // type, so the result is not empty.
    return db.mimeTypeForFile(item.name(), QMimeDatabase::MatchExtension).name();
}

QString folderExtensionType(const CatItem &item) {
    if (!item.is_dir()) return {};
    const QString ext = extensionOf(item.name());
    if (ext.isEmpty()) return {};
    static const QMimeDatabase db;
    const QList<QMimeType> types = db.mimeTypesForFileName("x." + ext);
    return types.isEmpty() ? QString() : types.first().name();
}

bool shouldUseExtensionForFolderItem(const CatItem &item) {
    return !folderExtensionType(item).isEmpty();
}

// Whatever changes the picture in iconForItem has to be in the key, or items would show each
// other's icons. A visible PNG that is no shortcut has "00image/png16" at size 16; the folder
// "Tool.desktop" has "00desktop16".
QString IconCache::key(const CatItem &item, int size) {
    const QString type = shouldUseExtensionForFolderItem(item) ? extensionOf(item.name())
                                                               : fileType(item);
    return QString("%1%2%3%4")
        .arg(item.isHidden() ? 1 : 0)
        .arg(item.isShortcut() ? 1 : 0)
        .arg(type)
        .arg(size);
}

namespace {
// Without a desktop session no theme is set and only Qt's own folder is
// searched: the freedesktop places and the stock theme stand in then.
void ensureIconTheme() {
    // The static's initialiser runs on the first call only. Search paths and theme name are global
    // to the application, so they are changed at most once.
    static const bool once = [] {
        // "hicolor" is the freedesktop fallback theme, so it counts as no theme having been set.
        if (!QIcon::themeName().isEmpty() && QIcon::themeName() != "hicolor") return true;
        QStringList paths = QIcon::themeSearchPaths();
        QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
        // The default that the freedesktop base directory specification gives for an unset or
        // empty variable.
        if (dirs.isEmpty()) dirs = "/usr/local/share:/usr/share";
        for (const QString &d : dirs.split(':', Qt::SkipEmptyParts)) {
            const QString icons = d + "/icons";
            if (!paths.contains(icons) && QFileInfo(icons).isDir()) paths << icons;
        }
        QIcon::setThemeSearchPaths(paths);
        for (const QString &p : paths)
            if (QFileInfo(p + "/Adwaita/index.theme").exists()) {
                // The first folder that holds the theme decides; if none does, the theme name
                // stays and themedIcon falls back to the style.
                QIcon::setThemeName("Adwaita");
                break;
            }
        return true;
    }();
    (void)once;
}
}  // namespace

// Tries the type's own icon name, then its generic one, then the style's icon. The result is
// always size by size pixels, fully transparent when nothing was found.
QImage themedIcon(const QString &mimeType, int size) {
    ensureIconTheme();
    static const QMimeDatabase db;
    const QMimeType mt = db.mimeTypeForName(mimeType);
    QIcon icon;
    if (mt.isValid()) {
        icon = QIcon::fromTheme(mt.iconName());
        if (icon.isNull()) icon = QIcon::fromTheme(mt.genericIconName());
    }
    // The style exists only under a QApplication; with a plain core or GUI application this
    // fallback is skipped.
    if (icon.isNull() && qobject_cast<QApplication *>(QCoreApplication::instance()))
        icon = QApplication::style()->standardIcon(mimeType == "inode/directory"
                                                       ? QStyle::SP_DirIcon
                                                       : QStyle::SP_FileIcon);
    if (icon.isNull()) return blank(size);
    QImage img = blank(size);
    QPainter p(&img);
    // Painting into the square centres an icon that comes smaller or not square, so callers can
    // rely on the size.
    icon.paint(&p, QRect(0, 0, size, size));
    return img;
}

// The badge goes on before the fading, so that a hidden shortcut has its badge faded too.
QImage IconCache::iconForItem(const CatItem &item, int size) {
    const QString folderType = folderExtensionType(item);
    QImage icon = themedIcon(folderType.isEmpty() ? fileType(item) : folderType, size);
    if (item.isShortcut()) {
        const QIcon badge = QIcon::fromTheme("emblem-symbolic-link");
        if (!badge.isNull()) {
            QImage out = blank(size);
            QPainter p(&out);
            p.drawImage(0, 0, icon);
            badge.paint(&p, QRect(0, 0, size, size));
            // Ended before the image is assigned, because QImage makes a deep copy of an image
            // that is still being painted on.
            p.end();
            icon = out;
        }
    }
    if (item.isHidden()) {
        QImage out = blank(size);
        QPainter p(&out);
        p.drawImage(0, 0, icon);
        // White over the opaque parts only: the icon looks faded.
        p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        p.fillRect(QRect(0, 0, size, size), QColor::fromRgbF(1, 1, 1, 0.5));
        p.end();
        icon = out;
    }
    return icon;
}

// Entries stay for the life of the cache, one for each distinct key: a thousand visible PNG files
// at size 16 share one image.
QImage IconCache::cachedImageForItem(const CatItem &item, int size) {
    const QString k = key(item, size);
    auto it = cache_.find(k);
    if (it != cache_.end()) return *it;
    QImage img = iconForItem(item, size);
    cache_.insert(k, img);
    return img;
}

}  // namespace browser_cells
