// The line syntax of definition files: tokens, keywords, patterns and the
// checks that accept a finished definition.
#include "engine/filemodules/gfm/gfm_defs.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/sizes.h"
#include "engine/foundation/misc/strutil.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void set_error(char *error, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void set_error(char *error, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(error, kGfmErrorSize, fmt, ap);
    va_end(ap);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 1 to max_digits hexadecimal digits and nothing else: the value, else -1.
int64_t parse_hex(const char *text, int max_digits) {
    int64_t v = 0;
    int n = 0;
    for (; text[n]; ++n) {
        int d = hex_digit(text[n]);
        if (d < 0 || n >= max_digits) return -1;
        v = v << 4 | d;
    }
    return n ? v : -1;
}

bool is_keyword(const GfmToken &t, const char *longform, const char *shortform) {
    return std::strcmp(t.text, longform) == 0 || (shortform && std::strcmp(t.text, shortform) == 0);
}

// A one-value text field, translated in place; '/' refused where asked.
int set_text(char *error, char *field, size_t size, const GfmToken *t, int count, bool slash_check,
             bool translate) {
    if (count != 2) {
        set_error(error, "Syntax error on %s line", t[0].text);
        return -1;
    }
    if (slash_check && std::strchr(t[1].text, '/')) {
        set_error(error, "Illegal '/' character in %s field", t[0].text);
        return -1;
    }
    str_ncopy(field, t[1].text, int(size));
    if (translate) loc_translate_in_place(field, int32_t(size));
    if (slash_check && std::strchr(field, '/')) {
        set_error(error, "Illegal '/' character in %s field", t[0].text);
        field[0] = 0;
        return -1;
    }
    return 0;
}

int parse_size_line(GfmModule *m, const GfmToken *t, int count, int64_t *out) {
    const bool eoz = std::strcmp(t[0].text, "EndOnZeros:") == 0;
    if (count < 2) {
        set_error(m->error, eoz ? "No numerical argument on %s line" : "No size on %s line",
                  t[0].text);
        return -1;
    }
    int64_t v = t[1].quoted ? -1 : size_parse(t[1].text);
    if (v < 0) {
        set_error(m->error, "Missing or bad first argument to %s", t[0].text);
        return -1;
    }
    if (count > 2 && t[2].quoted) {
        set_error(m->error, "Quoted string not allowed on %s line", t[0].text);
        return -1;
    }
    *out = v;
    return 0;
}

// A creator or type code: a quoted 4-character text (big-endian) or hex.
int parse_code(char *error, const GfmToken &t, const char *what, uint32_t *out) {
    if (t.quoted) {
        if (std::strlen(t.text) != 4) {
            set_error(error, "Bad %s code length", what);
            return -1;
        }
        const uint8_t *p = reinterpret_cast<const uint8_t *>(t.text);
        *out = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        return 0;
    }
    int64_t v = parse_hex(t.text, 8);
    if (v < 0) {
        set_error(error, "Bad %s code %s", what, t.text);
        return -1;
    }
    *out = uint32_t(v);
    return 0;
}

GfmToken *copy_tokens(const GfmToken *values, int count, GfmToken *into) {
    if (!into) into = static_cast<GfmToken *>(std::calloc(kGfmMaxTokens, sizeof(GfmToken)));
    if (!into) return nullptr;
    for (int i = 0; i < count && i < kGfmMaxTokens; ++i) {
        std::free(into[i].text);
        into[i].text = strdup(values[i].text);
        into[i].quoted = values[i].quoted;
    }
    return into;
}

void free_tokens(GfmToken *&tokens, int32_t &n) {
    if (tokens)
        for (int i = 0; i < kGfmMaxTokens; ++i) std::free(tokens[i].text);
    std::free(tokens);
    tokens = nullptr;
    n = 0;
}

int parse_ignore(GfmModule *m, GfmDefinition *d, const GfmToken *t, int count) {
    if (count < 2) {
        set_error(m->error, "No FM types on ignore line");
        return -1;
    }
    if (count - 1 > kGfmMaxIgnore) {
        set_error(m->error, "Too many FM types on ignore line (max = %d)", int(kGfmMaxIgnore));
        return -1;
    }
    for (int i = 1; i < count; ++i)
        if (!t[i].quoted) {
            set_error(m->error, "Bad Ignore: field, must be a quoted FM path");
            return -1;
        }
    for (int i = 1; i < count; ++i) {
        char path[1024];
        loc_path_into(t[i].text, path, sizeof path);
        FmTypeEntry *e = fm_add_type_path(path, 0, 0);
        if (!e) {
            set_error(m->error, "Bad FM type path %s", t[i].text);
            return -1;
        }
        if (!d->ignore_types) {
            d->ignore_types = membuf_alloc(0, 0);
            if (!d->ignore_types) return -1;
            d->ignore_types->element_size = sizeof(FmTypeEntry *);
        }
        membuf_push(d->ignore_types, &e);
    }
    return 0;
}

