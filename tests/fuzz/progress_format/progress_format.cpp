// The progress texts of a status block any process of the user can write:
// the three formats and the minor phase are filled and decoded without
// reading past their fields, and a fill stays within what its placeholders
// can give.
#include "gui/results/progress/progress_format.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The longest text one placeholder gives (a grouped 64-bit integer or a
// size text) is far below this.
constexpr qsizetype kPerCharacter = 40;

void check(const BeStatus &s, const char *fmt, size_t n, QByteArray *buffer) {
    const QString text = progressFillFormat(s, fmt, n, buffer);
    if (text.size() > qsizetype(n) * kPerCharacter) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static BeStatus s;
    static QByteArray buffer;
    memset(&s, 0, sizeof s);
    memcpy(&s, data, size < sizeof s ? size : sizeof s);
    check(s, s.progress_fmt, sizeof s.progress_fmt, &buffer);
    check(s, s.progress1_fmt, sizeof s.progress1_fmt, &buffer);
    check(s, s.summary_fmt, sizeof s.summary_fmt, &buffer);
    if (progressFieldText(s.minor_phase).size() > qsizetype(sizeof s.minor_phase)) abort();
    (void)progressDetailText(s, &buffer);
    return 0;
}
