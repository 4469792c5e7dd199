// Loading definition files into the table, the fm path of a definition, the
// canonical pattern text and the info records of one definition.
#include "engine/filemodules/gfm/gfm_cipher.h"
#include "engine/filemodules/gfm/gfm_defs.h"
#include "engine/filemodules/gfm/gfm_user_files.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/fmsrc/fm_src.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/include/agfm_info.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The text of a MemBuf used as an output string (kept NUL-terminated).
void append_text(MemBuf *out, const char *text, size_t n) {
    out->element_size = 1;
    if (out->count > 0 && out->data[out->count - 1] == 0) --out->count;
    if (n) membuf_append(out, text, int32_t(n));
    membuf_append(out, "", 1);
}

void append_word(MemBuf *out, const char *word) {
    const bool empty = out->count == 0 || (out->count == 1 && out->data[0] == 0);
    if (!empty) {
        char last = out->data[out->count - 1] == 0 && out->count > 1 ? out->data[out->count - 2]
                                                                     : out->data[out->count - 1];
        if (last != ' ' && last != '\t' && last != '\n') append_text(out, " ", 1);
    }
    append_text(out, word, std::strlen(word));
}

bool printable(uint8_t c) {
    return c == ' ' || c == '!' || (c >= '#' && c <= '~' && c != '\\');
}

bool alnum(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The name of a source: the file's last component without its extension.
std::string source_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    std::string base = slash ? slash + 1 : path;
    size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.resize(dot);
    return base;
}

void free_ignore(GfmDefinition *d) {
    membuf_free(d->ignore_types);
    d->ignore_types = nullptr;
}

void line_error(int line, const char *path, const char *error) {
    fe_error("Error on line %d of %s: %s\n%s\n\n", line, path, error, "");
}

}  // namespace

void gfm_render_pattern(MemBuf *out, const uint8_t *bytes, const uint8_t *mask, int32_t n,
                        int flags) {
    if (!out || !bytes || n <= 0) return;
    char word[64];
    int32_t i = 0;
    while (i < n) {
        int32_t d = 0;
        while (i + d < n && mask && mask[i + d] == 0) ++d;
        if (d > 0) {
            if (d < 5 || (flags & 3) == 3) {
                for (int32_t k = 0; k < d; ++k) append_word(out, "x");
            } else if (flags & 2) {
                std::snprintf(word, sizeof word, "#%X x", unsigned(d));
                append_word(out, word);
            } else {
                std::snprintf(word, sizeof word, "@%X", unsigned(i + d));
                append_word(out, word);
            }
            i += d;
        }
        int32_t c = 0;
        while (i + c < n && (!mask || mask[i + c] != 0)) ++c;
        if (c == 0) continue;
        if (!(flags & 4) && c > 2) {
            int32_t p = 0, good = 0;
            while (p < c && printable(bytes[i + p])) {
                if (alnum(bytes[i + p])) ++good;
                ++p;
            }
            if (p > 2 && good >= p - good) {
                std::string q = "\"";
                q.append(reinterpret_cast<const char *>(bytes + i), size_t(p));
                q += '"';
                append_word(out, q.c_str());
                i += p;
                c -= p;
            }
        }
        int32_t k = 0;
        while (k < c && bytes[i + k] == bytes[i]) ++k;
        if (k == 0) continue;
        if (flags == 0 && k > 1) {
            std::snprintf(word, sizeof word, "#%X %02X", unsigned(k), bytes[i]);
            append_word(out, word);
        } else {
            for (int32_t j = 0; j < k; ++j) {
                std::snprintf(word, sizeof word, "%02X", bytes[i + j]);
                append_word(out, word);
            }
        }
        i += k;
    }
}

int32_t gfm_start_image(const GfmDefinition *d, uint8_t *bytes, uint8_t *mask) {
    std::memset(bytes, 0, kGfmIndexSpan);
    std::memset(mask, 0, kGfmIndexSpan);
    int32_t len = 0;
    for (int32_t i = 0; i < d->n_start; ++i) {
        const uint16_t o = d->start_offsets[i];
        if (o >= kGfmIndexSpan) continue;
        bytes[o] = d->start_bytes[i];
        mask[o] = 0xFF;
        if (o + 1 > len) len = o + 1;
    }
    return len;
}

