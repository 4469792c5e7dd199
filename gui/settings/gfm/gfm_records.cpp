/*
 * Decodes the engine's binary replies into Qt values and words its status codes. Source records
 * are copied out whole and their text is converted on request, while conflict groups are checked
 * and converted in a single pass. That pass refuses the whole reply at the first mismatch, so
 * callers never get a partial list.
 */
#include "gui/settings/gfm/gfm_records.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/control/engine/status_text.h"

#include <QFileInfo>

#include <cstring>

namespace {

template <size_t N>
QString field_text(const char (&field)[N]) {
    // The length is capped at the array size, so text that fills its field without a terminating
    // zero is still read correctly.
    return QString::fromUtf8(field, qsizetype(strnlen(field, N)));
}

// Copies the bytes because the offset need not be aligned for an int32_t. The caller must have
// checked that four bytes remain.
int32_t le32_at(const QByteArray &b, qsizetype at) {
    int32_t v;
    std::memcpy(&v, b.constData() + at, sizeof v);
    return v;
}

}  // namespace

QString GFMFile::file() const {
    return QString::fromLocal8Bit(s_.file, qsizetype(strnlen(s_.file, sizeof s_.file)));
}

QString GFMFile::name() const {
    const QString f = file();
    return f.isEmpty() ? QString() : QFileInfo(f).completeBaseName();
}

QString GFMFile::location() const {
    return field_text(s_.location);
}

QString GFMFile::group() const {
    return field_text(s_.group);
}

QList<GFMFile> gfm_parse_sources(const QByteArray &reply) {
    QList<GFMFile> out;
    // Integer division drops a partial record: 2,500 bytes hold two records of 1,224, and the last
    // 52 bytes are ignored.
    const qsizetype n = reply.size() / qsizetype(sizeof(SrcComm));
    for (qsizetype i = 0; i < n; ++i) {
        SrcComm s;
        std::memcpy(&s, reply.constData() + i * qsizetype(sizeof s), sizeof s);
        out.append(GFMFile(s));
    }
    return out;
}

std::optional<QList<FmConflictGroup>> fm_parse_conflicts(const QByteArray &reply) {
    if (reply.size() < 4) return std::nullopt;
    const int32_t ngroups = le32_at(reply, 0);
    QList<FmConflictGroup> groups;
    if (ngroups <= 0) return groups;
    qsizetype at = 4;
    const qsizetype entry = qsizetype(sizeof(FmConflictEntry));
    for (int32_t g = 0; g < ngroups; ++g) {
        if (reply.size() - at < 8) return std::nullopt;
        const int32_t count = le32_at(reply, at);
        const int32_t first = le32_at(reply, at + 4);
        at += 8;
        // Compares the count with the number of whole entries left, so an oversized count is
        // refused before any entry is read.
        if (count < 0 || (reply.size() - at) / entry < count) return std::nullopt;
        // With three members, -1 to 2 pass; an empty group allows only -1. FmConflictsModel relies
        // on this when it uses the position as an index unchecked.
        if (first < -1 || first >= count) return std::nullopt;
        FmConflictGroup group;
        group.firstEnabled = first;
        for (int32_t m = 0; m < count; ++m, at += entry) {
            FmConflictEntry e;
            std::memcpy(&e, reply.constData() + at, sizeof e);
            group.members.append({field_text(e.title), field_text(e.fm_path), e.group});
        }
        groups.append(std::move(group));
    }
    if (at != reply.size()) return std::nullopt;
    return groups;
}

QString scan_engine_error_string(int status) {
    if (const char *t = engine_status_text(status)) return VXLocalizedString(t);
    // The text is looked up with its %d still in place, so that it matches the translation key,
    // and the number goes in afterwards.
    return VXLocalizedString("Unknown scan engine error %d").replace("%d", QString::number(status));
}
