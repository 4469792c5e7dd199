/*
 * Turns raw answer bytes into typed records, and bytes and records into display text. The list
 * parsers divide the answer's size by the record size and read that many records, while the
 * single-record ones return nullopt unless the size matches exactly. All parsers copy with memcpy,
 * so the answer needs no particular alignment, and numbers are taken in the host's byte order. No
 * function keeps changing state, so they can be called in any order.
 */
#include "gui/results/expert/expert_records.h"

#include "engine/include/abl_info.h"
#include "gui/core/extensions/sk_extensions.h"

#include <cstring>

namespace expert {

namespace {

// Appends word, after sep when text is not empty.
void join(QString *text, const QString &word, QChar sep) {
    // The separator goes in front of a word, so a text never starts or ends with a separator added
    // here.
    if (!text->isEmpty()) text->append(sep);
    text->append(word);
}

}  // namespace

QByteArray fullBlock(const QByteArray &answer) {
    if (answer.isEmpty()) return {};
    QByteArray b = answer.left(kBlockSize);
    if (b.size() < kBlockSize) b.append(QByteArray(kBlockSize - b.size(), '\0'));
    return b;
}

char dumpChar(uint8_t byte) {
    return byte < 0x20 || byte >= 0x7F ? '.' : char(byte);
}

QString blockDump(const QByteArray &block, int64_t base) {
    QString out;
    // Padding to a whole block first lets the loop read 16 bytes on each of the 32 lines without
    // checking the length again.
    const QByteArray b = fullBlock(block);
    if (b.isEmpty()) return out;
    for (int line = 0; line < kBlockSize / 16; line++) {
        const auto *p = reinterpret_cast<const uint8_t *>(b.constData()) + line * 16;
        char text[17];
        for (int i = 0; i < 16; i++) text[i] = dumpChar(p[i]);
        text[16] = 0;
        // The address is base plus 16 per line: with base 0x200, the second line starts with
        // 000000000210.
        out += QString::asprintf(
            "%012llx: %02X %02X %02X %02X %02X %02X %02X %02X  %02X %02X %02X %02X %02X %02X "
            "%02X %02X  %16.16s\n",
            (unsigned long long)base + 16ull * unsigned(line), p[0], p[1], p[2], p[3], p[4], p[5],
            p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15], text);
    }
    return out;
}

std::optional<QString> firstBytesLine(const QByteArray &bytes) {
    if (bytes.size() != 16) return std::nullopt;
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.constData());
    char text[17];
    for (int i = 0; i < 16; i++) text[i] = dumpChar(p[i]);
    text[16] = 0;
    return QString::asprintf(
        "%02x %02x %02x %02x %02x %02x %02x %02x  %02x %02x %02x %02x %02x %02x %02x %02x  "
        "%16.16s",
        p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13],
        p[14], p[15], text);
}

QString printable(const QByteArray &bytes) {
    QByteArray out(bytes.size(), '.');
    // One byte gives one character, so the text is as long as the data and a NUL does not end it.
    for (qsizetype i = 0; i < bytes.size(); i++) out[i] = dumpChar(uint8_t(bytes[i]));
    return QString::fromLatin1(out);
}

QString fieldText(const char *field, size_t size) {
    // strnlen stops at size, so a field filled to its last byte without a NUL is still read only
    // within its bounds.
    return QString::fromUtf8(field, qsizetype(strnlen(field, size)));
}

std::vector<AblRecord> parseAblInfo(const QByteArray &answer) {
    std::vector<AblRecord> out;
    // Integer division drops a partial tail: at 280 bytes a record, 600 bytes give 2 records and
    // the last 40 are ignored.
    const size_t n = size_t(answer.size()) / sizeof(AblInfo);
    out.reserve(n);
    for (size_t i = 0; i < n; i++) {
        AblInfo r;
        memcpy(&r, answer.constData() + i * sizeof r, sizeof r);
        AblRecord a;
        a.cls = r.cls;
        a.block_size = r.block_size;
        a.confidence = r.confidence;
        a.offset = r.offset;
        a.size_sources = fieldText(r.size_sources, sizeof r.size_sources);
        a.offset_sources = fieldText(r.offset_sources, sizeof r.offset_sources);
        out.push_back(a);
    }
    return out;
}