// A refused or moved definition leaves its slot: the last slot goes back to
// the free end, any other stays as a hole for the next Title: line.
void empty_slot(GfmModule *m, int32_t slot) {
    GfmDefinition *d = &m->table[slot];
    gfm_definition_clear(d);
    d->source_index = -1;
    if (slot == m->count - 1) {
        --m->count;
        m->reuse_slot = -1;
    } else {
        m->reuse_slot = slot;
    }
}

// "#N": the repeat count for the next value.
int parse_repeat(const char *s, int64_t *repeat, char *error) {
    const int64_t r = parse_hex(s + 1, 8);
    if (r < 0) {
        set_error(error, "Missing or non-numerical argument to #");
        return -1;
    }
    *repeat = r;
    return 0;
}

void update_max_offset(GfmDefinition *d) {
    uint16_t mx = 0;
    for (int i = 0; i < d->n_start; ++i)
        if (d->start_offsets[i] > mx) mx = d->start_offsets[i];
    d->max_start_offset = mx;
}

}  // namespace

int gfm_tokenize(const char *line, size_t length, char *storage, GfmToken *tokens) {
    int count = 0;
    char *out = storage;
    size_t i = 0;
    while (i < length) {
        char c = line[i];
        if (c == ';') break;
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        char *start = out;
        bool quoted = false;
        if (c == '"') {
            quoted = true;
            ++i;
            while (i < length && !(line[i] == '"' && line[i - 1] != '\\')) *out++ = line[i++];
            if (i < length) ++i;  // the closing quote
        } else {
            while (i < length && line[i] != ' ' && line[i] != '\t' && line[i] != ';' &&
                   !(line[i] == '"' && (i == 0 || line[i - 1] != '\\')))
                *out++ = line[i++];
        }
        *out++ = 0;
        if (count < kGfmMaxTokens) tokens[count++] = GfmToken{start, quoted ? 1 : 0};
    }
    return count;
}

int gfm_parse_start_pattern(const GfmToken *values, int count, uint8_t *bytes, uint16_t *offsets,
                            int32_t *n_out, char *error) {
    int64_t offset = 0, repeat = 1;
    int32_t n = 0;
    for (int v = 0; v < count; ++v) {
        const GfmToken &t = values[v];
        const char *s = t.text;
        bool set_repeat = false;
        if (t.quoted) {
            const char *text = str_unescape(s);
            const size_t len = std::strlen(text);
            // An empty text adds nothing however often it is repeated.
            for (int64_t r = 0; len > 0 && r < repeat; ++r) {
                if (int64_t(n) + int64_t(len) > kGfmMaxStart - 1) {
                    set_error(error, "Too many start pattern bytes");
                    return -1;
                }
                if (offset + int64_t(len) > 0x10000) {
                    set_error(error, "Start pattern offset beyond %d", 0xFFFF);
                    return -1;
                }
                for (size_t k = 0; k < len; ++k) {
                    bytes[n] = uint8_t(text[k]);
                    offsets[n++] = uint16_t(offset++);
                }
            }
        } else if (s[0] == '#') {
            if (parse_repeat(s, &repeat, error) != 0) return -1;
            set_repeat = true;
        } else if (s[0] == '@') {
            int64_t o = parse_hex(s + 1, 8);
            if (o < 0) {
                set_error(error, "Missing or non-numerical argument to @");
                return -1;
            }
            if (o > 0xFFFF) {
                set_error(error, "Start pattern offset beyond %d", 0xFFFF);
                return -1;
            }
            offset = o;
        } else if ((s[0] == 'x' || s[0] == 'X') && !s[1]) {
            offset += repeat;
        } else {
            int64_t b = parse_hex(s, 2);
            if (b < 0) {
                set_error(error, "Bad hexadecimal byte %s", s);
                return -1;
            }
            for (int64_t r = 0; r < repeat; ++r) {
                if (n >= kGfmMaxStart) {
                    set_error(error, "Too many start pattern bytes");
                    return -1;
                }
                if (offset > 0xFFFF) {
                    set_error(error, "Start pattern offset beyond %d", 0xFFFF);
                    return -1;
                }
                bytes[n] = uint8_t(b);
                offsets[n++] = uint16_t(offset++);
            }
        }
        if (!set_repeat) repeat = 1;
    }
    *n_out = n;
    return 0;
}

