#include "engine/media/ablcal/ttab.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/paths.h"
#include "engine/foundation/recstream/recstream.h"

#include <sys/stat.h>

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

const TtabType ttab_types[kTtabTypes] = {
    {"i8", 1, 0, "%hhd"},  {"i16", 2, 0, "%hd"}, {"i32", 4, 0, "%d"},  {"i64", 8, 0, "%lld"},
    {"u8", 1, 0, "%hhu"},  {"u16", 2, 0, "%hu"}, {"u32", 4, 0, "%u"},  {"u64", 8, 0, "%llu"},
    {"f32", 4, 0, "%f"},   {"f64", 8, 0, "%lf"}, {"I8", 1, 1, "%hhd"}, {"I16", 2, 1, "%hd"},
    {"I32", 4, 1, "%d"},   {"I64", 8, 1, "%lld"}, {"U8", 1, 1, "%hhu"}, {"U16", 2, 1, "%hu"},
    {"U32", 4, 1, "%u"},   {"U64", 8, 1, "%llu"}, {"F32", 4, 1, "%f"}, {"F64", 8, 1, "%lf"},
};

namespace {

enum {
    TTAB_BAD_ITEM = 404,
    TTAB_UNKNOWN_WORD = 405,
    TTAB_BAD_COLUMN = 406,
    TTAB_TOO_MANY_COLUMNS = 407,
    TTAB_EMPTY_ITEM = 408,
};

constexpr const char *kBlanks = " \t";

int type_index(const std::string &name) {
    const TtabType *t = ttab_type(name.c_str());
    return t ? int(t - ttab_types) : -1;
}

std::string trimmed(const std::string &s) {
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

bool has_blank(const std::string &s) { return s.find_first_of(kBlanks) != std::string::npos; }

// One item of the column layout; offset is the record offset so far.
void parse_item(TypedTable *t, const std::string &raw, int32_t *offset) {
    const std::string item = trimmed(raw);
    if (item.empty()) {
        add_error(TTAB_EMPTY_ITEM);
        return;
    }
    const size_t eq = item.find('=');
    if (eq == std::string::npos) {
        if (has_blank(item)) {
            add_error(TTAB_BAD_ITEM);
        } else if (item == "TEXT") {
            t->text = 1;
        } else if (const int ti = type_index(item); ti >= 0) {
            *offset += ttab_types[ti].size;
        } else {
            add_error(TTAB_UNKNOWN_WORD);
        }
        return;
    }
    if (item.find('=', eq + 1) != std::string::npos) {
        add_error(TTAB_BAD_ITEM);
        return;
    }
    const std::string name = trimmed(item.substr(0, eq));
    const std::string type = trimmed(item.substr(eq + 1));
    if (has_blank(name) || has_blank(type)) {
        add_error(TTAB_BAD_ITEM);
        return;
    }
    const int ti = type_index(type);
    // A column's name becomes a file name in the table's folder.
    if (name.empty() || ti < 0 || name.find('/') != std::string::npos || name == "." ||
        name == "..") {
        add_error(TTAB_BAD_COLUMN);
        return;
    }
    if (t->n_columns >= kTtabColumns) {
        add_error(TTAB_TOO_MANY_COLUMNS);
        return;
    }
    TtabColumn &c = t->columns[t->n_columns++];
    c.offset = *offset;
    c.type = ti;
    snprintf(c.name, sizeof c.name, "%s", name.c_str());
    *offset += ttab_types[ti].size;
}

int find_column(const TypedTable *t, const char *name) {
    if (!name) return -1;
    char cut[kTtabNameSize];
    snprintf(cut, sizeof cut, "%s", name);
    for (int i = 0; i < t->n_columns; i++)
        if (strcmp(t->columns[i].name, cut) == 0) return i;
    return -1;
}

// The next refill or line read starts at the beginning of the file.
void restart(RecordStream *s) {
    s->position = 0;
    s->line_position = 0;
    s->count = 0;
    s->index = 0;
}

void free_outputs(TypedTable *t) {
    for (int i = 0; i < t->n_outputs; i++) {
        rstream_flush(t->outputs[i]);
        rstream_free(&t->outputs[i]);
    }
    t->n_outputs = 0;
}

int split_text(TypedTable *t) {
    for (int k = 0;; k++) {
        char *token = rstream_next_token(t->input, " \t\n");
        if (!token) return 0;
        if (!*token) {
            k--;
            continue;
        }
        const int which = k % t->n_selected;
        const TtabType &type = ttab_types[t->columns[t->selected[which]].type];
        alignas(8) unsigned char value[8] = {};
        if (sscanf(token, type.format, value) != 1) {
            log_printf("ttab_split: \"%s\" is not a value of type %s", token, type.name);
            return -1;
        }
        if (!rstream_write(t->outputs[which], value, 1)) return -1;
    }
}

int split_binary(TypedTable *t) {
    const int32_t record_size = t->input->buffer->element_size;
    for (;;) {
        int32_t got = 0;
        const char *records =
            static_cast<const char *>(rstream_next(t->input, t->input->capacity, &got));
        if (!records) return 0;
        for (int32_t r = 0; r < got; r++) {
            const char *rec = records + int64_t(r) * record_size;
            for (int i = 0; i < t->n_selected; i++) {
                const TtabColumn &c = t->columns[t->selected[i]];
                if (!rstream_write(t->outputs[i], rec + c.offset, 1)) return -1;
            }
        }
    }
}

// Only the upper-case signed and real types are plotted; others count as 0.
double plot_value(const void *p, int type) {
    switch (type) {
    case 10: return double(*static_cast<const int8_t *>(p));
    case 11: { int16_t v; memcpy(&v, p, 2); return double(v); }
    case 12: { int32_t v; memcpy(&v, p, 4); return double(v); }
    case 13: { int64_t v; memcpy(&v, p, 8); return double(v); }
    case 18: { float v; memcpy(&v, p, 4); return double(v); }
    case 19: { double v; memcpy(&v, p, 8); return v; }
    default: return 0;
    }
}

int output_of(const TypedTable *t, const char *name) {
    const int col = find_column(t, name);
    for (int i = 0; col >= 0 && i < t->n_outputs; i++)
        if (t->selected[i] == col) return i;
    return -1;
}

}  // namespace

const TtabType *ttab_type(const char *name) {
    if (!name) return nullptr;
    for (const TtabType &t : ttab_types)
        if (strcmp(t.name, name) == 0) return &t;
    return nullptr;
}

TypedTable *ttab_open(const char *path, const char *layout, int32_t buffer_records) {
    if (!path || !layout) return nullptr;
    auto *t = static_cast<TypedTable *>(calloc(1, sizeof(TypedTable)));
    if (!t) return nullptr;
    t->magic = kTypedTableMagic;
    char folder[1024];
    if (path_dirname(path, folder, sizeof folder) != 0) snprintf(folder, sizeof folder, ".");
    t->folder = strdup(folder);

    int32_t offset = 0;
    const std::string text(layout);
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        parse_item(t, text.substr(start, comma == std::string::npos ? comma : comma - start),
                   &offset);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    const int32_t record_size = t->text ? 1 : offset;
    if (record_size > 0) t->input = rstream_open(path, record_size, buffer_records, "r");
    if (!t->input) ttab_free(&t);
    return t;
}

void ttab_free(TypedTable **table) {
    if (!table || !*table) return;
    TypedTable *t = *table;
    rstream_free(&t->input);
    free_outputs(t);
    free(t->folder);
    t->magic = 0;
    free(t);
    *table = nullptr;
}

void ttab_set_folder(TypedTable *table, const char *text) {
    if (!table) return;
    free(table->folder);
    table->folder = text ? strdup(text) : nullptr;
}

void ttab_rewind(TypedTable *table) {
    if (!table || !table->input) return;
    rstream_set_mode(table->input, 'r');
    restart(table->input);
}

int ttab_split_names(TypedTable *table, const char *const *names, int count) {
    if (!table || table->n_columns == 0 || count < 1 || count > kTtabSelected) return -1;
    int selected[kTtabSelected];
    for (int i = 0; i < count; i++) {
        selected[i] = find_column(table, names[i]);
        if (selected[i] < 0) return -1;
    }
    free_outputs(table);
    table->n_selected = count;
    memcpy(table->selected, selected, sizeof(int) * size_t(count));
    ttab_rewind(table);
    for (int i = 0; i < count; i++) {
        const TtabColumn &c = table->columns[selected[i]];
        char path[1024];
        if (snprintf(path, sizeof path, "%s/%s", table->folder ? table->folder : ".", c.name) >=
            int(sizeof path))
            return -1;
        // A column named as the table would remove the table it is read from.
        struct stat in_st, out_st;
        if (stat(table->input->path, &in_st) == 0 && stat(path, &out_st) == 0 &&
            in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino)
            return -1;
        table->outputs[i] =
            rstream_open(path, ttab_types[c.type].size, table->input->capacity, "w");
        if (!table->outputs[i]) return -1;
        table->n_outputs = i + 1;
    }
    int rc = table->text ? split_text(table) : split_binary(table);
    for (int i = 0; i < table->n_outputs; i++) {
        if (rstream_flush(table->outputs[i]) != 0) rc = -1;
        rstream_set_mode(table->outputs[i], 'r');
    }
    return rc;
}

int ttab_split(TypedTable *table, ...) {
    const char *names[kTtabSelected + 1];
    int count = 0;
    va_list ap;
    va_start(ap, table);
    for (const char *name; (name = va_arg(ap, const char *)) != nullptr;) {
        if (count > kTtabSelected) break;
        names[count++] = name;
    }
    va_end(ap);
    return ttab_split_names(table, names, count);
}

Plot *ttab_plot(TypedTable *table, const char *x_column, const char *y_column) {
    if (!table) return nullptr;
    const int xo = output_of(table, x_column), yo = output_of(table, y_column);
    if (xo < 0 || yo < 0) return nullptr;
    RecordStream *xs = table->outputs[xo], *ys = table->outputs[yo];
    const int xt = table->columns[table->selected[xo]].type;
    const int yt = table->columns[table->selected[yo]].type;

    auto *plot = static_cast<Plot *>(calloc(1, sizeof(Plot)));
    if (!plot) return nullptr;
    snprintf(plot->title, sizeof plot->title, "My Plot");
    snprintf(plot->x_name, sizeof plot->x_name, "%s", table->columns[table->selected[xo]].name);
    snprintf(plot->y_name, sizeof plot->y_name, "%s", table->columns[table->selected[yo]].name);
    plot->min_x = plot->min_y = FLT_MAX;
    plot->max_x = plot->max_y = -FLT_MAX;
    plot->points = membuf_alloc(0, 0);
    if (!plot->points) {
        free(plot);
        return nullptr;
    }
    plot->points->element_size = 2 * sizeof(double);

    rstream_set_mode(xs, 'r');
    rstream_set_mode(ys, 'r');
    restart(xs);
    restart(ys);
    double sum = 0, sum_sq = 0;
    for (;;) {
        const void *xp = rstream_next(xs, 1, nullptr);
        // A column against itself: one value is both.
        const void *yp = xs == ys ? xp : xp ? rstream_next(ys, 1, nullptr) : nullptr;
        if (!yp) break;
        const double pt[2] = {plot_value(xp, xt), plot_value(yp, yt)};
        plot->min_x = fminf(plot->min_x, float(pt[0]));
        plot->max_x = fmaxf(plot->max_x, float(pt[0]));
        plot->min_y = fminf(plot->min_y, float(pt[1]));
        plot->max_y = fmaxf(plot->max_y, float(pt[1]));
        sum += pt[1];
        sum_sq += pt[1] * pt[1];
        membuf_append(plot->points, pt, 1);
    }
    const int32_t n = plot->points->count;
    if (n > 1) {
        plot->mean_y = float(sum / n);
        plot->sd_y = float(sqrt(fmax(0.0, (sum_sq - sum * sum / n) / (n - 1))));
    }
    return plot;
}

void ttab_plot_free(Plot *plot) {
    if (!plot) return;
    membuf_free(plot->points);
    free(plot);
}
