#include "engine/foundation/settings/fm_outputs.h"

#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/settings/fm_registry_internal.h"
#include "engine/foundation/tagged/tagged.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char *shown_name(const FmInfoNode *node) {
    return node->display_name ? node->display_name : node->name;
}

int property_bits(const FmProperty *p) {
    return ((p->flags & FM_PROP_OWN) ? 1 : 0) + ((p->flags & FM_PROP_CARRY) ? 2 : 0);
}

int fm_encode_property_desc(MemBuf *mb, const FmPropertyDesc &d) {
    // || keeps the items in order and stops at the first that does not fit.
    bool failed =
        encode_char(mb, d.type) || encode_char(mb, d.ui_type) || encode_char(mb, d.bits) ||
        encode_long_long(mb, d.min) || encode_long_long(mb, d.max) || encode_string(mb, d.name) ||
        encode_string(mb, loc_str(d.label)) || encode_string(mb, loc_str(d.description)) ||
        encode_string(mb, d.choices ? loc_str(d.choices) : "");
    return failed ? -1 : 0;
}

int fm_encode_property(MemBuf *mb, const FmProperty *p) {
    if (encode_int(mb, fm_property_desc_index(p->definition))) return -1;
    int r;
    switch (p->definition->type) {
        case FM_TYPE_BOOL:
            r = encode_char(mb, p->value.b);
            break;
        case FM_TYPE_INT32:
            r = encode_int(mb, p->value.i32);
            break;
        case FM_TYPE_INT64:
            r = encode_long_long(mb, p->value.i64);
            break;
        case FM_TYPE_STRING:
            r = encode_string(mb, p->value.s);
            break;
        case FM_TYPE_FLOAT:
            r = encode_float(mb, p->value.f);
            break;
        default:
            return -1;
    }
    return r || encode_int(mb, property_bits(p)) ? -1 : 0;
}

int fm_encode_node(MemBuf *mb, const FmInfoNode *node) {
    int count = 0;
    for (const FmProperty *p = node->properties; p; p = p->next) ++count;
    bool failed = encode_string(mb, fm_node_path(node)) || encode_string(mb, shown_name(node)) ||
                  encode_bytes(mb, node->source_mask, fm_node_source_mask_len(node)) ||
                  encode_char(mb, node->first_child ? 0 : 1) ||
                  encode_char(mb, node->kind & 0xff) || encode_char(mb, node->excl_group & 0xff) ||
                  encode_int(mb, count);
    for (const FmProperty *p = node->properties; p && !failed; p = p->next)
        failed = fm_encode_property(mb, p) != 0;
    return failed ? -1 : 0;
}

int fm_encode_tree(MemBuf *mb, const FmInfoNode *node, int32_t filter) {
    const int32_t wanted = filter & 0xff;
    if ((!wanted || (node->kind & wanted)) && fm_encode_node(mb, node) != 0) return -1;
    for (const FmInfoNode *c = node->first_child; c; c = c->next_sibling)
        if (fm_encode_tree(mb, c, filter) != 0) return -1;
    return 0;
}

void fm_info_dump_node(const FmInfoNode *node) {
    log_printf("Path: %s", fm_node_path(node));
    log_printf("Name: %s", node->display_name ? node->display_name : "(null)");
    log_printf("Properties:");
    bool pushed = fm_log_push(" ");
    for (const FmProperty *p = node->properties; p; p = p->next) {
        const char *name = p->definition->name;
        switch (p->definition->type) {
            case FM_TYPE_BOOL:
                log_printf("%s: %s", name, p->value.b ? "true" : "false");
                break;
            case FM_TYPE_INT32:
                log_printf("%s: %d (0x%x)", name, p->value.i32, p->value.i32);
                break;
            case FM_TYPE_INT64:
                log_printf("%s: %lld (0x%llx)", name, (long long)p->value.i64,
                           (unsigned long long)p->value.i64);
                break;
            case FM_TYPE_STRING:
                if (fm_property_desc_is_secret(p->definition))
                    log_printf("%s: (not shown)", name);
                else
                    log_printf("%s: %s", name, p->value.s ? p->value.s : "");
                break;
            case FM_TYPE_FLOAT:
                log_printf("%s: %f", name, double(p->value.f));
                break;
            default:
                log_printf("%s: unknown type", name);
                break;
        }
        log_printf("Flags: %x", p->flags);
    }
    if (pushed) log_pop_prefix();
    for (const FmInfoNode *c = node->first_child; c; c = c->next_sibling) {
        bool deeper = fm_log_push(" ");
        fm_info_dump_node(c);
        if (deeper) log_pop_prefix();
    }
}