int gfm_parse_end_pattern(const GfmToken *values, int count, uint8_t *bytes, uint8_t *mask,
                          int32_t *n_out, const char *keyword, char *error) {
    *n_out = 0;
    for (int v = 0; v < count; ++v) {
        const GfmToken &t = values[v];
        if (t.quoted) continue;
        const char *s = t.text;
        if (s[0] != '#' && s[0] != 'x' && parse_hex(s, 2) < 0) {
            set_error(error, "Bad token on %s line", keyword);
            return -1;
        }
    }
    int64_t repeat = 1;
    int32_t n = 0;
    auto add = [&](uint8_t b, uint8_t m) {
        if (n >= kGfmMaxEnd) return false;
        bytes[n] = b;
        mask[n++] = m;
        return true;
    };
    for (int v = 0; v < count; ++v) {
        const GfmToken &t = values[v];
        const char *s = t.text;
        bool set_repeat = false, ok = true;
        if (t.quoted) {
            const char *text = str_unescape(s);
            const size_t len = std::strlen(text);
            for (int64_t r = 0; len > 0 && r < repeat && ok; ++r)
                for (size_t k = 0; k < len && ok; ++k) ok = add(uint8_t(text[k]), 0xFF);
        } else if (s[0] == '#') {
            if (parse_repeat(s, &repeat, error) != 0) return -1;
            set_repeat = true;
        } else if ((s[0] == 'x' || s[0] == 'X') && !s[1]) {
            for (int64_t r = 0; r < repeat && ok; ++r) ok = add(0, 0);
        } else {
            int64_t b = parse_hex(s, 2);
            if (b < 0) {
                set_error(error, "Bad hexadecimal byte %s", s);
                return -1;
            }
            for (int64_t r = 0; r < repeat && ok; ++r) ok = add(uint8_t(b), 0xFF);
        }
        if (!ok) {
            set_error(error, "Too many end pattern bytes");
            return -1;
        }
        if (!set_repeat) repeat = 1;
    }
    if (n == 0) {
        set_error(error, "No bytes on %s line", keyword);
        return -1;
    }
    *n_out = n;
    return 0;
}