const char *gfm_fm_path(const GfmDefinition *d, int flags) {
    thread_local char path[256];
    // The name is cut to 31 characters.
    char name[32];
    std::string full = d->name_base;
    if (d->extension[0]) full += std::string(".") + d->extension;
    str_ncopy(name, full.c_str(), sizeof name);
    const char *parts[4];
    int n = 0;
    if (!(flags & 1)) parts[n++] = loc_str("File Modules");
    parts[n++] = d->parent_folder;
    parts[n++] = d->folder;
    if (!(flags & 2)) parts[n++] = name;
    path[0] = 0;
    size_t used = 0;
    for (int i = 0; i < n; ++i) {
        int w = std::snprintf(path + used, sizeof path - used, i ? "/%s" : "%s", parts[i]);
        if (w < 0 || size_t(w) >= sizeof path - used) break;
        used += size_t(w);
    }
    return path;
}

void gfm_fill_info(const GfmDefinition *d, void *info_out, void *tech_out) {
    if (info_out) {
        AutoGfmInfo *info = static_cast<AutoGfmInfo *>(info_out);
        str_ncopy(info->title, d->title, sizeof info->title);
        str_ncopy(info->folder, d->folder, sizeof info->folder);
        str_ncopy(info->name_template, d->name_base, sizeof info->name_template);
        str_ncopy(info->extension, d->extension, sizeof info->extension);
        info->creator = d->line_creator;
        info->type = d->line_type;
        info->use_end_pattern = d->end_count > 0 ? 1 : 0;
        info->end_on_zeros = d->line_end_on_zeros;
        info->max_file_size = d->line_max_file_size;
        info->min_capture_size = d->line_min_capture_size;
        info->min_file_size = d->line_min_file_size;
    }
    if (tech_out) {
        AutoGfmTechInfo *tech = static_cast<AutoGfmTechInfo *>(tech_out);
        MemBuf *text = membuf_alloc(0, 0);
        if (!text) return;
        uint8_t bytes[kGfmIndexSpan], mask[kGfmIndexSpan];
        int32_t len = gfm_start_image(d, bytes, mask);
        gfm_render_pattern(text, bytes, mask, len, 0);
        str_ncopy(tech->start_pattern, text->count ? text->data : "", sizeof tech->start_pattern);
        text->count = 0;
        gfm_render_pattern(text, d->end_bytes, d->end_mask, d->end_count, 0);
        str_ncopy(tech->end_pattern, text->count ? text->data : "", sizeof tech->end_pattern);
        tech->acceptable = 1;
        tech->max_file_size = d->line_max_file_size;
        text->count = 0;
        if (d->ignore_types) {
            FmTypeEntry **e = reinterpret_cast<FmTypeEntry **>(d->ignore_types->data);
            for (int32_t i = 0; i < d->ignore_types->count; ++i) {
                std::string q = "\"" + std::string(e[i]->path) + "\"";
                append_word(text, q.c_str());
            }
        }
        str_ncopy(tech->ignore_string, text->count ? text->data : "", sizeof tech->ignore_string);
        membuf_free(text);
    }
}

void gfm_unload_source_defs(GfmModule *m, int32_t source_index) {
    for (int32_t i = 0; i < m->count; ++i) {
        GfmDefinition *d = &m->table[i];
        if (d->source_index != source_index || !d->title[0]) continue;
        d->installed = 0;
        d->source_index = -1;
        d->node = nullptr;
        d->output_folder = nullptr;
        d->found_counter = nullptr;
        d->found_var = -1;
        free_ignore(d);
    }
}

void gfm_table_clear(GfmModule *m) {
    for (int32_t i = 0; i < kGfmMaxDefinitions; ++i) gfm_definition_clear(&m->table[i]);
    if (m->edit_def) {
        gfm_definition_clear(m->edit_def);
        std::free(m->edit_def);
        m->edit_def = nullptr;
    }
    m->count = 0;
    m->cur = nullptr;
    m->reuse_slot = -1;
    m->table_full = 0;
}