std::vector<Extent> parseExtents(const QByteArray &answer) {
    std::vector<Extent> out;
    const size_t n = size_t(answer.size()) / 16;
    out.reserve(n);
    for (size_t i = 0; i < n; i++) {
        Extent e;
        memcpy(&e.start, answer.constData() + i * 16, 8);
        memcpy(&e.length, answer.constData() + i * 16 + 8, 8);
        out.push_back(e);
    }
    return out;
}

std::optional<CompressedSizes> parseCompressedInfo(const QByteArray &answer) {
    if (answer.size() != 16) return std::nullopt;
    CompressedSizes c;
    memcpy(&c.compressed, answer.constData(), 8);
    memcpy(&c.uncompressed, answer.constData() + 8, 8);
    return c;
}

std::optional<NodeInfo> nodeInfoFrom(const QByteArray &answer) {
    // The exact match matters because the memcpy below takes sizeof ni bytes whatever the answer
    // holds.
    if (size_t(answer.size()) != sizeof(NodeInfo)) return std::nullopt;
    NodeInfo ni;
    memcpy(&ni, answer.constData(), sizeof ni);
    return ni;
}

std::optional<MediaInfo> mediaInfoFrom(const QByteArray &answer) {
    if (size_t(answer.size()) != sizeof(MediaInfo)) return std::nullopt;
    MediaInfo mi;
    memcpy(&mi, answer.constData(), sizeof mi);
    return mi;
}

// Words come out in table order, not bit order: 0x140 gives "cbr-good", although 0x40 is the lower
// bit. Bits without a table entry add nothing, so an empty text does not prove that flags is 0.
QString flagsString(uint32_t flags) {
    static const struct {
        uint32_t bit;
        const char *word;
    } kWords[] = {
        {0x20, "synth"},   {0x100, "cbr"},       {0x400, "fat"},      {0x800, "ntfs"},
        {0x40, "good"},    {0x80, "bad"},        {0x200, "marked"},   {0x1000, "alias"},
        {0x2000, "hlink"}, {0x4000, "inode"},    {0x8000, "pvt_dir"}, {0x10000, "qs_cat"},
        {0x40000, "sym"},  {0x20000, "journal"}, {0x80000, "hidden"}, {0x100000, "compressed"},
    };
    QString s;
    for (const auto &w : kWords)
        if (flags & w.bit) join(&s, QString::fromLatin1(w.word), '-');
    return s;
}

QString mediaFlagsString(uint32_t flags) {
    // Several bits are joined in the order of the tests: 5 gives "unmatched-RAID set".
    QString s;
    if (flags & 1) join(&s, "unmatched", '-');
    if (flags & 2) join(&s, "synth", '-');
    if (flags & 4) join(&s, "RAID set", '-');
    if (flags & 8) join(&s, "RAID component", '-');
    return s;
}

QString mediaChildrenString(const MediaInfo &info) {
    constexpr int kMax = int(sizeof info.child_media_id / sizeof info.child_media_id[0]);
    // n_children comes from the answer and is clamped to 0..kMax, so neither a negative nor an
    // oversized count can lead the loop outside child_media_id.
    const int n = info.n_children < 0 ? 0 : info.n_children > kMax ? kMax : info.n_children;
    QString s;
    for (int i = 0; i < n; i++) join(&s, QString::number(info.child_media_id[i]), ' ');
    return s;
}

QString valueForSize(uint64_t n) {
    // The first arg inserts only digits, so the second cannot mistake part of them for a place
    // marker.
    return QString("%1 (%2)").arg(n).arg(SKExtensions::stringWithFormattedSize(n));
}

}  // namespace expert