int gfm_parse_line(GfmModule *m, const GfmToken *t, int count) {
    m->error[0] = 0;
    if (count < 1) return 0;
    const size_t klen = std::strlen(t[0].text);
    if (t[0].quoted || klen < 2 || t[0].text[klen - 1] != ':') {
        set_error(m->error, "Syntax error");
        return -1;
    }
    if (is_keyword(t[0], "Title:", "T:")) {
        int v = gfm_validate_definition(m);
        if (v < 0) fe_error("%s", m->error);
        m->error[0] = 0;
        GfmDefinition *d;
        if (m->edit_mode) {
            if (m->edit_def)
                gfm_definition_clear(m->edit_def);
            else
                m->edit_def = static_cast<GfmDefinition *>(std::calloc(1, sizeof(GfmDefinition)));
            d = m->edit_def;
            if (!d) return -1;
        } else if (m->reuse_slot >= 0) {
            d = &m->table[m->reuse_slot];
            gfm_definition_clear(d);
        } else if (m->count >= kGfmMaxDefinitions) {
            log_printf("Too many GFM definitions (max = %d)", int(kGfmMaxDefinitions));
            m->cur = nullptr;
            m->table_full = 1;
            return 0;
        } else {
            d = &m->table[m->count++];
            gfm_definition_clear(d);
        }
        m->reuse_slot = -1;
        m->table_full = 0;
        d->installed = 1;
        d->source_index = m->cur_source_index;
        d->found_var = -1;
        m->cur = d;
        m->cur_touched = 1;
        int rc = set_text(m->error, d->title, sizeof d->title, t, count, false, true);
        return rc;
    }
    GfmDefinition *d = m->cur;
    if (!d || m->table_full) return 0;  // before the first Title:, or the table is full
    m->cur_touched = 1;

    if (is_keyword(t[0], "Folder:", "D:") || is_keyword(t[0], "ParentFolder:", "P:")) {
        const bool parent = t[0].text[0] == 'P';
        char *field = parent ? d->parent_folder : d->folder;
        if (parent && count != 2) {
            set_error(m->error, "Syntax error");
            return -1;
        }
        if (field[0]) {
            set_error(m->error, "Duplicate %s line code", t[0].text);
            return -1;
        }
        return set_text(m->error, field, 256, t, count, true, true);
    }
    if (is_keyword(t[0], "NameTemplate:", "N:")) {
        if (count != 2) {
            set_error(m->error, "Syntax error on %s line", t[0].text);
            return -1;
        }
        if (std::strchr(t[1].text, '/')) {
            set_error(m->error, "Illegal '/' character in %s field", t[0].text);
            return -1;
        }
        char base[256];
        str_ncopy(base, t[1].text, sizeof base);
        d->extension[0] = 0;
        if (char *dot = std::strrchr(base, '.')) {
            str_ncopy(d->extension, dot + 1, sizeof d->extension);
            *dot = 0;
        }
        loc_translate_in_place(base, sizeof base);
        if (std::strchr(base, '/')) {
            set_error(m->error, "Illegal '/' character in %s field", t[0].text);
            return -1;
        }
        std::memcpy(d->name_base, base, sizeof base);
        return 0;
    }
    if (is_keyword(t[0], "StartPattern:", "S:")) {
        int32_t n = 0;
        d->n_start = 0;
        int rc = gfm_parse_start_pattern(t + 1, count - 1, d->start_bytes, d->start_offsets, &n,
                                         m->error);
        if (rc == 0) d->n_start = n;
        update_max_offset(d);
        return rc;
    }
    if (is_keyword(t[0], "EndPattern:", "E:")) {
        if (d->ltokens) {
            set_error(m->error, "Can't have both %s and L: line codes", t[0].text);
            return -1;
        }
        if (d->etokens) {
            set_error(m->error, "Duplicate %s line code", t[0].text);
            return -1;
        }
        if (count < 2) {
            set_error(m->error, "Syntax error on %s line", t[0].text);
            return -1;
        }
        d->etokens = copy_tokens(t + 1, count - 1, nullptr);
        if (!d->etokens) return -1;
        d->n_etokens = count - 1;
        d->end_count = 0;
        int32_t n = 0;
        int rc = gfm_parse_end_pattern(t + 1, count - 1, d->end_bytes, d->end_mask, &n, t[0].text,
                                       m->error);
        if (rc == 0) d->end_count = n;
        return rc;
    }
    if (std::strcmp(t[0].text, "L:") == 0) {
        if (d->etokens) {
            set_error(m->error, "Can't have both E: and %s line codes", t[0].text);
            return -1;
        }
        if (d->ltokens) {
            set_error(m->error, "Duplicate %s line code", t[0].text);
            return -1;
        }
        for (int i = 1; i < count; ++i)
            if (t[i].quoted || !std::strchr("@nN+-*/", t[i].text[0]) || !t[i].text[0]) {
                set_error(m->error, "Bad token on %s line", t[0].text);
                return -1;
            }
        d->ltokens = copy_tokens(t + 1, count - 1, nullptr);
        if (!d->ltokens) return -1;
        d->n_ltokens = count - 1;
        return 0;
    }
    if (is_keyword(t[0], "Ignore:", "I:")) return parse_ignore(m, d, t, count);
    struct SizeKey {
        const char *name;
        int64_t GfmDefinition::*field;
        int32_t flag;
    };
    static const SizeKey kSizes[] = {
        {"MaxFileSize:", &GfmDefinition::line_max_file_size, GFM_LINE_MAX_SIZE},
        {"MinCaptureSize:", &GfmDefinition::line_min_capture_size, GFM_LINE_MIN_CAPTURE},
        {"MinFileSize:", &GfmDefinition::line_min_file_size, GFM_LINE_MIN_SIZE},
    };
    for (const SizeKey &k : kSizes)
        if (std::strcmp(t[0].text, k.name) == 0) {
            int64_t v;
            if (parse_size_line(m, t, count, &v) != 0) return -1;
            d->*k.field = v;
            d->line_flags |= k.flag;
            return 0;
        }
    if (std::strcmp(t[0].text, "EndOnZeros:") == 0) {
        int64_t v;
        if (parse_size_line(m, t, count, &v) != 0) return -1;
        d->line_end_on_zeros = v > INT32_MAX ? INT32_MAX : int32_t(v);
        d->line_flags |= GFM_LINE_END_ON_ZEROS;
        return 0;
    }
    if (std::strcmp(t[0].text, "StartPatternRepeats:") == 0) {
        d->line_flags |= GFM_LINE_START_REPEATS;
        d->line_start_repeats = 1;
        return 0;
    }
    if (std::strcmp(t[0].text, "Disabled:") == 0) {
        d->line_flags |= GFM_LINE_DISABLED;
        return 0;
    }
    if (is_keyword(t[0], "CreatorType:", "C:")) {
        if (count != 3) {
            set_error(m->error, "Syntax error");
            return -1;
        }
        uint32_t creator, type;
        if (parse_code(m->error, t[1], "creator", &creator) != 0 ||
            parse_code(m->error, t[2], "type", &type) != 0)
            return -1;
        d->line_creator = d->creator = creator;
        d->line_type = d->type = type;
        return 0;
    }
    if (std::strcmp(t[0].text, "SampleFile:") == 0) {
        if (count != 2) {
            set_error(m->error, "Syntax error on %s line", t[0].text);
            return -1;
        }
        if (!m->edit_mode) return 0;
        if (!d->sample_files) {
            d->sample_files = membuf_alloc(0, 0);
            if (!d->sample_files) return -1;
            d->sample_files->element_size = sizeof(char *);
        }
        char *copy = strdup(t[1].text);
        if (copy) membuf_push(d->sample_files, &copy);
        return 0;
    }
    set_error(m->error, "Unknown line code %s", t[0].text);
    return -1;
}