int gfm_parse_body(GfmModule *m, const char *path, const char *text, int64_t n) {
    static thread_local char storage[2 * kGfmMaxLine + 2];
    static thread_local GfmToken tokens[kGfmMaxTokens];
    int line_no = 0, failures = 0;
    int64_t at = 0;
    while (at < n && failures < kGfmMaxFailingLines) {
        int64_t end = at;
        while (end < n && text[end] != '\n') ++end;
        ++line_no;
        int64_t len = end - at;
        if (len > 0 && text[at + len - 1] == '\r') --len;
        if (len > kGfmMaxLine) {
            line_error(line_no, path, "Line too long");
            ++failures;
        } else if (len > 0) {
            int count = gfm_tokenize(text + at, size_t(len), storage, tokens);
            if (count > 0 && gfm_parse_line(m, tokens, count) != 0) {
                line_error(line_no, path, m->error);
                ++failures;
            }
        }
        at = end + 1;
    }
    const int v = gfm_validate_definition(m);
    if (v < 0 && !m->edit_mode) line_error(line_no, path, m->error);
    return v;
}

int gfm_load_file_kind(GfmModule *m, const char *path, int kind) {
    if (!m || !path) return -4;
    const bool agfm = str_ends_with_nocase(path, ".agfm");
    const bool edit = m->edit_mode != 0;
    m->cur_source_kind = agfm                    ? GFM_SRC_AGFM
                         : kind == GFM_KIND_USER ? GFM_SRC_USER_GFM
                                                 : GFM_SRC_OTHER;
    m->cur_priority = agfm || kind == GFM_KIND_EDIT ? 2 : kind == GFM_KIND_USER ? 1 : 0;
    m->good_defs = 0;
    m->cur = nullptr;
    m->cur_touched = 0;
    m->table_full = 0;
    if (edit) {
        log_printf("GFM get edit from %s", path);
    } else {
        log_printf("GFM loading definitions from %s", path);
        fe_creport(0, loc_str_format("Loading File Module definitions from %s"), path);
    }
    const std::string name = source_name(path);
    const char *slash = std::strrchr(path, '/');
    const bool has_ext = std::strchr(slash ? slash + 1 : path, '.') != nullptr;
    if (!edit && has_ext) {
        if (FmSrc *old = fm_src_find_or_add(name.c_str(), 0)) {
            if (old->flags & FM_SRC_PERMANENT) {
                log_printf("load_file: permanent source %s already loaded, skipping.",
                           name.c_str());
                return 0;
            }
            log_printf("load_file: replacing %s by %s", old->file, path);
            gfm_unload_source_defs(m, old->index);
            fm_remove_source(old->index);
            fm_src_release(old);
        }
    }
    FmSrc *src = fm_src_find_or_add(name.c_str(), 1);
    if (!src) {
        log_printf("load_file: no source slot for %s", path);
        return -4;
    }
    str_ncopy(src->group, loc_str(agfm ? "Typelore" : "Generic"), sizeof src->group);
    const char *where = kind == GFM_KIND_EDIT     ? "User Defined"
                        : kind == GFM_KIND_USER   ? "Application Support"
                        : kind == GFM_KIND_BUNDLE ? "Bundle"
                                                  : "Built-in";
    str_ncopy(src->location, loc_str(where), sizeof src->location);
    str_ncopy(src->file, path, sizeof src->file);
    if (kind == GFM_KIND_BUNDLE) src->flags |= FM_SRC_PERMANENT;
    if (!edit && !(src->flags & FM_SRC_ENABLED)) {
        log_printf("GFM file %s disabled in user prefs", path);
        fe_creport(0, loc_str_format("File Modules file %s disabled by user preferences"), path);
        return 0;
    }

    MemBuf *stored = membuf_alloc(0, 0);
    MemBuf *body = membuf_alloc(0, 0);
    if (!stored || !body) {
        membuf_free(stored);
        membuf_free(body);
        return -4;
    }
    const bool as_user = kind == GFM_KIND_USER || kind == GFM_KIND_EDIT;
    int rc = as_user ? gfm_user_read_file(path, kGfmMaxFileBytes, stored)
                     : gfm_own_read_file(path, kGfmMaxFileBytes, stored);
    if (rc != 0) {
        log_printf("Can't load %s", path);
        membuf_free(stored);
        membuf_free(body);
        return -4;
    }
    if (!agfm && (stored->count < 8 || std::memcmp(stored->data, "gfm file", 8) != 0)) {
        log_printf("Unrecognized GFM file %s", path);
        membuf_free(stored);
        membuf_free(body);
        return -12;
    }
    {
        char first[80];
        int32_t k = 0;
        while (k < stored->count && k < 79 && stored->data[k] != '\r' && stored->data[k] != '\n' &&
               stored->data[k] != 0) {
            first[k] = stored->data[k];
            ++k;
        }
        first[k] = 0;
        log_printf("%s", first);
    }
    int mismatch = 0;
    if (gfm_decipher(stored, body, &mismatch) != 0) {
        log_printf("Can't decode %s: bad format", path);
        if (mismatch)
            fe_error("Can't decode %s: bad format\n%s", path,
                     loc_str("The file was enciphered with another key, or it was altered."));
        else
            fe_error("Can't decode %s: bad format", path);
        membuf_free(stored);
        membuf_free(body);
        return -12;
    }
    membuf_free(stored);

    m->cur_source_index = src->index;
    const int v = gfm_parse_body(m, path, body->data, body->count);
    membuf_free(body);
    m->cur = nullptr;
    if (edit) return v;
    if (m->good_defs == 1)
        fe_creport(0, loc_str_format("(%d good definition)"), m->good_defs);
    else
        fe_creport(0, loc_str_format("(%d good definitions)"), m->good_defs);
    return 0;
}