// A strings file opened without following a link at its name and given to
// the real user; NULL when it cannot be opened.
FILE *open_strings_file(const char *path, bool append) {
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = open(path, flags, 0644);
    if (fd < 0) return nullptr;
    if (fchown(fd, be_real_uid(), be_real_gid()) != 0) {
        // Without root rights the file is ours already.
    }
    FILE *f = fdopen(fd, append ? "a" : "w");
    if (!f) close(fd);
    return f;
}

void strings_line(FILE *f, const char *key, const char *mark, const char *value) {
    std::fprintf(f, "\"%s\" = \"%s%s\";\n", key, mark, value);
}

void fm_write_node_strings(FILE *f, const FmInfoNode *node, const char *mark) {
    strings_line(f, node->name, mark, node->name);
    if (node->display_name) strings_line(f, node->display_name, mark, node->display_name);
    for (const FmInfoNode *c = node->first_child; c; c = c->next_sibling)
        fm_write_node_strings(f, c, mark);
}

void fm_write_node_names(FILE *f, const FmInfoNode *node) {
    strings_line(f, fm_node_path(node), "", shown_name(node));
    for (const FmInfoNode *c = node->first_child; c; c = c->next_sibling) fm_write_node_names(f, c);
}

enum class Table { names, labels, descriptions, menus };

int write_table(const char *folder, const char *file, Table which) {
    std::string path = std::string(folder) + "/" + file;
    FILE *f = open_strings_file(path.c_str(), false);
    if (!f) {
        log_printf_errno("Cannot create %s", path.c_str());
        return -1;
    }
    if (which == Table::names) fm_write_node_names(f, fm_root());
    for (int i = 0; which != Table::names && i < kFmPropertyDescCount; ++i) {
        const FmPropertyDesc &d = fm_property_descs[i];
        const char *text = which == Table::labels         ? d.label
                           : which == Table::descriptions ? d.description
                                                          : (d.choices ? d.choices : "");
        strings_line(f, d.name, "", text);
    }
    return std::fclose(f) == 0 ? 0 : -1;
}

}  // namespace

int fm_encode_info(MemBuf *stream, int32_t kind_filter) {
    if (!stream || encode_int(stream, kFmPropertyDescCount) != 0) return -1;
    for (const FmPropertyDesc &d : fm_property_descs)
        if (fm_encode_property_desc(stream, d) != 0) return -1;
    return fm_encode_tree(stream, fm_root(), kind_filter);
}

void fm_info_dump() {
    log_printf("FM Info Dump:");
    fm_info_dump_node(fm_root());
}

int fm_write_strings(const char *path) {
    const char *mark = std::getenv("STRTBL_DEBUG") ? "x" : "";
    FILE *f = path ? open_strings_file(path, true) : nullptr;
    if (!f) return -1;
    fm_write_node_strings(f, fm_root(), mark);
    for (const FmPropertyDesc &d : fm_property_descs) strings_line(f, d.label, mark, d.label);
    for (const FmPropertyDesc &d : fm_property_descs)
        strings_line(f, d.description, mark, d.description);
    for (const FmPropertyDesc &d : fm_property_descs)
        if (d.choices) strings_line(f, d.choices, mark, d.choices);
    return std::fclose(f) == 0 ? 0 : -1;
}

int fm_generate_tables() {
    const char *folder = be_tables_dir();
    if (!folder || !*folder) return -1;
    static const struct {
        const char *file;
        Table which;
    } tables[] = {{"FM_Names.strings", Table::names},
                  {"FM_Labels.strings", Table::labels},
                  {"FM_Descriptions.strings", Table::descriptions},
                  {"FM_Menus.strings", Table::menus}};
    for (const auto &t : tables)
        if (write_table(folder, t.file, t.which) != 0) return -1;
    return 0;
}
