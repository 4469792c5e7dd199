/*
 * Turns the backend's packed ScanInfo records into Scan objects, and gives scans and scan types
 * their display texts and icons. Raw bytes enter through scansFromData, directly or by way of
 * scansFromFile, and the constructor copies the record and terminates its text fields before
 * anything reads them. isEqual and updateWithScan look at the same set of fields, so a Scan that
 * others hold can be refreshed in place. The type functions form a chain from type number to icon
 * name to a drawn and cached image.
 */
#include "gui/settings/workspace/scan.h"

#include "gui/core/backend/backend.h"
#include "gui/drives/media/media_list.h"
#include "VXCommon/foundation/vx_cfuncs.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <cstring>

namespace {

// A peer's text field: at most its size, always terminated in our copy.
QString fieldText(const char *field, size_t size) {
    // strnlen stops at the field's end, so a field without a NUL is read for its full size and not
    // past it.
    return QString::fromUtf8(field, qsizetype(strnlen(field, size)));
}

// Ends the text and zeroes the rest of the field. In a field of 8 bytes holding 3 characters,
// bytes 3 to 7 become zero; with no NUL at all n is 8, the last byte is given up for the
// terminator and the memset covers nothing.
void terminate(char *field, size_t size) {
    const size_t n = strnlen(field, size);
    if (n == size) field[size - 1] = 0;
    memset(field + n, 0, size - std::min(n, size));
}

// Only the text before the first NUL counts, so different leftover bytes behind it don't make two
// fields differ.
bool sameText(const char *a, const char *b, size_t size) {
    const size_t na = strnlen(a, size), nb = strnlen(b, size);
    return na == nb && memcmp(a, b, na) == 0;
}

}  // namespace

ScanList Scan::scansFromData(const QByteArray &data) {
    ScanList out;
    const qsizetype count = data.size() / kRecordSize;
    for (qsizetype i = 0; i < count; i++) {
        ScanInfo rec;
        // Copied out first, because the bytes at this offset need not be aligned for a ScanInfo.
        memcpy(&rec, data.constData() + i * kRecordSize, sizeof rec);
        out << std::make_shared<Scan>(&rec);
    }
    return out;
}