int gfm_validate_definition(GfmModule *m) {
    GfmDefinition *d = m->cur;
    if (!d || !m->cur_touched) return 0;
    m->cur_touched = 0;
    d->priority = m->cur_priority;
    d->source_kind = m->cur_source_kind;
    const int32_t slot = m->edit_mode ? -1 : int32_t(d - m->table);
    auto refuse = [&](const char *text) {
        set_error(m->error, "%s", text);
        m->cur = nullptr;
        if (slot >= 0) empty_slot(m, slot);
        return -1;
    };
    if (!d->title[0]) return refuse("Bad or missing Title: line");
    if (!d->folder[0]) return refuse("Bad or missing Directory: line");
    if (!d->parent_folder[0]) return refuse("Bad or missing ParentDirectory: line");
    if (d->n_start <= 0) return refuse("Bad or missing StartPattern: line");
    if (m->edit_mode) return 0;
    int result = 0;
    int32_t index = slot;
    for (int32_t i = 0; i < m->count; ++i) {
        GfmDefinition *o = &m->table[i];
        if (o == d || !o->title[0]) continue;
        if (std::strcmp(o->parent_folder, d->parent_folder) || std::strcmp(o->folder, d->folder) ||
            std::strcmp(o->name_base, d->name_base) || std::strcmp(o->extension, d->extension))
            continue;
        if (o->installed) return refuse("Duplicate ParentFolder/Folder/NameTemplate fields: line");
        // A reloaded definition keeps the slot, and with it its type index and
        // the ids of archived scans.
        gfm_definition_clear(o);
        std::memcpy(o, d, sizeof *o);
        std::memset(d, 0, sizeof *d);
        empty_slot(m, slot);
        m->cur = o;
        index = i;
        result = 1;
        break;
    }
    GfmDefinition *kept = &m->table[index];
    if (!fm_module_type_path(&m->head, gfm_fm_path(kept, 1), uint16_t(index))) {
        char text[kGfmErrorSize];
        std::snprintf(text, sizeof text, "Error adding File Module definition %s",
                      gfm_fm_path(kept, 1));
        set_error(m->error, "%s", text);
        m->cur = nullptr;
        empty_slot(m, index);
        return -1;
    }
    ++m->good_defs;
    return result;
}

void gfm_definition_clear(GfmDefinition *d) {
    if (!d) return;
    free_tokens(d->ltokens, d->n_ltokens);
    free_tokens(d->etokens, d->n_etokens);
    membuf_free(d->ignore_types);
    if (d->sample_files) {
        char **p = reinterpret_cast<char **>(d->sample_files->data);
        for (int32_t i = 0; i < d->sample_files->count; ++i) std::free(p[i]);
        membuf_free(d->sample_files);
    }
    std::memset(d, 0, sizeof *d);
}
