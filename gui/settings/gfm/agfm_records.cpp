/*
 * Converts between the engine's fixed-size records and Qt types. Reading checks the length and
 * then copies the bytes into structs, so the array's alignment does not matter. Writing starts
 * from zeroed structs, so unused bytes go out as zero.
 */
#include "gui/settings/gfm/agfm_records.h"

#include <cstring>

QString AgfmAnswer::reason() const {
    // strnlen stops at the field's end, so a text that fills the field without a NUL is still read
    // within it.
    return QString::fromUtf8(head.reason, qsizetype(strnlen(head.reason, sizeof head.reason)));
}

bool AgfmAnswer::matchingEnabled(int i) const {
    return i >= 0 && i < 3 && head.enable_matching[i] != 0;
}

std::optional<AgfmAnswer> agfm_parse_answer(const QByteArray &data) {
    const qsizetype head = qsizetype(sizeof(AutoGfmTechInfo));
    const qsizetype rec = qsizetype(sizeof(AutoGfmFileInfo));
    // 6,192 bytes is an answer with no samples and 6,736 one with two; 6,300 leaves 108 over and
    // is turned down.
    if (data.size() < head || (data.size() - head) % rec != 0) return std::nullopt;
    AgfmAnswer a;
    std::memcpy(&a.head, data.constData(), sizeof a.head);
    for (qsizetype at = head; at < data.size(); at += rec) {
        AutoGfmFileInfo f;
        std::memcpy(&f, data.constData() + at, sizeof f);
        a.files.append(f);
    }
    return a;
}

QString agfm_fm_path(const AutoGfmFileInfo &info) {
    return QString::fromUtf8(info.fm_path, qsizetype(strnlen(info.fm_path, sizeof info.fm_path)));
}

QByteArray agfm_utf8_cut(const QString &text, int maxBytes) {
    QByteArray b = text.toUtf8();
    if (b.size() <= maxBytes) return b;
    // b[n] is the first byte that would be cut off. "aé" is 61 C3 A9: with maxBytes 2, b[2] is a
    // continuation byte, so n goes back to 1 and only "a" is kept.
    qsizetype n = maxBytes;
    // Back over continuation bytes to the start of the character that does not fit.
    while (n > 0 && (uchar(b[n]) & 0xC0) == 0x80) --n;
    b.truncate(n);
    return b;
}

std::optional<QByteArray> agfm_sample_entry(const QByteArray &pathBytes, int32_t serial) {
    // The comparison is >= so that at least one zero byte of the field stays behind the path and
    // ends it.
    if (pathBytes.isEmpty() || pathBytes.size() >= kAgfmSamplePathSize || pathBytes.contains('\0'))
        return std::nullopt;
    AgfmSampleEntry e{};
    std::memcpy(e.path, pathBytes.constData(), size_t(pathBytes.size()));
    e.serial = serial;
    return QByteArray(reinterpret_cast<const char *>(&e), sizeof e);
}

namespace {
// Leaves the field's last byte for the NUL but does not write it: the record must be zeroed
// beforehand, as agfm_info_record does.
template <size_t N>
void put_text(char (&field)[N], const QString &text) {
    const QByteArray b = agfm_utf8_cut(text, int(N) - 1);
    std::memcpy(field, b.constData(), size_t(b.size()));
}
}  // namespace

QByteArray agfm_info_record(const AgfmTypeFields &f) {
    AutoGfmInfo info{};
    put_text(info.title, f.title);
    put_text(info.folder, f.folder);
    put_text(info.name_template, f.nameTemplate);
    put_text(info.extension, f.extension);
    info.use_end_pattern = f.useEndPattern ? 1 : 0;
    info.end_on_zeros = f.endOnZeros ? 1 : 0;
    info.max_file_size = f.maxFileSize;
    return QByteArray(reinterpret_cast<const char *>(&info), sizeof info);
}