// A missing backend, a failed call and a file without scans all give an empty list; callers can't
// tell them apart.
ScanList Scan::scansFromFile(const QString &path) {
    Backend *b = Backend::backend();
    if (!b) return {};
    sklink::Result r = b->send("scans_info_from_file:", {sklink::Value(path.toStdString())});
    if (!r.ok()) return {};
    const sklink::Bytes &bytes = r.value.as_bytes();
    return scansFromData(
        QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
}

Scan::Scan(const ScanInfo *info) {
    // A zeroed record has empty texts and slot 0, which hasValidSlot refuses.
    memset(&scan_, 0, sizeof scan_);
    if (!info) return;
    scan_ = *info;
    terminate(scan_.name, sizeof scan_.name);
    terminate(scan_.media_name, sizeof scan_.media_name);
}

QString Scan::media_name() const {
    return fieldText(scan_.media_name, sizeof scan_.media_name);
}

QString Scan::name() const {
    return fieldText(scan_.name, sizeof scan_.name);
}

// The name comes from the listed medium, then from the media name in the record, then from this
// object's address, so something always follows the serial. Serial 3 on a medium shown as "Backup"
// gives "3. Backup".
QString Scan::displayName() const {
    const QString prefix = QString("%1. ").arg(scan_.serial);
    QString name;
    if (MediaPtr m = MediaList::sharedList()->mediaWithID(scan_.media_id)) name = m->displayName();
    if (name.isEmpty()) name = media_name();
    if (name.isEmpty())
        name = QString("Scan 0x%1").arg(quintptr(this), 0, 16);
    return prefix + name;
}

QString Scan::displayName2() const {
    // The pattern is localised, so its placeholders are filled from left to right; a translation
    // with fewer of them drops the remaining parts.
    QString text = VXLocalizedString("%@ %@");
    for (const QString &part : {displayName(), scan_type_name(scan_.type)}) {
        const qsizetype at = text.indexOf("%@");
        if (at < 0) break;
        text.replace(at, 2, part);
    }
    return text;
}

QString Scan::description() const {
    return QString("Scan <0x%1> (%2, serial=%3, slot=%4)")
        .arg(quintptr(this), 0, 16)
        .arg(displayName())
        .arg(scan_.serial)
        .arg(scan_.slot);
}

// Compared field by field, since a memcmp of the records would also see padding and bytes behind
// the texts. A field added here must be added to updateWithScan too, or an update would leave the
// two scans unequal.
bool Scan::isEqual(const Scan *o) const {
    if (!o) return false;
    const ScanInfo &a = scan_, &b = o->scan_;
    return a.slot == b.slot && a.serial == b.serial && a.media_id == b.media_id &&
           sameText(a.name, b.name, sizeof a.name) &&
           sameText(a.media_name, b.media_name, sizeof a.media_name) && a.keyref == b.keyref &&
           a.start_time == b.start_time && a.stop_time == b.stop_time && a.type == b.type &&
           a.state == b.state && a.readiness == b.readiness && a.space == b.space &&
           a.flags == b.flags;
}

bool Scan::updateWithScan(const Scan *o) {
    if (!o) return false;
    bool changed = false;
    auto copy = [&changed](auto &to, const auto &from) {
        if (to != from) {
            to = from;
            changed = true;
        }
    };
    ScanInfo &a = scan_;
    const ScanInfo &b = o->scan_;
    copy(a.slot, b.slot);
    copy(a.serial, b.serial);
    copy(a.media_id, b.media_id);
    // Arrays can't go through the copy lambda. The whole field is copied, which brings along the
    // terminator that the other Scan's constructor ensured.
    if (!sameText(a.name, b.name, sizeof a.name)) {
        memcpy(a.name, b.name, sizeof a.name);
        changed = true;
    }
    if (!sameText(a.media_name, b.media_name, sizeof a.media_name)) {
        memcpy(a.media_name, b.media_name, sizeof a.media_name);
        changed = true;
    }
    copy(a.keyref, b.keyref);
    copy(a.start_time, b.start_time);
    copy(a.stop_time, b.stop_time);
    copy(a.type, b.type);
    copy(a.state, b.state);
    copy(a.readiness, b.readiness);
    copy(a.space, b.space);
    copy(a.flags, b.flags);
    return changed;
}

QString scan_type_name(int32_t type) {
    switch (type) {
    case 1: return VXLocalizedString("Quick Scan");
    case 2: return VXLocalizedString("Deleted Files Scan");
    case 3: return VXLocalizedString("Deep Scan");
    case 5: return VXLocalizedString("Clone");
    case 15: return VXLocalizedString("Typelore");
    case 999: return VXLocalizedString("(none)");
    default: VXLog("Unhandled scan type %d", type); return QString("");
    }
}

// Unlike scan_type_name, this has no case for 999, so that type shares the bad scan image with
// unknown ones.
QString scan_type_icon_name(int32_t type) {
    switch (type) {
    case 1: return "quickScan.icns";
    case 2: return "deletedFilesScan.icns";
    case 3: return "deepScan.icns";
    case 5: return "clone.icns";
    case 15: return "typelore.icns";
    default: return "bad_scan.png";
    }
}

namespace {

// The scan-type images are drawn: a disc in the type's colour with a mark
// that tells the types apart without colour.
QImage drawIcon(const QString &name) {
    QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so the area around the disc must be cleared.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    struct Look {
        QColor fill;
        int mark;
    };
    static const QHash<QString, Look> looks{
        {"quickScan.icns", {QColor(0x2e, 0x7d, 0xd7), 1}},
        {"deletedFilesScan.icns", {QColor(0xe0, 0x8a, 0x1e), 2}},
        {"deepScan.icns", {QColor(0x1f, 0x4e, 0x8c), 3}},
        {"clone.icns", {QColor(0x3a, 0x9a, 0x4a), 4}},
        {"typelore.icns", {QColor(0x8a, 0x4f, 0xc2), 5}},
        {"bad_scan.png", {QColor(0xb0, 0x20, 0x20), 0}},
    };
    // A name outside the table gets the same red disc and cross as bad_scan.png.
    const Look look = looks.value(name, Look{QColor(0xb0, 0x20, 0x20), 0});
    p.setPen(QPen(look.fill.darker(140), 2));
    p.setBrush(look.fill);
    p.drawEllipse(QRectF(4, 4, 56, 56));
    p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    switch (look.mark) {
    case 0: p.drawLine(22, 22, 42, 42); p.drawLine(42, 22, 22, 42); break;
    case 1: p.drawLine(36, 16, 26, 34); p.drawLine(26, 34, 38, 32); p.drawLine(38, 32, 28, 48); break;
    case 2: p.drawRect(24, 24, 16, 20); p.drawLine(20, 22, 44, 22); break;
    case 3: p.drawEllipse(QRectF(18, 18, 22, 22)); p.drawLine(37, 37, 46, 46); break;
    case 4: p.drawRect(18, 18, 18, 18); p.drawRect(28, 28, 18, 18); break;
    default: p.drawEllipse(QRectF(20, 20, 24, 24)); p.drawPoint(32, 32); break;
    }
    return img;
}

}  // namespace

QImage scan_type_icon(int32_t type) {
    // Keyed by icon name and not by type, so all unknown types share one entry and the cache can't
    // grow with odd type numbers.
    static QHash<QString, QImage> cache;
    const QString name = scan_type_icon_name(type);
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.insert(name, drawIcon(name));
    return it->copy();
}
