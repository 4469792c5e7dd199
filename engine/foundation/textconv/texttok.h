// The tokenizer with the argument order of the localisation and typed text
// tables: token texts always end as pointers.
#pragma once

struct MemBuf;

// Number of tokens in mb (a MembufToken table), or a negative code when the
// buffer cannot grow. keep_backslashes keeps the backslash of escapes.
int text_tokenize(const char *text, const char *singles, const char *separators,
                  const char *line_comment, const char *block_start, const char *block_end,
                  MemBuf *mb, int keep_backslashes);
