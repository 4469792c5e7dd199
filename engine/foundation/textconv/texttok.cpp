#include "engine/foundation/textconv/texttok.h"

#include "engine/foundation/membuf/membuf_text.h"

int text_tokenize(const char *text, const char *singles, const char *separators,
                  const char *line_comment, const char *block_start, const char *block_end,
                  MemBuf *mb, int keep_backslashes) {
    return membuf_tokenize(mb, text, singles, separators, line_comment, block_start, block_end,
                           keep_backslashes ? MEMBUF_TOKENIZE_KEEP_ESCAPES : 0);
}