int gfm_load_dir(GfmModule *m, const char *folder, int kind) {
    if (!folder || !*folder) return -1;
    log_printf("GFM loading files from directory \"%s\"", folder);
    const bool as_user = kind == GFM_KIND_USER || kind == GFM_KIND_EDIT;
    DIR *dir = nullptr;
    if (as_user) {
        int fd = gfm_user_open_dir(folder);
        if (fd >= 0 && !(dir = fdopendir(fd))) close(fd);
    } else {
        dir = opendir(folder);
    }
    if (!dir) {
        const int e = errno;
        if (e == ENOENT) return -1;
        log_printf("opendir(%s): %d", folder, e);
        return -4;
    }
    // Sorted, so that which of two clashing files wins does not depend on
    // the file system's order.
    std::vector<std::string> names;
    while (dirent *de = readdir(dir)) {
        const char *nm = de->d_name;
        if (std::strlen(nm) > 3 &&
            (str_ends_with_nocase(nm, ".gfm") || str_ends_with_nocase(nm, ".agfm")))
            names.emplace_back(nm);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    int result = 0;
    for (const std::string &nm : names) {
        std::string path = std::string(folder) + "/" + nm;
        int rc = gfm_load_file_kind(m, path.c_str(), kind);
        if (rc != 0 && result == 0) result = rc;
    }
    return result;
}

MemBuf *gfm_load_for_edit(GfmModule *m, const char *path) {
    if (!m || !path) return nullptr;
    m->edit_mode = 1;
    int rc = gfm_load_file_kind(m, path, GFM_KIND_EDIT);
    m->edit_mode = 0;
    GfmDefinition *d = m->edit_def;
    MemBuf *out = nullptr;
    if (rc == 0 && d) {
        out = membuf_alloc(int32_t(sizeof(AutoGfmInfo) + sizeof(AutoGfmTechInfo)), 0);
        if (out) {
            out->element_size = 1;
            void *p =
                membuf_append(out, nullptr, int32_t(sizeof(AutoGfmInfo) + sizeof(AutoGfmTechInfo)));
            if (p) {
                std::memset(p, 0, sizeof(AutoGfmInfo) + sizeof(AutoGfmTechInfo));
                gfm_fill_info(d, p, static_cast<char *>(p) + sizeof(AutoGfmInfo));
            } else {
                membuf_free(out);
                out = nullptr;
            }
        }
    }
    if (d) {
        gfm_definition_clear(d);
        std::free(d);
        m->edit_def = nullptr;
    }
    m->cur = nullptr;
    return out;
}
