// The records of a type being learned: the sample requests sent, the
// answers read (one AutoGfmTechInfo and its samples, taken only at
// 6,192 + 272·n bytes) and the info record of the type saved. Texts go out
// as UTF-8 cut on a character boundary within their fields.
#pragma once

#include "engine/include/agfm_info.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

struct AgfmAnswer {
    AutoGfmTechInfo head;
    QList<AutoGfmFileInfo> files;
    QString reason() const;
    // Whether matching level i (0 to 2) may be chosen.
    bool matchingEnabled(int i) const;
};

// None when the length is not 6,192 + 272·n.
std::optional<AgfmAnswer> agfm_parse_answer(const QByteArray &data);
// The module's name in a sample record, read within its field.
QString agfm_fm_path(const AutoGfmFileInfo &info);

// text as UTF-8, at most maxBytes bytes, never ending inside a character.
QByteArray agfm_utf8_cut(const QString &text, int maxBytes);

// The 1,028-byte request of one sample; none when the path's bytes do not
// fit 1,023 (a cut path would name another file) or hold a NUL.
std::optional<QByteArray> agfm_sample_entry(const QByteArray &pathBytes, int32_t serial);

struct AgfmTypeFields {
    QString title, folder, nameTemplate, extension;
    bool useEndPattern = false;
    bool endOnZeros = false;
    int64_t maxFileSize = 0;
};
// The 472-byte AutoGfmInfo of the type being saved.
QByteArray agfm_info_record(const AgfmTypeFields &fields);
