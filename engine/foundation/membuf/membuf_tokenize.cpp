// The tokenizer: words, quoted strings and single-character tokens of a text
// into a table of MembufToken entries with the texts behind it.
#include "engine/foundation/membuf/membuf_text.h"

#include "engine/foundation/membuf/membuf_internal.h"

#include <cstring>

namespace {

constexpr int32_t kTableChunk = 512;  // room for 32 entries
constexpr int32_t kEntry = int32_t(sizeof(MembufToken));

bool has_text(uint8_t kind) {
    return kind == 0 || kind == '"' || kind == '\'';
}

bool starts_with(const char *s, const char *prefix, size_t n) {
    return n > 0 && strncmp(s, prefix, n) == 0;
}

bool in_set(const char *set, char c) {
    return c && set && strchr(set, c);
}

class Tokenizer {
  public:
    explicit Tokenizer(MemBuf *mb) : mb_(mb) {}

    bool start(size_t text_length) {
        mb_->element_size = 1;
        mb_->count = 0;
        if (membuf_reserve(mb_, int64_t(text_length) + kTableChunk) != 0) return false;
        memset(mb_->data, 0, kTableChunk);
        mb_->count = kTableChunk;
        return true;
    }

    // A new entry whose text (if any) starts at the current end.
    bool add_entry(uint8_t kind) {
        if ((entries_ + 1) * kEntry > room_) {
            if (!membuf_insert(mb_, nullptr, room_, kTableChunk)) return false;
            for (int32_t i = 0; i < entries_; i++) {
                MembufToken *t = entry(i);
                if (has_text(t->kind)) t->offset += kTableChunk;
            }
            room_ += kTableChunk;
        }
        MembufToken *t = entry(entries_++);
        memset(t, 0, sizeof *t);
        t->kind = kind;
        t->offset = has_text(kind) ? uint64_t(mb_->count) : 0;
        return true;
    }

    bool put(char c) { return membuf_append(mb_, &c, 1) != nullptr; }

    int32_t entries() const { return entries_; }

  private:
    MembufToken *entry(int32_t i) { return reinterpret_cast<MembufToken *>(mb_->data) + i; }

    MemBuf *mb_;
    int32_t room_ = kTableChunk;
    int32_t entries_ = 0;
};

}  // namespace

int32_t membuf_tokenize(MemBuf *mb, const char *text, const char *singles, const char *separators,
                        const char *line_comment, const char *block_start, const char *block_end,
                        int flags) {
    const char *s = text ? text : "";
    const size_t line_len = line_comment ? strlen(line_comment) : 0;
    const size_t block_start_len = block_start ? strlen(block_start) : 0;
    const size_t block_end_len = block_end ? strlen(block_end) : 0;
    const bool keep_escapes = flags & MEMBUF_TOKENIZE_KEEP_ESCAPES;

    Tokenizer tk(mb);
    auto fail = [mb]() {
        mb->count = 0;
        mb->element_size = 16;
        return -10;
    };
    if (!tk.start(strlen(s))) return fail();

    enum { kNone, kWord, kQuoted } open = kNone;
    enum { kText, kLineComment, kBlockComment } mode = kText;
    char quote = 0;
    bool escape = false;
    bool ok = true;
    auto end_open = [&]() {
        if (open != kNone) ok = ok && tk.put(0);
        open = kNone;
    };
    auto word_char = [&](char c) {
        if (open == kNone) {
            ok = ok && tk.add_entry(0);
            open = kWord;
        }
        ok = ok && tk.put(c);
    };

    for (size_t i = 0; s[i] && ok;) {
        const char c = s[i];
        if (mode == kLineComment) {
            if (c == '\n') mode = kText;
            i++;
            continue;
        }
        if (mode == kBlockComment) {
            if (starts_with(s + i, block_end, block_end_len)) {
                i += block_end_len;
                mode = kText;
            } else {
                i++;
            }
            continue;
        }
        if (escape) {
            // A backslash at the end of a line continues the line.
            escape = false;
            if (c != '\n') {
                if (open == kNone) {
                    ok = tk.add_entry(0);
                    open = kWord;
                }
                if (keep_escapes) ok = ok && tk.put('\\');
                ok = ok && tk.put(c);
            }
            i++;
            continue;
        }
        if (open != kQuoted) {
            // A comment also ends the word before it.
            if (starts_with(s + i, line_comment, line_len)) {
                end_open();
                mode = kLineComment;
                i += line_len;
                continue;
            }
            if (starts_with(s + i, block_start, block_start_len)) {
                end_open();
                mode = kBlockComment;
                i += block_start_len;
                continue;
            }
        }
        if (c == '"' || c == '\'') {
            if (open == kQuoted) {
                if (c == quote)
                    end_open();
                else
                    ok = tk.put(c);
            } else {
                end_open();
                ok = ok && tk.add_entry(uint8_t(c));
                open = kQuoted;
                quote = c;
            }
        } else if (c == '\\') {
            escape = true;
        } else if (open == kQuoted) {
            ok = tk.put(c);
        } else if (in_set(singles, c)) {
            end_open();
            ok = ok && tk.add_entry(uint8_t(c));
        } else if (in_set(separators, c)) {
            end_open();
        } else {
            word_char(c);
        }
        i++;
    }
    if (ok && escape && keep_escapes) word_char('\\');
    end_open();
    if (!ok) return fail();
    mb->count = tk.entries();
    mb->element_size = kEntry;
    if (!(flags & MEMBUF_TOKENIZE_OFFSETS)) membuf_tokens_to_ptrs(mb);
    return mb->count;
}

int membuf_tokens_to_ptrs(MemBuf *mb) {
    MembufToken *t = reinterpret_cast<MembufToken *>(mb->data);
    for (int32_t i = 0; i < mb->count; i++)
        if (has_text(t[i].kind)) t[i].text = mb->data + t[i].offset;
    return 0;
}

int membuf_tokens_to_offsets(MemBuf *mb) {
    MembufToken *t = reinterpret_cast<MembufToken *>(mb->data);
    for (int32_t i = 0; i < mb->count; i++)
        if (has_text(t[i].kind)) t[i].offset = uint64_t(t[i].text - mb->data);
    return 0;
}

MemBuf *membuf_new_tokenize(const char *text, const char *singles, const char *separators,
                            const char *line_comment, const char *block_start,
                            const char *block_end, int flags) {
    MemBuf *mb = membuf_new();
    membuf_tokenize(mb, text, singles, separators, line_comment, block_start, block_end, flags);
    return mb;
}
