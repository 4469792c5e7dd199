/*
 * Expands a status block's formats into UTF-8 bytes in a caller's buffer and decodes the finished
 * bytes once. progressDetailText runs progressFillFormat twice over the same buffer; this works
 * because a call clears it first and returns a QString of its own. Field lengths come from
 * strnlen, so a field filled to its last byte without a NUL is not read past its end.
 */
#include "gui/results/progress/progress_format.h"

#include "VXCommon/foundation/vx_strings.h"
#include "engine/foundation/misc/fourcc.h"
#include "gui/core/extensions/sk_extensions.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>

namespace {

// Decoding is all or nothing: one bad sequence discards the whole text. Stateless makes a sequence
// cut off at the end of the field count as an error too. The conversion to QString does the
// decoding, so hasError() must be asked after it.
QString strictUtf8(const char *p, qsizetype n) {
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decode(QByteArrayView(p, n));
    return decode.hasError() ? QString("") : text;
}

void append(QByteArray *out, const QString &text) {
    out->append(text.toUtf8());
}

// A negative count is raised to 0 first; cast directly, -1 would become 18446744073709551615
// bytes.
QString size(int64_t v) {
    return SKExtensions::stringWithFormattedSize(uint64_t(std::max<int64_t>(v, 0)));
}

}  // namespace

QString progressFieldText(const char *field, size_t n) {
    if (!field) return QString("");
    return strictUtf8(field, qsizetype(strnlen(field, n)));
}

QString progressFillFormat(const BeStatus &s, const char *fmt, size_t n, QByteArray *out) {
    out->clear();
    if (!fmt) return QString("");
    const size_t len = strnlen(fmt, n);
    for (size_t i = 0; i < len; i++) {
        const char c = fmt[i];
        if (c != '%') {
            // Copying byte by byte cannot split the format wrongly: the bytes of a multibyte UTF-8
            // character are all 0x80 or above, so none of them equals '%'.
            out->append(c);
            continue;
        }
        if (i + 1 >= len) {
            out->append('%');
            break;
        }
        const char k = fmt[++i];
        switch (k) {
            case 'p':
                append(out, VXString::localizedStringWithLongLong(s.progress));
                break;
            case 'P':
                append(out, VXString::localizedStringWithLongLong(s.max_progress));
                break;
            case 'z':
                append(out, size(s.progress));
                break;
            case 'Z':
                append(out, size(s.max_progress));
                break;
            case 'b':
                append(out, VXString::localizedStringWithLongLong(s.block));
                break;
            case 'B':
                append(out, VXString::localizedStringWithLongLong(s.end_block));
                break;
            case 'c':
                out->append(QByteArray::number(s.count));
                break;
            case 'e':
                // Widened before the addition, so the largest 32-bit step does not overflow. Step
                // 0 is shown as 1.
                out->append(QByteArray::number(int64_t(s.progress_step) + 1));
                break;
            case 'E':
                out->append(QByteArray::number(s.n_progress_steps));
                break;
            case 't': {
                char code[5];
                out->append(fourcc_to_text(s.fm_id, code));
                break;
            }
            case 'v':
            case 'V': {
                // "%v2" gives v[2] and skips the digit. In "%v7" only "%v" is written and i stays,
                // so the next round copies the 7; at the end of the format d is 0 and takes the
                // same path.
                const char d = i + 1 < len ? fmt[i + 1] : 0;
                if (d < '0' || d > '3') {
                    // The next character is ordinary text again.
                    out->append('%');
                    out->append(k);
                    break;
                }
                i++;
                const int64_t v = s.v[d - '0'];
                append(out, k == 'v' ? VXString::localizedStringWithLongLong(v) : size(v));
                break;
            }
            case '%':
                out->append('%');
                break;
            default:
                out->append('%');
                out->append(k);
                break;
        }
    }
    return strictUtf8(out->constData(), out->size());
}

QString progressDetailText(const BeStatus &s, QByteArray *buffer) {
    const QString a = progressFillFormat(s, s.progress_fmt, buffer);
    const QString b = progressFillFormat(s, s.progress1_fmt, buffer);
    if (b.isEmpty()) return a;
    if (a.isEmpty()) return b;
    return a + " " + b;
}
